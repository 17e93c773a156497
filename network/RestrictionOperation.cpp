/*
 * Reads owner, watchers and resource key out of a server record; a missing owner comes back as an
 * empty object and a missing user id as 0, which hasOwner takes as no owner.
 */
#include "network/RestrictionOperation.h"

#include <QJsonArray>

QJsonObject RestrictionOperation::operationOwner(const QJsonObject &record)
{
    return record.value(QStringLiteral("owner")).toObject();
}

qint64 RestrictionOperation::ownerUserId(const QJsonObject &owner)
{
    const QJsonValue id = owner.value(QStringLiteral("user_id"));
    if (id.isDouble())
        return id.toInteger();
    // The id may also come as text: "42" gives 42, while "4x" or a missing value gives 0.
    bool ok = false;
    const qint64 parsed = id.toString().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

bool RestrictionOperation::hasOwner(const QJsonObject &record)
{
    return record.contains(QStringLiteral("owner")) && ownerUserId(operationOwner(record)) != 0;
}

QList<QJsonObject> RestrictionOperation::operationWatchers(const QJsonObject &record)
{
    QList<QJsonObject> watchers;
    for (const QJsonValue &watcher : record.value(QStringLiteral("watchers")).toArray())
        watchers.append(watcher.toObject());
    return watchers;
}

ObjectKey RestrictionOperation::operationResource(const QJsonObject &record)
{
    return ObjectKey::fromString(record.value(QStringLiteral("resource")).toString());
}
