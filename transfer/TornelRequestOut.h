#pragma once

#include "transfer/TornelMsgOut.h"
#include "transfer/TornelRequest.h"

namespace VT {

struct ServerWorkItem;

// An outgoing request of the file-serving engine: a request header, the
// payload writers and the socket the request belongs to.
class TornelRequestOut : public TornelMsgOut, public TornelRequest
{
public:
    // A new request header and an empty payload.
    explicit TornelRequestOut(quint64 socketId);
    // The item's header and socket; a non-empty payload is queued as a copy.
    explicit TornelRequestOut(const ServerWorkItem &item);
    ~TornelRequestOut() override;

    quint64 socketId() const { return m_socketId; }

private:
    quint64 m_socketId = 0;
};

} // namespace VT
