/*
 * Turns sets and lists of numeric ids into filter text and variant lists, and back. The functions
 * share no state. Both variant-list builders end in the same loop, so the special treatment of id
 * 0 sits in idVariant alone.
 */
#include "core/FilterQuery.h"

#include <QStringList>

#include <algorithm>

namespace VT {

namespace {

QVariant idVariant(quint64 id)
{
    return id == 0 ? QVariant() : QVariant::fromValue(qulonglong(id));
}

} // namespace

QString inClause(const QString &column, const QSet<quint32> &ids)
{
    // Without this test no ids would give "column IN ()"; the caller has to handle the empty text.
    if (ids.isEmpty())
        return QString();
    QStringList parts;
    parts.reserve(ids.size());
    for (quint32 id : ids)
        parts.append(QString::number(id));
    // The two-argument arg() fills both places in one pass, so a percent sign in the column name
    // is not expanded.
    return QStringLiteral("%1 IN (%2)").arg(column, parts.join(QLatin1Char(',')));
}

QSet<quint32> idSetFromVariantList(const QVariantList &list)
{
    QSet<quint32> ids;
    // Elements that do not convert collapse into one 0: "7", "x", "y" gives {7, 0}.
    for (const QVariant &element : list)
        ids.insert(element.toUInt());
    return ids;
}

QVariantList variantListFromIdSet(const QSet<quint64> &ids)
{
    // A QSet iterates in no defined order, so sorting makes the result repeatable.
    std::vector<quint64> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return variantListFromIds(sorted);
}

QVariantList variantListFromIds(const std::vector<quint64> &ids)
{
    QVariantList list;
    list.reserve(qsizetype(ids.size()));
    for (quint64 id : ids)
        list.append(idVariant(id));
    return list;
}

bool idSetsIntersect(const QSet<quint64> &a, const QSet<quint64> &b)
{
    for (quint64 id : a) {
        if (b.contains(id))
            return true;
    }
    return false;
}

QString describeRequest(const QString &typeName, quint32 code, quint32 versionOrUserId)
{
    return QStringLiteral("[type=%1 - code=%2 - version/userID=%3]").arg(typeName).arg(code).arg(versionOrUserId);
}

} // namespace VT
