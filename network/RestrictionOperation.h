#pragma once

#include "network/ObjectKey.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>

// One operation record of the server: an administrator session works on an
// object ("resource") and other sessions may watch it. Held as the server's
// JSON object; the accessors read the members the client relies on.
class RestrictionOperation
{
public:
    RestrictionOperation() = default;
    explicit RestrictionOperation(const QJsonObject &json)
        : m_json(json)
    { }

    const QJsonObject &json() const { return m_json; }

    // The "owner" member; empty when absent.
    static QJsonObject operationOwner(const QJsonObject &record);
    // "user_id" of an owner: a number, or decimal text; 0 when neither.
    static qint64 ownerUserId(const QJsonObject &owner);
    // An owner with a user id.
    static bool hasOwner(const QJsonObject &record);
    static QList<QJsonObject> operationWatchers(const QJsonObject &record);
    // ObjectKey::fromString of "resource".
    static ObjectKey operationResource(const QJsonObject &record);

private:
    QJsonObject m_json;
};

Q_DECLARE_METATYPE(RestrictionOperation)
