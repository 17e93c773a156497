/*
 * Overrides Qt's accept hook so that no QTcpSocket is created or queued.
 */
#include "servers/AcceptorTcpServer.h"

namespace VT {

void AcceptorTcpServer::incomingConnection(qintptr descriptor)
{
    emit newSocket(descriptor);
}

} // namespace VT
