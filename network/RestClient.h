#pragma once

#include "core/Log.h"
#include "core/VersionInfo.h"
#include "network/NetworkManager.h"
#include "security/CertAndPKey.h"
#include "network/NetworkReply.h"
#include "network/SharedHttpData.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

class VTIClient;

// The administrator a request is made for; with an empty id the request
// carries neither "VTAdminId" nor "VTAdminName".
struct AdminIdentity
{
    QString id;
    QString name;
};

// The base of every client of the management server's REST API: where the
// server is (host, port, base path), the shared secret that authorises the
// calls, and blocking and asynchronous call forms on top of the HTTP engine.
//
// Host, port, base path and shared secret of every client are guarded by one
// process-wide mutex (settingsMutex): each accessor locks by itself, so the
// settings may be changed from any thread while requests are built on
// another. No network operation runs while the lock is held.
//
// The blocking forms may be called from any thread but the engine's network
// thread; they never throw and return the finished NetworkReply. The
// asynchronous forms return at once and deliver the reply to the handler in
// the receiver's thread; destroying the receiver aborts the exchange.
//
// The shared secret is never written to the log.
class RestClient : public QObject
{
    Q_OBJECT

public:
    static constexpr char kJsonContentType[] = "application/json";
    static constexpr char kOctetStreamContentType[] = "application/octet-stream";

    RestClient(const QString &host, int port, const QString &basePath, bool verifyPeer);
    ~RestClient() override;

    // The mutex over the settings of all clients. Never hold it across a
    // call of another accessor: it is not recursive.
    static QMutex &settingsMutex();

    // A CA that, when not null, is the only one a verifying client trusts.
    static QSslCertificate pinnedCaCertificate();
    static void setPinnedCaCertificate(const QSslCertificate &certificate);

    QString host() const;
    int port() const;
    QString basePath() const;
    QString sharedSecret() const;
    bool verifiesPeer() const { return verifyPeer; }

    // A changed host moves the engine's cookies of the old host to the new one.
    void setHost(const QString &host);
    void setPort(int port);
    // Stored with a trailing "/" whenever it is not empty.
    void setBasePath(const QString &basePath);
    virtual void setSharedSecret(const QString &secret);
    void setSharedCookies(const QList<QNetworkCookie> &cookies);

    // A value for a path segment or a query value: percent-encoded, so that
    // "/", "?", "#", "&" and the like in it never change the path or the
    // query. Numbers need no encoding.
    static QString encodeComponent(const QString &value);

    // "https://<host>:<port>/<base path><endpoint>".
    QString buildUrl(const QString &endpoint) const;
    // The request of an endpoint with the product's headers, the
    // "Authorization" header (when a secret is set) and the TLS settings:
    // TLS 1.2 or later, the process-wide CA list (or the pinned CA), and the
    // client certificate when one is given.
    virtual QNetworkRequest buildRequest(const QString &endpoint, const QByteArray &contentType = QByteArray(),
                                         const CertAndPKey &certificate = CertAndPKey(),
                                         const AdminIdentity &admin = AdminIdentity()) const;

    NetworkReply blockingGet(const QString &endpoint, const CertAndPKey &certificate = CertAndPKey()) const;
    // logBody false keeps the body out of the TRACE line (for bodies that
    // hold credentials).
    NetworkReply blockingPost(const QString &endpoint, const QByteArray &body, const QByteArray &contentType,
                              const AdminIdentity &admin = AdminIdentity(), bool logBody = true) const;
    NetworkReply blockingPostJson(const QString &endpoint, const QVariant &body,
                                  const AdminIdentity &admin = AdminIdentity(), bool logBody = true) const;
    NetworkReply blockingPostJson(const QString &endpoint, const QVariantMap &body,
                                  const AdminIdentity &admin = AdminIdentity(), bool logBody = true) const;
    NetworkReply blockingPostJson(const QString &endpoint, const QStringList &body,
                                  const AdminIdentity &admin = AdminIdentity(), bool logBody = true) const;
    NetworkReply blockingPutJson(const QString &endpoint, const QVariant &body,
                                 const AdminIdentity &admin = AdminIdentity()) const;
    NetworkReply blockingPutJson(const QString &endpoint, const QVariantMap &body,
                                 const AdminIdentity &admin = AdminIdentity()) const;
    NetworkReply blockingPutBytes(const QString &endpoint, const QByteArray &body) const;
    NetworkReply blockingDelete(const QString &endpoint, const AdminIdentity &admin = AdminIdentity()) const;
    NetworkReply blockingPatch(const QString &endpoint, const QVariant &body) const;
    // An empty content type sends no Content-Type header.
    NetworkReply blockingPostWithCertificate(const QString &endpoint, const CertAndPKey &certificate,
                                             const QByteArray &body, const QByteArray &contentType) const;

    // `handler` is a member function of the receiver taking a NetworkReply,
    // or a callable with that argument.
    template<typename Receiver, typename Handler>
    void getAsync(const QString &endpoint, Receiver *receiver, Handler handler) const
    {
        NetworkManager::operate(buildRequest(endpoint), QByteArrayLiteral("GET"), receiver, handler);
    }
    template<typename Receiver, typename Handler>
    void postJsonAsync(const QString &endpoint, Receiver *receiver, Handler handler, const QVariant &body) const
    {
        sendJsonAsync(QByteArrayLiteral("POST"), endpoint, receiver, handler, body);
    }
    template<typename Receiver, typename Handler>
    void patchJsonAsync(const QString &endpoint, Receiver *receiver, Handler handler, const QVariant &body) const
    {
        sendJsonAsync(QByteArrayLiteral("PATCH"), endpoint, receiver, handler, body);
    }
    template<typename Receiver, typename Handler>
    void putAsync(const QString &endpoint, Receiver *receiver, Handler handler, const QByteArray &body,
                  const QByteArray &contentType) const
    {
        NetworkManager::operate(buildRequest(endpoint, contentType), QByteArrayLiteral("PUT"), receiver, handler,
                                SharedHttpData(body, contentType));
    }

    // The asynchronous PATCH of an inventory record to "client/<device_id>":
    // its field map as a JSON object, NUL characters removed first. A record
    // without a device id is never sent: the refusal is logged and reaches
    // the handler as a failed reply (status 0), later, in the receiver's
    // thread.
    template<typename Receiver, typename Handler>
    void patchClientRecord(const VTIClient &record, Receiver *receiver, Handler handler) const
    {
        QString endpoint;
        QVariant body;
        if (!clientRecordPatch(record, &endpoint, &body)) {
            const NetworkReply refused = refusedClientRecord();
            QMetaObject::invokeMethod(
                receiver,
                [receiver, handler, refused] {
                    if constexpr (std::is_member_function_pointer_v<Handler>)
                        (receiver->*handler)(refused);
                    else
                        handler(refused);
                },
                Qt::QueuedConnection);
            return;
        }
        patchJsonAsync(endpoint, receiver, handler, body);
    }

    // The same PATCH, waiting for its reply; a record without a device id is
    // refused at once (status 0).
    NetworkReply patchClientRecordBlocking(const VTIClient &record) const;

    // GET "mac_profile/<profile id>/<fingerprint>", followed by "/<extra>"
    // when extra is not empty.
    NetworkReply getMacProfile(const QString &profileId, const QString &fingerprint, const QString &extra) const;

    // GET "client/vtVersion/<id>": the version in the reply's text. An empty
    // id gives the program's own version without a request; a failed reply
    // gives it too.
    VT::VersionInfo fetchServerVersion(const QString &id) const;

protected:
    // The JSON text of a body (VT::variantToJsonBytes): an invalid value
    // gives an empty body.
    static QByteArray jsonBody(const QVariant &body);

private:
    // The endpoint and body of a record's upload; false for a record
    // without device id.
    static bool clientRecordPatch(const VTIClient &record, QString *endpoint, QVariant *body);
    // Logs the refusal of a record without device id and returns its reply.
    static NetworkReply refusedClientRecord();

    template<typename Receiver, typename Handler>
    void sendJsonAsync(const QByteArray &verb, const QString &endpoint, Receiver *receiver, Handler handler,
                       const QVariant &body) const
    {
        const QByteArray contentType(kJsonContentType);
        NetworkManager::operate(buildRequest(endpoint, contentType), verb, receiver, handler,
                                SharedHttpData(jsonBody(body), contentType));
    }

    const bool verifyPeer;
    QString m_host;     // guarded by settingsMutex
    int m_port = 0;     // guarded by settingsMutex
    QString m_basePath; // guarded by settingsMutex
    QString m_secret;   // guarded by settingsMutex
};
