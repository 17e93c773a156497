/*
 * Implements the comparison operators as stateless calls on two variants, the client's value as
 * lhs and the rule's as rhs. Membership goes through inList, which tries the cheaper typed
 * searches before it falls back to comparing variants one by one. The four orderings all derive
 * from the single helper less, by swapping its arguments, negating its result or both, so they
 * cannot disagree with each other.
 */
#include "expression/ComparisonOperators.h"

#include "core/VariantUtils.h"
#include "model/Ucgid.h"

#include <QStringList>

#include <algorithm>

namespace {

bool anyEquals(const QVariantList &elements, const QVariant &value)
{
    return std::any_of(elements.cbegin(), elements.cend(),
                       [&value](const QVariant &element) { return VT::variantsEqual(element, value); });
}

// The ordering of the four ordering operators: texts case-insensitive, the
// last resort locale-aware.
bool less(const QVariant &a, const QVariant &b)
{
    return VT::variantLessThan(a, b, Qt::CaseInsensitive, true);
}

} // namespace

bool inList(const QVariant &list, const QVariant &value)
{
    // Both types must match exactly for the bisection; ids paired with a value of another type go
    // on to the general comparison at the end.
    if (list.metaType() == QMetaType::fromType<QList<ucgid_t>>() && value.typeId() == QMetaType::ULongLong) {
        const QList<ucgid_t> ids = list.value<QList<ucgid_t>>();
        const ucgid_t id = value.toULongLong();
        // Finds the first id not less than the wanted one, so equality must still be checked: in
        // 3, 7, 9 a search for 8 stops at 9 and gives false.
        const auto it = std::lower_bound(ids.cbegin(), ids.cend(), id);
        return it != ids.cend() && *it == id;
    }
    if (list.typeId() == QMetaType::QStringList) {
        const QStringList names = list.toStringList();
        // One name in common is enough, and a client with an empty list is in no list.
        if (value.typeId() == QMetaType::QStringList) {
            const QStringList candidates = value.toStringList();
            return std::any_of(candidates.cbegin(), candidates.cend(),
                               [&names](const QString &candidate) { return names.contains(candidate); });
        }
        if (value.typeId() == QMetaType::QString)
            return names.contains(value.toString());
        // The "false" of a client that lacks the value: equal to no text,
        // and not a list; skips converting the names to variants.
        if (value.typeId() == QMetaType::Bool)
            return false;
    }
    const QVariantList elements = list.toList();
    // A text is kept whole and compared as one value, never taken apart as a list.
    if (value.typeId() != QMetaType::QString && value.canConvert<QVariantList>()) {
        const QVariantList candidates = value.toList();
        return std::any_of(candidates.cbegin(), candidates.cend(),
                           [&elements](const QVariant &candidate) { return anyEquals(elements, candidate); });
    }
    return anyEquals(elements, value);
}

bool OperatorInOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return inList(rhs, lhs);
}

bool OperatorNotInOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    // The exact opposite of In, so a client whose value is missing (false) matches against a list
    // of names.
    return !inList(rhs, lhs);
}

bool OperatorEqualOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return VT::variantsEqual(lhs, rhs);
}

bool OperatorContainsOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    if (lhs.typeId() != QMetaType::QString && lhs.canConvert<QVariantList>())
        return anyEquals(lhs.toList(), rhs);
    // An empty rule text is contained in every text.
    return lhs.toString().contains(rhs.toString());
}

bool OperatorBeginsWithOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return lhs.toString().startsWith(rhs.toString());
}

bool OperatorEndsWithOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return lhs.toString().endsWith(rhs.toString());
}

bool OperatorLessThanOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return less(lhs, rhs);
}

bool OperatorGreaterThanOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    // a > b is asked as b < a.
    return less(rhs, lhs);
}

bool OperatorLessThanOrEqualOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    // Negating the swapped test makes values that sort as equal match: for 5 and 5, less gives
    // false and the result is true.
    return !less(rhs, lhs);
}

bool OperatorGreaterThanOrEqualOperator::compare(const QVariant &lhs, const QVariant &rhs) const
{
    return !less(lhs, rhs);
}
