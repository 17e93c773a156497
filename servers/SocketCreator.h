#pragma once

#include "transfer/SslSocket.h"

#include <QList>
#include <QObject>
#include <QSslError>

namespace VT {

// Makes the engine's sockets from accepted descriptors in the thread it
// lives in, and checks the peers of TLS sockets: a certificate issued by a
// CA for clients (the handshake fails otherwise), not revoked, and with an
// expected DNS name when it carries any.
class SocketCreator : public QObject
{
    Q_OBJECT
public:
    explicit SocketCreator(QObject *parent = nullptr);

    // The peer check of onEncrypted; true when the certificate may stay.
    // The reason for a refusal goes to the log.
    static bool acceptPeerCertificate(const QSslCertificate &certificate, const QString &peer,
                                      const QStringList &expectedHostNames);

public slots:
    void createSocket(int descriptor, bool isSsl, VT::SslSocketMode mode, VT::VtFunctorBase *functor);

signals:
    // Emitted from any thread; runs createSocket in the creator's thread.
    void needSocket(int descriptor, bool isSsl, VT::SslSocketMode mode, VT::VtFunctorBase *functor);
    void sslConnectionRejected();

private:
    void onSslErrors(SslSocket *socket, const QList<QSslError> &errors, const QString &peer);
    void onEncrypted(SslSocket *socket, const QString &peer);
};

} // namespace VT
