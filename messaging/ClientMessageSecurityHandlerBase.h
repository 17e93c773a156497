#pragma once

#include "messaging/Message.h"

#include <QByteArray>

namespace msg {

// A request ready to send and what the handler needs to read its reply.
struct SecuredRequest
{
    Message message;    // with its library message and the request headers
    QByteArray replyIv; // empty when the reply comes back in clear
};

// Secures the payloads of the controller's requests and replies; the
// controller owns the one it is given. Every operation may be called from any
// thread and reports failures as std::logic_error.
class ClientMessageSecurityHandlerBase
{
public:
    virtual ~ClientMessageSecurityHandlerBase() = default;

    virtual SecuredRequest prepareClientRequest(const Message &request) = 0;
    // The clear form of a received message of an encrypted subject.
    virtual Message decryptRequest(const Message &request) = 0;
    // The reply to a received request; its library message is addressed to the
    // request's reply subject.
    virtual Message encryptReply(const Message &request, const QByteArray &payload) = 0;
    // The clear reply; the reply unchanged when replyIv is empty.
    virtual Message decryptReply(const Message &reply, const QByteArray &replyIv) = 0;
};

} // namespace msg
