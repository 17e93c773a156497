/*
 * Turns each operation of the authorisation service into one blocking request of the base class
 * and passes the reply through. The connection settings are not given by callers: the constructor
 * subscribes to VT::DjangoService and copies its host, port and secret on each change. Three kinds
 * of request are used: a plain GET, a POST of JSON, and a POST that presents a client certificate.
 */
#include "network/AuthRestClient.h"

#include "core/Singleton.h"
#include "network/DjangoService.h"
#include "network/NulCharacters.h"
#include "security/CertificateRequests.h"

// The move to the main thread is requested on every call, since the first caller, and with it the
// constructor, may run in another thread.
AuthRestClient *AuthRestClient::instance()
{
    static AuthRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

// Starts with an empty host and port 0; usable settings arrive with a configurationChanged signal.
AuthRestClient::AuthRestClient()
    : DjangoRestClient(QString(), 0, QStringLiteral("auth"), true)
{
    VT::DjangoService *service = VT::DjangoService::instance();
    // The direct connection makes the new settings effective before the service's emit returns; a
    // queued one would leave requests using the old address until the event loop ran. The final
    // false means that this client does not start an online check of its own.
    connect(
        service, &VT::DjangoService::configurationChanged, this,
        [this, service] { configure(service->host(), service->port(), service->sharedSecret(), false); },
        Qt::DirectConnection);
}

NetworkReply AuthRestClient::enrollmentRequest(const QVariantMap &record) const
{
    // The empty AdminIdentity only fills the place before logBody, which must be false because the
    // record carries secrets.
    return blockingPostJson(QStringLiteral("client/enrollment_request"), VT::removeNulCharacters(record),
                            AdminIdentity(), /*logBody=*/false);
}

NetworkReply AuthRestClient::certificateSigningRequest(const QString &identifier, const QVariantMap &record) const
{
    // Encoding keeps a character such as "/" or "?" in the identifier from changing the path.
    return blockingPostJson(QStringLiteral("client/certificate_signing_request/") + encodeComponent(identifier),
                            VT::removeNulCharacters(record), AdminIdentity(), /*logBody=*/false);
}

NetworkReply AuthRestClient::getClientCertificate(const QString &identifier) const
{
    return blockingGet(QStringLiteral("client/certificate/") + encodeComponent(identifier));
}

NetworkReply AuthRestClient::caForClients() const
{
    return blockingGet(QStringLiteral("ca_for_clients"));
}

NetworkReply AuthRestClient::pendingCertificate() const
{
    return blockingGet(QStringLiteral("server/pending_certificate"));
}

NetworkReply AuthRestClient::certificateRenewal(const CertAndPKey &current, const QSslKey &key) const
{
    // PEM is plain ASCII, so the Latin-1 conversion loses nothing.
    const QByteArray body =
        key.isNull() ? QByteArray()
                     : jsonBody(QVariantMap{{QStringLiteral("public_key"), QString::fromLatin1(key.toPem())}});
    return blockingPostWithCertificate(QStringLiteral("client/certificate_renewal"), current, body,
                                       QByteArray(kJsonContentType));
}

NetworkReply AuthRestClient::clearCertificates(const QStringList &identifiers) const
{
    return blockingPostJson(QStringLiteral("client/clear_certificates?identifier=device_id"), identifiers);
}

NetworkReply AuthRestClient::clearCertificate(const CertAndPKey &current) const
{
    // There is no identifier to send: the presented certificate itself tells the server which one
    // is meant.
    return blockingPostWithCertificate(QStringLiteral("client/clear_certificate"), current, QByteArray(), QByteArray());
}

NetworkReply AuthRestClient::acceptCertificateSigningRequest(const QStringList &identifiers) const
{
    return blockingPostJson(QStringLiteral("client/accept_certificate_signing_request"), identifiers);
}

NetworkReply AuthRestClient::generateCertificate(const QString &name, const QSslKey &key) const
{
    // An empty request has two causes, a null key or a failed creation, and both end in the local
    // refusal below.
    const QByteArray csr = key.isNull() ? QByteArray() : VT::createCertificateRequestPem(name, key.toPem());
    if (csr.isEmpty()) {
        // Shaped like a failed request, so a caller that tests errorString needs no special case.
        NetworkReply refused;
        refused.statusCode = 0;
        refused.errorString = QStringLiteral("No certificate signing request can be made from the key");
        return refused;
    }
    return blockingPostJson(QStringLiteral("generate_certificate"),
                            QVariantMap{{QStringLiteral("csr"), QString::fromLatin1(csr)}});
}

NetworkReply AuthRestClient::login(const QString &username, const QString &password, bool forceLogout) const
{
    const QVariantMap body{{QStringLiteral("username"), username},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("force_logout"), forceLogout}};
    return blockingPostJson(QStringLiteral("login"), body, AdminIdentity(), /*logBody=*/false);
}

NetworkReply AuthRestClient::forceLogout() const
{
    return blockingPostJson(QStringLiteral("force_logout"), QVariantMap{{QStringLiteral("all_sessions"), true}});
}

NetworkReply AuthRestClient::checkSession(const QString &sessionKeyHash) const
{
    return blockingPostJson(QStringLiteral("check_session"),
                            QVariantMap{{QStringLiteral("session_key_hash"), sessionKeyHash}}, AdminIdentity(),
                            /*logBody=*/false);
}

NetworkReply AuthRestClient::logout() const
{
    return blockingPostJson(QStringLiteral("logout"), QVariant());
}
