#pragma once

#include "network/DjangoRestClient.h"

#include <QString>
#include <QVariantMap>

// The REST service of one imaging appliance (base path "imaging"), named by
// the appliance's identifier. Unusable until configure gives it a server.
// Lives in the thread that uses it; replies of the asynchronous calls are
// handled there, and destroying the client cancels them.
class ImagingRestClient : public DjangoRestClient
{
    Q_OBJECT
public:
    explicit ImagingRestClient(const QString &identifier, const QString &host = QString(), int port = 0,
                               const QString &basePath = QStringLiteral("imaging"), bool verifyPeer = true);

    QString identifier() const { return m_identifier; }

    // PUT "set_shared_key/" with the key as a JSON string.
    NetworkReply setSharedKey(const QString &key) const;
    // POST "set_admin_settings/" {"user", "pwd"}, asynchronous; the outcome
    // is logged with the request's address, never with the credentials.
    void setAdminSettings(const QString &user, const QString &password);
    // GET "get_information/", asynchronous; ends in one serverInfoFetched.
    void fetchServerInfo();

signals:
    // The appliance's answer; an empty map when it could not be reached,
    // {"error": status} when it refused.
    void serverInfoFetched(QString uudi, QVariantMap info);

private:
    void adminSettingsSent(const NetworkReply &reply);
    void serverInfoReceived(const NetworkReply &reply);

    const QString m_identifier;
};

// The process-wide registry of imaging clients, one per appliance
// identifier. It owns the clients (no Qt parent); a removed client is
// deleted later, by its thread's event loop. No lock: used from one thread.

// The registered client, made and registered first when there is none.
ImagingRestClient *imagingClient(const QString &identifier);
void removeImagingClient(const QString &identifier);
// Makes the registry match the list: each record's client (a record without
// "uuid" gets a fresh braced UUID) is configured from it, and clients of
// identifiers not in the list are removed.
void syncImagingClients(const gpb_server::DjangoServerDataList &servers, bool checkOnline);
// The identifiers registered now.
QStringList imagingClientIdentifiersForTest();
