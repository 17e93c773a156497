/*
 * A hash map from query to result: insert() puts identifier lists in order, and the readers never
 * add an entry.
 */
#include "expression/ExpressionQueryResults.h"

#include "model/Ucgid.h"

#include <algorithm>

void ExpressionQueryResults::insert(const HashTaggedJsonQuery &query, const QVariant &result)
{
    QVariant stored = result;
    if (result.metaType() == QMetaType::fromType<QList<ucgid_t>>()) {
        QList<ucgid_t> ids = result.value<QList<ucgid_t>>();
        // A list already in order is stored as given; 3, 1, 2 becomes 1, 2, 3, and duplicates
        // stay.
        if (!std::is_sorted(ids.cbegin(), ids.cend())) {
            std::sort(ids.begin(), ids.end());
            stored = QVariant::fromValue(ids);
        }
    }
    // A later result for an equal query replaces the earlier one.
    m_results.insert_or_assign(query, stored);
}

QVariant ExpressionQueryResults::value(const HashTaggedJsonQuery &query) const
{
    const auto it = m_results.find(query);
    return it != m_results.cend() ? it->second : QVariant();
}

bool ExpressionQueryResults::contains(const HashTaggedJsonQuery &query) const
{
    return m_results.find(query) != m_results.cend();
}
