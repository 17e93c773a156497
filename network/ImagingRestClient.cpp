/*
 * Talks to imaging appliances and keeps a registry with one client for each. syncImagingClients
 * drives the registry: it gets or makes a client by identifier, configures it from its record and
 * removes the clients no longer listed. Asynchronous requests come back to private handlers of the
 * same client, one logging the outcome, the other emitting it as a signal. The registry hands out
 * bare pointers, so a caller must not keep one across a sync that may remove its client.
 */
#include "network/ImagingRestClient.h"

#include "core/Log.h"

#include <QHash>
#include <QNetworkReply>
#include <QSet>
#include <QUuid>

namespace {

QHash<QString, ImagingRestClient *> &registry()
{
    static QHash<QString, ImagingRestClient *> clients;
    return clients;
}

// Network errors that mean the appliance was not reached at all.
constexpr int kUnreachableErrors[] = {
    QNetworkReply::ConnectionRefusedError,
    QNetworkReply::HostNotFoundError,
    QNetworkReply::TimeoutError,
    QNetworkReply::UnknownNetworkError,
};

bool unreachable(int networkError)
{
    for (int code : kUnreachableErrors) {
        if (code == networkError)
            return true;
    }
    return false;
}

} // namespace

ImagingRestClient::ImagingRestClient(const QString &identifier, const QString &host, int port, const QString &basePath,
                                     bool verifyPeer)
    : DjangoRestClient(host, port, basePath, verifyPeer)
    , m_identifier(identifier)
{ }

NetworkReply ImagingRestClient::setSharedKey(const QString &key) const
{
    // Blocks until the reply is there. The secret this client itself uses stays as it was.
    return blockingPutJson(QStringLiteral("set_shared_key/"), QVariant(key));
}

void ImagingRestClient::setAdminSettings(const QString &user, const QString &password)
{
    postJsonAsync(QStringLiteral("set_admin_settings/"), this, &ImagingRestClient::adminSettingsSent,
                  QVariantMap{{QStringLiteral("user"), user}, {QStringLiteral("pwd"), password}});
}

void ImagingRestClient::adminSettingsSent(const NetworkReply &reply)
{
    const QString url = reply.request.url().toString();
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error while setting imaging admin credentials to appliance %1: %2")
                                   .arg(url, reply.errorMessage()));
        return;
    }
    VT_LOG(VT::Log::Trace, QStringLiteral("Successfully sent imaging admin credentials to appliance: %1").arg(url));
}

void ImagingRestClient::fetchServerInfo()
{
    getAsync(QStringLiteral("get_information/"), this, &ImagingRestClient::serverInfoReceived);
}

void ImagingRestClient::serverInfoReceived(const NetworkReply &reply)
{
    QVariantMap info;
    // A refusal with status 403 gives {"error": 403}, while a timeout adds nothing and leaves the
    // map empty. The signal below is emitted in each case, so a waiting receiver also learns of a
    // failure.
    if (reply.errorString.isEmpty())
        info = reply.json.toMap();
    else if (!unreachable(reply.networkError))
        info.insert(QStringLiteral("error"), int(reply.statusCode));
    emit serverInfoFetched(m_identifier, info);
}

ImagingRestClient *imagingClient(const QString &identifier)
{
    // For a new identifier operator[] inserts a null pointer, and the reference fills that same
    // entry. Nothing may insert into the registry before the assignment, as a rehash would leave
    // the reference dangling.
    ImagingRestClient *&client = registry()[identifier];
    if (!client)
        client = new ImagingRestClient(identifier);
    return client;
}

void removeImagingClient(const QString &identifier)
{
    // take unlinks the entry at once, so a later imagingClient call makes a new client even while
    // the old one awaits deletion. An unknown identifier gives null and is ignored.
    if (ImagingRestClient *client = registry().take(identifier))
        client->deleteLater();
}

void syncImagingClients(const gpb_server::DjangoServerDataList &servers, bool checkOnline)
{
    QSet<QString> listed;
    for (const gpb_server::DjangoServerData &server : servers.items()) {
        QString identifier = server.has_uuid() ? QString::fromStdString(server.uuid()) : QString();
        // An empty uuid is treated like an absent one. The fresh identifier differs on each sync,
        // so such a record gets a new client each time and its former one is removed below.
        if (identifier.isEmpty())
            identifier = QUuid::createUuid().toString(QUuid::WithBraces);
        listed.insert(identifier);
        // A known client is reconfigured in place, so pointers and connections to it stay valid.
        // When two records share a uuid, the later one wins.
        imagingClient(identifier)->configure(server, checkOnline);
    }
    // keys returns a copy, so entries can be removed inside the loop. With A and B registered and
    // B and C listed, B is reconfigured, C is made and A is removed.
    for (const QString &identifier : registry().keys()) {
        if (!listed.contains(identifier))
            removeImagingClient(identifier);
    }
}

QStringList imagingClientIdentifiersForTest()
{
    return registry().keys();
}
