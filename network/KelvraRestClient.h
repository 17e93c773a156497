#pragma once

#include "network/DjangoRestClient.h"
#include "network/ObjectList.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The client of the management server's newer device API (no base path),
// configured from the server-delivered settings. Process-wide singleton in
// the main thread.
//
// The device and payload operations serve the administration side: each is
// a blocking JSON request without administrator identity or client
// certificate that returns the NetworkReply as it came. Identifiers go into
// paths in decimal; text values in a query are percent-encoded.
class KelvraRestClient : public DjangoRestClient
{
public:
    static KelvraRestClient *instance();

    NetworkReply createSmartGroup(const QVariantMap &group) const;
    NetworkReply updateSmartGroup(quint64 id, const QVariantMap &changes) const;
    NetworkReply createGroup(const QVariantMap &group) const;
    NetworkReply updateDevice(quint64 id, const QVariantMap &changes) const;
    NetworkReply createPayload(const QVariantMap &payload) const;
    NetworkReply updatePayload(quint32 id, const QVariantMap &changes) const;
    // "parent_id" is null for the parent 0.
    NetworkReply moveDevices(const QVariantList &items, quint64 parentId) const;
    // "parent_id" is a number, 0 too.
    NetworkReply movePayloads(const QVariantList &items, quint32 parentId) const;
    NetworkReply restartWindowsDevices(const QVariantList &ids) const;
    NetworkReply checkDeviceNamesForImaging(const QStringList &names) const;
    // Each id 0 is sent as null.
    NetworkReply verifyDevices(const QList<quint64> &ids) const;
    NetworkReply deletePayloads(const QList<quint32> &ids) const;
    NetworkReply notifyDevicesAdded() const;

    // POST "client/update_or_create/?model_name=..&ios_type=..&already_locked=1|0"
    // with the objects' field maps as a JSON array.
    template<typename Objects>
    NetworkReply updateOrCreateClients(const Objects &objects, const QString &modelName, const QString &iosType,
                                       bool alreadyLocked) const
    {
        return updateOrCreateClientList(VT::objectListVariant(objects), modelName, iosType, alreadyLocked);
    }

private:
    KelvraRestClient();

    NetworkReply updateOrCreateClientList(const QVariantList &objects, const QString &modelName, const QString &iosType,
                                          bool alreadyLocked) const;
};
