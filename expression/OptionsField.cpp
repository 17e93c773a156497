/*
 * Keeps a field's choices in the order they were added and searches them by linear scan. The
 * look-ups by name and by value share firstOption, while the three list getters walk the same
 * list, so position i in the texts, values and flags means the same option. Rules may choose
 * Equal, yet fixedOperator supplies In.
 */
#include "expression/OptionsField.h"

#include "core/VariantUtils.h"
#include "expression/RuleOperatorRegistry.h"

#include <algorithm>

namespace {

template<typename Predicate>
OptionsField::Option firstOption(const QList<OptionsField::Option> &options, Predicate matches)
{
    const auto it = std::find_if(options.cbegin(), options.cend(), matches);
    // The result is a copy, and a caller can't tell a miss from a stored option that is itself
    // empty.
    return it != options.cend() ? *it : OptionsField::Option();
}

} // namespace

QList<ExpressionOperator::Type> OptionsField::allowedOperators() const
{
    return {ExpressionOperator::Equal};
}

ExpressionDataType OptionsField::dataType() const
{
    return ExpressionDataType(ExpressionDataType::Options);
}

QSharedPointer<ExpressionOperator> OptionsField::fixedOperator() const
{
    // create() gives nullptr for an unregistered type, and the shared pointer is then null.
    return QSharedPointer<ExpressionOperator>(RuleOperatorRegistry<ExpressionOperator>::create(ExpressionOperator::In));
}

bool OptionsField::clearsValueOnFieldChange(Type) const
{
    return true;
}

void OptionsField::addOption(const QVariant &value, const QString &name, const QString &displayText, bool obsolete)
{
    // Duplicates are accepted: a second option of the same name is listed, but optionForName still
    // finds the first.
    m_options.append(Option{value, name, displayText, obsolete});
}

OptionsField::Option OptionsField::optionForName(const QString &name) const
{
    return firstOption(m_options, [&name](const Option &option) { return option.name == name; });
}

OptionsField::Option OptionsField::optionForValue(const QVariant &value) const
{
    return firstOption(m_options, [&value](const Option &option) { return VT::variantsEqual(option.value, value); });
}

QString OptionsField::displayTextForValue(const QVariant &value) const
{
    return optionForValue(value).displayText;
}

QStringList OptionsField::optionDisplayTexts() const
{
    QStringList texts;
    for (const Option &option : m_options)
        texts.append(option.displayText);
    return texts;
}

QVariantList OptionsField::optionValues() const
{
    QVariantList values;
    for (const Option &option : m_options)
        values.append(option.value);
    return values;
}

QList<bool> OptionsField::optionEnabledFlags() const
{
    QList<bool> flags;
    for (const Option &option : m_options)
        flags.append(!option.obsolete);
    return flags;
}
