/*
 * Keeps a single connection handler; a connect request replaces it, and the old one is destroyed
 * before the new one starts to connect.
 */
#include "servers/UpdateControllerListener.h"

#include "servers/StatusConnectionHandler.h"

namespace VT {

UpdateControllerListener::UpdateControllerListener(QObject *parent)
    : QObject(parent)
{ }

UpdateControllerListener::~UpdateControllerListener() = default;

void UpdateControllerListener::connectToUpdateController(const QString &hostName, ushort port)
{
    m_handler = std::make_unique<StatusConnectionHandler>();
    m_handler->connectToHost(hostName, port);
}

} // namespace VT
