#pragma once

#include "servers/StatusProtocol.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QVariantMap>

class QSslSocket;

namespace VT {

// One outgoing status connection: TLS to an update controller, whose chain
// (system authorities and the trust-store folder) and host name must verify;
// announces the client with a "CLID" notice and answers any number of
// requests. A failed handshake or a socket error disconnects; nothing is
// sent before the handshake completed. Lives in the status thread.
class StatusConnectionHandler : public QObject
{
public:
    explicit StatusConnectionHandler(QObject *parent = nullptr);
    ~StatusConnectionHandler() override;

    void connectToHost(const QString &hostName, quint16 port);
    QSslSocket *socket() const { return m_socket; }

    void sendReply(const StatusReplyHeader &header, const QByteArray &payload);
    void sendNotice(quint32 code, const QVariantMap &map);

private:
    void onReadyRead();
    // One complete request read and answered; false when none is complete.
    bool readRequest();
    void onBytesWritten();
    void onConnected();
    void onDisconnected();
    void onError();
    void writePending();

    QSslSocket *m_socket;
    QList<QByteArray> m_writeQueue; // oldest first
    qint32 m_written = 0;           // bytes of the first array already written
};

} // namespace VT
