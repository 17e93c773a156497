/*
 * Pairs a query map with a tag for use as a hash key, taking the tag from the map itself where it
 * can and computing it otherwise.
 */
#include "model/HashTaggedJsonQuery.h"

#include "core/JsonHelpers.h"
#include "core/VariantUtils.h"

HashTaggedJsonQuery::HashTaggedJsonQuery()
    : m_tag(VT::variantMapHash(QVariantMap()))
{ }

HashTaggedJsonQuery::HashTaggedJsonQuery(const QVariantMap &query)
{
    readHash(query);
}

void HashTaggedJsonQuery::readHash(const QVariantMap &query)
{
    m_query = query;
    const auto it = m_query.constFind(QStringLiteral("hash"));
    if (it != m_query.constEnd()) {
        bool ok = false;
        // Numeric text converts too: "42" gives tag 42, while "abc" falls through to computeHash.
        const quint64 tag = it->toULongLong(&ok);
        if (ok) {
            m_tag = tag;
            return;
        }
    }
    computeHash();
}

void HashTaggedJsonQuery::computeHash()
{
    // Called directly, this replaces a tag that readHash took from the map.
    m_tag = VT::variantMapHash(m_query);
}

bool HashTaggedJsonQuery::operator==(const HashTaggedJsonQuery &other) const
{
    // Value equality without conversion: {"a": 5} and {"a": "5"} differ, as
    // their tags do.
    return VT::variantsEqual(QVariant(m_query), QVariant(other.m_query));
}
