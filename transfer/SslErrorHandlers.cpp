/*
 * Decides which TLS handshake errors are forgiven and which peers are refused, for connections to
 * the server and to a tornel. A handler that returns without calling ignoreSslErrors() leaves Qt
 * to drop the connection. The two context functions at the end install these decisions into a
 * ClientSecurityContext, which the socket code then applies during and after the handshake.
 */
#include "transfer/SslErrorHandlers.h"

#include "core/Log.h"
#include "core/Monitoring.h"
#include "core/Paths.h"
#include "security/CertificateChecks.h"
#include "security/RevocationLists.h"
#include "security/TrustStoreFolder.h"
#include "transfer/SslSocket.h"

#include <algorithm>
#include <exception>

namespace VT {

namespace {

bool onlyHostNameMismatches(const QList<QSslError> &errors)
{
    // The check for an empty list is needed because all_of is true for one.
    return !errors.isEmpty() && std::all_of(errors.begin(), errors.end(), [](const QSslError &error) {
        return error.error() == QSslError::HostNameMismatch;
    });
}

// Qt may validate a chain against the system's public authorities as well;
// a mismatching name is only forgiven under the product's own CAs.
bool chainEndsAtOwnCa(SslSocket *socket)
{
    // When Qt reports no chain, the peer's own certificate stands in as a chain of one.
    QList<QSslCertificate> chain = socket->peerCertificateChain();
    if (chain.isEmpty() && !socket->peerCertificate().isNull())
        chain.append(socket->peerCertificate());
    return chainVerifiesAgainst(chain, ownCaCertificates());
}

QString serialText(const QSslCertificate &certificate)
{
    // Qt separates the bytes with colons: "0a:1b:2c" becomes "0a1b2c".
    return QString::fromLatin1(certificate.serialNumber()).remove(QLatin1Char(':'));
}

bool rejectIfRevoked(SslSocket *socket)
{
    const QSslCertificate peer = socket->peerCertificate();
    if (!isCertificateRevoked(peer))
        return false;
    VT_LOG(Log::Fatal,
           QStringLiteral("serial number 0x%1 is in CRL, connection will be dropped").arg(serialText(peer)));
    return true;
}

} // namespace

QList<QSslCertificate> ownCaCertificates()
{
    QList<QSslCertificate> certificates = trustStoreCertificates(Paths::trustStoreFolder());
    certificates.append(clientsCaCertificates());
    return certificates;
}

void serverSslErrorHandler(SslSocket *socket, const QList<QSslError> &errors)
{
    // A peer certificate that is itself in the socket's CA list is accepted whatever errors were
    // reported, not just a differing name.
    if (socket->sslConfiguration().caCertificates().contains(socket->peerCertificate())) {
        socket->ignoreSslErrors();
        return;
    }
    if (errors.size() == 1 && errors.first().error() == QSslError::HostNameMismatch && chainEndsAtOwnCa(socket)) {
        VT_LOG(Log::Trace, QStringLiteral("The vtxserver certificate is for a host name not matching the "
                                          "configuration (%1). Ignoring Error.")
                               .arg(socket->peerName()));
        socket->ignoreSslErrors();
        return;
    }
    for (const QSslError &error : errors)
        VT_LOG(Log::Fatal, QStringLiteral("SSL Error connecting to vtxserver %1").arg(error.errorString()));
    // A failing counter is only logged, so that no exception leaves a handler called from a Qt
    // signal.
    try {
        Monitoring::counter(Monitoring::MetricId::ConnectionErrorTotal).increment();
    } catch (const std::exception &error) {
        VT_LOG(Log::Info, QStringLiteral("%1 failed to update monitoring value: %2")
                              .arg(QStringLiteral("serverSslErrorHandler"), QString::fromUtf8(error.what())));
    }
}

// Revocation comes first, so a revoked peer is refused even if its only error is a name that would
// be forgiven.
void tornelSslErrorHandler(SslSocket *socket, const QList<QSslError> &errors)
{
    if (rejectIfRevoked(socket))
        return;
    if (onlyHostNameMismatches(errors) && chainEndsAtOwnCa(socket)) {
        socket->ignoreSslErrors();
        return;
    }
    for (const QSslError &error : errors)
        VT_LOG(Log::Fatal, QStringLiteral("SSL Error connecting to tornel %1: %2")
                               .arg(socket->peerAddress().toString(), error.errorString()));
}

// Qt calls the error handler only when there are errors; this check after the handshake also
// catches a revoked certificate that raised none.
bool tornelPeerCheck(SslSocket *socket)
{
    return !rejectIfRevoked(socket);
}

// Works on its own copy of the context. The peer check is cleared, so one set by the caller does
// not carry over to server connections.
ClientSecurityContext serverConnectionContext(ClientSecurityContext context)
{
    context.sslErrorHandler = serverSslErrorHandler;
    context.peerCheck = nullptr;
    return context;
}

ClientSecurityContext tornelConnectionContext(ClientSecurityContext context)
{
    // Replaces the CA list instead of adding to it, so Qt validates these peers against the
    // clients' CAs alone.
    context.configuration.setCaCertificates(clientsCaCertificates());
    context.sslErrorHandler = tornelSslErrorHandler;
    context.peerCheck = tornelPeerCheck;
    return context;
}

} // namespace VT
