#pragma once

#include <QMetaType>
#include <QVariantMap>

#include <cstddef>
#include <functional>

// A report query with a 64-bit tag: unordered containers hash by the tag and
// compare the queries. The tag is the query's own "hash" entry when it has a
// number there, otherwise the hash of its JSON text.
class HashTaggedJsonQuery
{
public:
    // An empty query with the empty map's tag.
    HashTaggedJsonQuery();
    explicit HashTaggedJsonQuery(const QVariantMap &query);

    // Takes the query and its tag: the "hash" entry read as an unsigned
    // 64-bit number when it is present and converts, else computeHash.
    void readHash(const QVariantMap &query);
    // Sets the tag to the hash of the query's JSON text, ignoring "hash".
    void computeHash();

    const QVariantMap &query() const { return m_query; }
    quint64 tag() const { return m_tag; }

    // Equal queries; the tags take no part.
    bool operator==(const HashTaggedJsonQuery &other) const;
    bool operator!=(const HashTaggedJsonQuery &other) const { return !(*this == other); }

private:
    QVariantMap m_query;
    quint64 m_tag = 0;
};

// The name the inventory code gives the same key.
using IntegratedInventoryKey = HashTaggedJsonQuery;

template<>
struct std::hash<HashTaggedJsonQuery>
{
    std::size_t operator()(const HashTaggedJsonQuery &q) const noexcept { return std::size_t(q.tag()); }
};

Q_DECLARE_METATYPE(HashTaggedJsonQuery)
