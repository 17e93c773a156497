#pragma once

#include <QTcpServer>

namespace VT {

// A listener that hands on the bare descriptor of every accepted
// connection instead of making a socket: the socket is made in the I/O
// thread that will own it.
class AcceptorTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

signals:
    void newSocket(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace VT
