#pragma once

#include <QSet>
#include <QString>
#include <QVariantList>

#include <vector>

// Filter and query text built from identifier sets. No state; any thread.
namespace VT {

// "column IN (1,2,3)" in the set's order, or an empty text for an empty set.
// The column is inserted as it is: it must be the caller's own identifier,
// never outside input.
QString inClause(const QString &column, const QSet<quint32> &ids);

// toUInt() of every element (0 for those that do not convert).
QSet<quint32> idSetFromVariantList(const QVariantList &list);

// Sorted ascending; 0 becomes an invalid variant, the rest 64-bit unsigned.
QVariantList variantListFromIdSet(const QSet<quint64> &ids);
// The same element rule, in the vector's order.
QVariantList variantListFromIds(const std::vector<quint64> &ids);

bool idSetsIntersect(const QSet<quint64> &a, const QSet<quint64> &b);

// "[type=%1 - code=%2 - version/userID=%3]" for a request header; typeName
// is the symbolic name of the request type as the request protocol gives it.
QString describeRequest(const QString &typeName, quint32 code, quint32 versionOrUserId);

} // namespace VT
