/*
 * Turns typed device and payload operations into blocking JSON requests on fixed endpoint paths.
 * Creations and bulk actions are POSTs, while changes to one record are PATCHes with its id in the
 * path. The methods do not look at the outcome, so each caller has to examine the returned reply.
 * The client is constructed with an empty host and port 0 and needs configuring before a request
 * can reach a server.
 */
#include "network/KelvraRestClient.h"

#include "core/Singleton.h"

KelvraRestClient *KelvraRestClient::instance()
{
    static KelvraRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

KelvraRestClient::KelvraRestClient()
    : DjangoRestClient(QString(), 0, QString(), true)
{ }

NetworkReply KelvraRestClient::createSmartGroup(const QVariantMap &group) const
{
    return blockingPostJson(QStringLiteral("devices/v1/smart-groups?from_native=1"), group);
}

NetworkReply KelvraRestClient::updateSmartGroup(quint64 id, const QVariantMap &changes) const
{
    // With id 42 the path becomes "devices/v1/smart-groups/42?from_native=1".
    return blockingPatch(QStringLiteral("devices/v1/smart-groups/%1?from_native=1").arg(id), changes);
}

NetworkReply KelvraRestClient::createGroup(const QVariantMap &group) const
{
    return blockingPostJson(QStringLiteral("devices/v1/groups"), group);
}

NetworkReply KelvraRestClient::updateDevice(quint64 id, const QVariantMap &changes) const
{
    return blockingPatch(QStringLiteral("devices/v1/devices/%1").arg(id), changes);
}

NetworkReply KelvraRestClient::createPayload(const QVariantMap &payload) const
{
    return blockingPostJson(QStringLiteral("payloads/v1/payloads"), payload);
}

NetworkReply KelvraRestClient::updatePayload(quint32 id, const QVariantMap &changes) const
{
    return blockingPatch(QStringLiteral("payloads/v1/payloads/%1").arg(id), changes);
}

NetworkReply KelvraRestClient::moveDevices(const QVariantList &items, quint64 parentId) const
{
    // QVariant::fromValue(nullptr) is a value that Qt's JSON conversion writes as null; a default
    // or numeric QVariant of 0 would not state that explicitly. A parentId of 7 goes out as the
    // number 7.
    const QVariant parent = parentId == 0 ? QVariant::fromValue(nullptr) : QVariant(parentId);
    return blockingPostJson(QStringLiteral("devices/v1/devices/bulk-move"),
                            QVariantMap{{QStringLiteral("items"), items}, {QStringLiteral("parent_id"), parent}});
}

NetworkReply KelvraRestClient::movePayloads(const QVariantList &items, quint32 parentId) const
{
    return blockingPostJson(QStringLiteral("payloads/v1/payloads/bulk-move"),
                            QVariantMap{{QStringLiteral("items"), items}, {QStringLiteral("parent_id"), parentId}});
}

NetworkReply KelvraRestClient::restartWindowsDevices(const QVariantList &ids) const
{
    return blockingPostJson(QStringLiteral("devices/v1/devices/windows-restart"),
                            QVariantMap{{QStringLiteral("ids"), ids}});
}

NetworkReply KelvraRestClient::checkDeviceNamesForImaging(const QStringList &names) const
{
    return blockingPostJson(QStringLiteral("devices/v1/devices/device-names-valid-for-imaging"),
                            QVariantMap{{QStringLiteral("device_names"), names}});
}

NetworkReply KelvraRestClient::verifyDevices(const QList<quint64> &ids) const
{
    // Order and length are kept: ids 5, 0, 9 are sent as [5, null, 9].
    QVariantList list;
    for (quint64 id : ids)
        list.append(id == 0 ? QVariant::fromValue(nullptr) : QVariant(id));
    return blockingPostJson(QStringLiteral("devices/v1/devices/verify"), QVariantMap{{QStringLiteral("ids"), list}});
}

NetworkReply KelvraRestClient::deletePayloads(const QList<quint32> &ids) const
{
    // The typed list is copied into a QVariantList so that it converts to a plain JSON array: ids
    // 3 and 8 give {"items": [3, 8]}. An empty list is still sent, as an empty array.
    QVariantList list;
    for (quint32 id : ids)
        list.append(id);
    return blockingPostJson(QStringLiteral("payloads/v1/payloads/bulk-delete"),
                            QVariantMap{{QStringLiteral("items"), list}});
}

NetworkReply KelvraRestClient::notifyDevicesAdded() const
{
    return blockingPostJson(QStringLiteral("devices/internal/devices/added"), QVariantMap());
}

NetworkReply KelvraRestClient::updateOrCreateClientList(const QVariantList &objects, const QString &modelName,
                                                        const QString &iosType, bool alreadyLocked) const
{
    // All three values go into one arg call, which replaces the placeholders in a single pass.
    // Chained calls would search text already inserted: an encoded slash in modelName reads "%2F",
    // and its "%2" would be replaced by iosType.
    const QString endpoint =
        QStringLiteral("client/update_or_create/?model_name=%1&ios_type=%2&already_locked=%3")
            .arg(encodeComponent(modelName), encodeComponent(iosType), QString::number(alreadyLocked ? 1 : 0));
    // The list is the whole body here, not a member of an object as in the bulk calls above.
    return blockingPostJson(endpoint, QVariant(objects));
}
