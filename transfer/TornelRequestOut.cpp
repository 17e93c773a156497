/*
 * Builds an outgoing request from a socket id alone or from a work item.
 */
#include "transfer/TornelRequestOut.h"

#include "transfer/ServerWorkItem.h"

namespace VT {

TornelRequestOut::TornelRequestOut(quint64 socketId)
    : m_socketId(socketId)
{ }

TornelRequestOut::TornelRequestOut(const ServerWorkItem &item)
    : TornelRequest(item.request)
    , m_socketId(item.socketId)
{
    // Without payload no writer is queued, leaving a header-only request.
    if (!item.payload.isEmpty())
        addWriter(QByteArray(item.payload));
}

TornelRequestOut::~TornelRequestOut() = default;

} // namespace VT
