/*
 * Turns an endpoint and a body into a finished HTTPS request and passes it to NetworkManager,
 * which does the exchange. The calls meet in buildRequest, which takes the URL from buildUrl and
 * adds headers and TLS settings; the JSON forms first serialise through jsonBody. Host, port, base
 * path, secret and pinned CA are read afresh for each request under the settings mutex, so a
 * change reaches requests built later but none already built. Inventory records pass through
 * clientRecordPatch, and one without a device id ends in refusedClientRecord instead of on the
 * network.
 */
#include "network/RestClient.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "model/VTIClient.h"
#include "network/NulCharacters.h"

#include <QSslConfiguration>
#include <QUrl>

namespace {

// Shared by every client; the two accessors below take settingsMutex before touching it, and so
// must new code, as this function does not lock.
QSslCertificate &pinnedCa()
{
    static QSslCertificate certificate;
    return certificate;
}

} // namespace

RestClient::RestClient(const QString &host, int port, const QString &basePath, bool verifyPeer_)
    : verifyPeer(verifyPeer_)
{
    setHost(host);
    setPort(port);
    setBasePath(basePath);
}

RestClient::~RestClient() = default;

QMutex &RestClient::settingsMutex()
{
    static QMutex mutex;
    return mutex;
}

QSslCertificate RestClient::pinnedCaCertificate()
{
    QMutexLocker lock(&settingsMutex());
    return pinnedCa();
}

void RestClient::setPinnedCaCertificate(const QSslCertificate &certificate)
{
    QMutexLocker lock(&settingsMutex());
    pinnedCa() = certificate;
}

QString RestClient::host() const
{
    QMutexLocker lock(&settingsMutex());
    return m_host;
}

int RestClient::port() const
{
    QMutexLocker lock(&settingsMutex());
    return m_port;
}

QString RestClient::basePath() const
{
    QMutexLocker lock(&settingsMutex());
    return m_basePath;
}

QString RestClient::sharedSecret() const
{
    QMutexLocker lock(&settingsMutex());
    return m_secret;
}

void RestClient::setHost(const QString &host)
{
    QString previous;
    {
        QMutexLocker lock(&settingsMutex());
        previous = m_host;
        m_host = host;
    }
    // Emitted after the lock is released, because a slot run directly may call host(), which would
    // deadlock on the non-recursive mutex. The first call, from the constructor, finds an empty
    // previous host and emits nothing.
    if (!previous.isEmpty() && previous != host)
        emit NetworkManager::instance()->signalUpdateCookies(previous, host);
}

void RestClient::setPort(int port)
{
    QMutexLocker lock(&settingsMutex());
    m_port = port;
}

void RestClient::setBasePath(const QString &basePath)
{
    // buildUrl puts base path and endpoint together without a separator: "api" becomes "api/", and
    // an empty path stays empty so that no second slash follows the one after the port.
    QString path = basePath;
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    QMutexLocker lock(&settingsMutex());
    m_basePath = path;
}

void RestClient::setSharedSecret(const QString &secret)
{
    QMutexLocker lock(&settingsMutex());
    m_secret = secret;
}

void RestClient::setSharedCookies(const QList<QNetworkCookie> &cookies)
{
    emit NetworkManager::instance()->signalSetCookies(cookies);
}

QString RestClient::encodeComponent(const QString &value)
{
    // Percent-encoded text is plain ASCII, so the Latin-1 conversion loses nothing: "a/b" gives
    // "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString RestClient::buildUrl(const QString &endpoint) const
{
    // The endpoint goes in last because its percent escapes, such as "%2F", would look like place
    // markers to a later arg call. Each getter locks for itself, so a caller must not hold
    // settingsMutex.
    return QStringLiteral("https://%1:%2/%3%4").arg(host()).arg(port()).arg(basePath()).arg(endpoint);
}

QNetworkRequest RestClient::buildRequest(const QString &endpoint, const QByteArray &contentType,
                                         const CertAndPKey &certificate, const AdminIdentity &admin) const
{
    QNetworkRequest request(QUrl::fromUserInput(buildUrl(endpoint), QString()));
    if (!admin.id.isEmpty()) {
        request.setRawHeader(QByteArrayLiteral("VTAdminId"), admin.id.toUtf8());
        request.setRawHeader(QByteArrayLiteral("VTAdminName"), admin.name.toUtf8());
    }
    request.setRawHeader(QByteArrayLiteral("accept-language"), QByteArrayLiteral("en,*"));

    // This is a copy, so the settings below apply to this request alone and leave the process-wide
    // default unchanged.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The header holds the Base64 of the secret's UTF-8 bytes with no scheme word in front: a
    // secret "a:b" is sent as "YTpi".
    const QString secret = sharedSecret();
    if (!secret.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), secret.toUtf8().toBase64());
    if (!certificate.isNull()) {
        tls.setLocalCertificate(certificate.certificate());
        tls.setPrivateKey(certificate.key());
    }
    if (verifyPeer) {
        tls.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
        const QSslCertificate pinned = pinnedCaCertificate();
        // setCaCertificates replaces the list copied from the default configuration; with a null
        // certificate that list stays in use.
        if (!pinned.isNull())
            tls.setCaCertificates({pinned});
    } else {
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    }
    request.setSslConfiguration(tls);
    return request;
}

QByteArray RestClient::jsonBody(const QVariant &body)
{
    return VT::variantToJsonBytes(body);
}

NetworkReply RestClient::blockingGet(const QString &endpoint, const CertAndPKey &certificate) const
{
    return NetworkManager::blockingGet(buildRequest(endpoint, QByteArray(), certificate));
}

NetworkReply RestClient::blockingPost(const QString &endpoint, const QByteArray &body, const QByteArray &contentType,
                                      const AdminIdentity &admin, bool logBody) const
{
    const QNetworkRequest request = buildRequest(endpoint, contentType, CertAndPKey(), admin);
    // Both values go into one arg call, so a "%2F" in the URL is not taken for the second marker.
    // With logBody false the line still appears, with empty data.
    VT_LOG(VT::Log::Trace, QStringLiteral("RestClient::blockingPost: url is %1, data is %2")
                               .arg(request.url().toString(), logBody ? QString::fromUtf8(body) : QString()));
    return NetworkManager::blockingPost(request, body);
}

NetworkReply RestClient::blockingPostJson(const QString &endpoint, const QVariant &body, const AdminIdentity &admin,
                                          bool logBody) const
{
    return blockingPost(endpoint, jsonBody(body), QByteArray(kJsonContentType), admin, logBody);
}

NetworkReply RestClient::blockingPostJson(const QString &endpoint, const QVariantMap &body, const AdminIdentity &admin,
                                          bool logBody) const
{
    // The explicit QVariant selects the overload that serialises; passing the map itself would
    // call this method again without end.
    return blockingPostJson(endpoint, QVariant(body), admin, logBody);
}

NetworkReply RestClient::blockingPostJson(const QString &endpoint, const QStringList &body, const AdminIdentity &admin,
                                          bool logBody) const
{
    return blockingPostJson(endpoint, QVariant(body), admin, logBody);
}

NetworkReply RestClient::blockingPutJson(const QString &endpoint, const QVariant &body,
                                         const AdminIdentity &admin) const
{
    return NetworkManager::blockingPut(buildRequest(endpoint, QByteArray(kJsonContentType), CertAndPKey(), admin),
                                       jsonBody(body));
}

NetworkReply RestClient::blockingPutJson(const QString &endpoint, const QVariantMap &body,
                                         const AdminIdentity &admin) const
{
    return blockingPutJson(endpoint, QVariant(body), admin);
}

NetworkReply RestClient::blockingPutBytes(const QString &endpoint, const QByteArray &body) const
{
    return NetworkManager::blockingPut(buildRequest(endpoint, QByteArray(kOctetStreamContentType)), body);
}

NetworkReply RestClient::blockingDelete(const QString &endpoint, const AdminIdentity &admin) const
{
    return NetworkManager::blockingDelete(buildRequest(endpoint, QByteArray(), CertAndPKey(), admin));
}

NetworkReply RestClient::blockingPatch(const QString &endpoint, const QVariant &body) const
{
    const QNetworkRequest request = buildRequest(endpoint, QByteArray(kJsonContentType));
    // Serialised once, so the logged text comes from the very bytes that are sent.
    const QByteArray bytes = jsonBody(body);
    VT_LOG(VT::Log::Trace, QStringLiteral("RestClient::blockingPatch: url is %1, data is %2")
                               .arg(request.url().toString(), QString::fromUtf8(bytes)));
    return NetworkManager::blockingPatch(request, bytes);
}

NetworkReply RestClient::blockingPostWithCertificate(const QString &endpoint, const CertAndPKey &certificate,
                                                     const QByteArray &body, const QByteArray &contentType) const
{
    return NetworkManager::blockingPost(buildRequest(endpoint, contentType, certificate), body);
}

bool RestClient::clientRecordPatch(const VTIClient &record, QString *endpoint, QVariant *body)
{
    // Both outputs are written only on success, so callers must check the result before using
    // them.
    const QString deviceId = record.deviceId();
    if (deviceId.isEmpty())
        return false;
    *endpoint = QStringLiteral("client/") + encodeComponent(deviceId);
    *body = VT::removeNulCharacters(record.data());
    return true;
}

NetworkReply RestClient::patchClientRecordBlocking(const VTIClient &record) const
{
    QString endpoint;
    QVariant body;
    if (!clientRecordPatch(record, &endpoint, &body))
        return refusedClientRecord();
    return blockingPatch(endpoint, body);
}

NetworkReply RestClient::refusedClientRecord()
{
    VT_LOG(VT::Log::Warn,
           QStringLiteral("[RestClient::patchClientRecord] the inventory record has no device id; not sent"));
    // A non-empty errorString is what marks a reply as failed, as fetchServerVersion tests it, so
    // the refusal needs one besides its status.
    NetworkReply refused;
    refused.statusCode = 0;
    refused.errorString = QStringLiteral("The inventory record has no device id");
    return refused;
}

NetworkReply RestClient::getMacProfile(const QString &profileId, const QString &fingerprint, const QString &extra) const
{
    // The two-argument arg fills both markers in one pass. Chained calls would read the "%2" of an
    // encoded "a/b" ("a%2Fb") as the marker for the fingerprint.
    QString endpoint =
        QStringLiteral("mac_profile/%1/%2").arg(encodeComponent(profileId), encodeComponent(fingerprint));
    if (!extra.isEmpty())
        endpoint += QLatin1Char('/') + encodeComponent(extra);
    return blockingGet(endpoint);
}

VT::VersionInfo RestClient::fetchServerVersion(const QString &id) const
{
    if (id.isEmpty())
        return VT::VersionInfo();
    const NetworkReply reply = blockingGet(QStringLiteral("client/vtVersion/") + encodeComponent(id));
    // The body is parsed only after a successful exchange, since an error reply's text need not be
    // a version.
    if (!reply.errorString.isEmpty())
        return VT::VersionInfo();
    return VT::VersionInfo::fromString(QString::fromUtf8(reply.body));
}
