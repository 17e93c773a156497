/*
 * Turns accepted descriptors into SslSocket objects and, for TLS, decides whether the peer may
 * stay. needSocket leads to createSocket, which sets the handler, requires a client certificate
 * and starts the handshake. A chain error ends in onSslErrors; a finished handshake goes to
 * onEncrypted, which checks revocation and names through acceptPeerCertificate. Both kinds of
 * refusal emit sslConnectionRejected.
 */
#include "servers/SocketCreator.h"

#include "core/Log.h"
#include "security/RevocationLists.h"
#include "servers/FileServerSettings.h"
#include "transfer/ServerTls.h"

#include <QSslConfiguration>

#include <unistd.h>

namespace VT {

SocketCreator::SocketCreator(QObject *parent)
    : QObject(parent)
{
    connect(this, &SocketCreator::needSocket, this, &SocketCreator::createSocket);
}

void SocketCreator::createSocket(int descriptor, bool isSsl, VT::SslSocketMode mode, VT::VtFunctorBase *functor)
{
    // A child of the creator, so the sockets still in this thread go with it
    // when the thread ends; a worker takes its socket out first.
    auto *socket = new SslSocket(mode, true, false, this);
    if (!socket->setSocketDescriptor(qintptr(descriptor), QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        VT_LOG(Log::Info, QStringLiteral("[%1] cannot take socket descriptor %2: %3")
                              .arg(QStringLiteral("createSocket"))
                              .arg(descriptor)
                              .arg(socket->errorString()));
        // The socket did not take the descriptor, so deleting it leaves the descriptor open and
        // that is closed separately.
        delete socket;
        ::close(descriptor);
        return;
    }
    socket->setOwnerHandler(functor);
    if (!isSsl)
        return;
    QSslConfiguration configuration = socket->sslConfiguration();
    // Replaces the default authorities, so a certificate issued under an authority outside this
    // list fails the handshake.
    configuration.setCaCertificates(clientsCaCertificates());
    // By default a server socket asks for a certificate but goes on without one; VerifyPeer makes
    // a missing one an error.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    // Read now, since the address is gone once the socket has disconnected.
    const QString peer = socket->peerAddress().toString();
    connect(socket, &QSslSocket::sslErrors, this,
            [this, socket, peer](const QList<QSslError> &errors) { onSslErrors(socket, errors, peer); });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, peer] { onEncrypted(socket, peer); });
    startServerTls(socket);
}

// Logs each error and reports one rejection for the whole list. ignoreSslErrors is not called, so
// Qt ends the connection itself. A missing certificate is recognized by Qt's error text and logged
// at Debug instead of Fatal.
void SocketCreator::onSslErrors(SslSocket *, const QList<QSslError> &errors, const QString &peer)
{
    for (const QSslError &error : errors) {
        const QString text = QStringLiteral("SSL Error with peer %1: %2").arg(peer, error.errorString());
        if (error.errorString().contains(QStringLiteral("The peer did not present any certificate")))
            VT_LOG(Log::Debug, text);
        else
            VT_LOG(Log::Fatal, text);
    }
    emit sslConnectionRejected();
}

bool SocketCreator::acceptPeerCertificate(const QSslCertificate &certificate, const QString &peer,
                                          const QStringList &expectedHostNames)
{
    VT_LOG(Log::Debug,
           QStringLiteral("Checking CRL: contains %1 revoked serial numbers").arg(revokedSerialNumberCount()));
    if (isCertificateRevoked(certificate)) {
        VT_LOG(Log::Info, QStringLiteral("Serial number 0x%1 is in CRL, closing socket with peer %2")
                              .arg(QString::fromLatin1(certificate.serialNumber()).remove(QLatin1Char(':')), peer));
        return false;
    }
    const QStringList names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
    if (names.isEmpty())
        return true;
    // One exact match is enough: with "alpha" expected, a certificate naming "beta" and "alpha"
    // passes, while "Alpha" alone is refused.
    for (const QString &name : names) {
        if (expectedHostNames.contains(name, Qt::CaseSensitive))
            return true;
    }
    VT_LOG(Log::Fatal,
           QStringLiteral("Client certificate does not have an expected Subject Alternative Name, but %1, closing "
                          "socket with peer %2")
               .arg(names.join(QStringLiteral(", ")), peer));
    return false;
}

void SocketCreator::onEncrypted(SslSocket *socket, const QString &peer)
{
    if (acceptPeerCertificate(socket->peerCertificate(), peer, fileServerSettings().expectedPeerHostNames))
        return;
    emit sslConnectionRejected();
    // The handshake has succeeded by now, so Qt would keep the connection open if it were not
    // closed here.
    socket->close();
}

} // namespace VT
