#pragma once

#include <QMetaType>
#include <QVariantMap>

#include <cstddef>
#include <functional>

// A report query keyed by its hash tag: unordered containers hash by the tag,
// equality compares the queries.
struct HashTaggedJsonQuery
{
    QVariantMap query;
    quint64 tag = 0;

    bool operator==(const HashTaggedJsonQuery &o) const { return query == o.query; }
};

template<>
struct std::hash<HashTaggedJsonQuery>
{
    std::size_t operator()(const HashTaggedJsonQuery &q) const noexcept { return std::size_t(q.tag); }
};

Q_DECLARE_METATYPE(HashTaggedJsonQuery)
