/*
 * Opens client sockets and blocks until they are usable. startConnection() wires up the TLS error
 * handling and begins connecting; getSocket() then waits for the connection, the handshake and the
 * peer check in that order, and either hands the socket over in a smart pointer or disposes of it.
 */
#include "transfer/SocketMan.h"

#include "core/Log.h"

#include <QCoreApplication>

#include <memory>

VT::SslSocket *SocketMan::startConnection(const QString &host, int port, const VT::ClientSecurityContext &context,
                                          VT::SslSocketMode mode)
{
    auto *socket = new VT::SslSocket(mode, false, true);
    if (context.useTls) {
        socket->setSslConfiguration(context.configuration);
        // The handler is connected before the connection starts, so no handshake error can be
        // missed. It is captured by value and need not outlive the context; once the socket is
        // encrypted it is disconnected.
        if (context.sslErrorHandler) {
            auto errorsConnection = std::make_shared<QMetaObject::Connection>();
            *errorsConnection = QObject::connect(socket, &QSslSocket::sslErrors, socket,
                                                 [handler = context.sslErrorHandler,
                                                  socket](const QList<QSslError> &errors) { handler(socket, errors); });
            QObject::connect(socket, &QSslSocket::encrypted, socket,
                             [errorsConnection] { QObject::disconnect(*errorsConnection); });
        }
    }
    VT_LOG(VT::Log::Trace, QStringLiteral("Attempting to connect to server - %1:%2").arg(host).arg(port));
    if (context.useTls)
        socket->connectToHostEncrypted(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    else
        socket->connectToHost(host, quint16(port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    return socket;
}

VT::SslSocketPtr SocketMan::getSocket(const QString &host, int port, const VT::ClientSecurityContext &context,
                                      VT::SslSocketMode mode, bool abortOnFailure, QString *errorText)
{
    VT::SslSocket *socket = startConnection(host, port, context, mode);
    bool ready = socket->waitForConnected(kConnectTimeoutMs);
    if (ready && context.useTls) {
        if (context.pumpEvents) {
            // A short first wait, then one round of event processing, then the full wait: at most
            // 1000 + 30000 ms of waiting besides the events. isEncrypted() is asked first because
            // the handshake may have finished while events ran.
            ready = socket->waitForEncrypted(kFirstEncryptWaitMs);
            if (!ready) {
                QCoreApplication::processEvents();
                ready = socket->isEncrypted() || socket->waitForEncrypted(kEncryptTimeoutMs);
            }
        } else {
            ready = socket->waitForEncrypted(kEncryptTimeoutMs);
        }
        if (ready && context.peerCheck && !context.peerCheck(socket)) {
            socket->setErrorText(QStringLiteral("The peer's certificate was refused after the handshake"));
            ready = false;
        }
    }
    if (ready) {
        VT_LOG(
            VT::Log::Trace,
            QStringLiteral("SocketMan::getSocket() pSocket->socketDescriptor(): %1").arg(socket->socketDescriptor()));
        return VT::SslSocketPtr(socket);
    }
    VT_LOG(VT::Log::Debug, QStringLiteral("SocketMan::getSocket(). Unable to connect to server - %1:%2 - %3")
                               .arg(host)
                               .arg(port)
                               .arg(socket->errorString()));
    // The text is taken before the socket is aborted or closed, while it still describes the
    // failure.
    if (errorText)
        *errorText = socket->errorString();
    // No smart pointer owns the socket on this path, so it must be released here. deleteLater()
    // needs a running event loop to take effect.
    if (abortOnFailure) {
        socket->abort();
        delete socket;
    } else {
        socket->close();
        socket->deleteLater();
    }
    return nullptr;
}
