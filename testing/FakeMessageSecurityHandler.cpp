/*
 * Passes payloads through unchanged while counting preparations and decryptions, and builds real
 * NATS messages for what it sends so that marker headers can travel with them. A failing NATS call
 * throws std::logic_error.
 */
#include "testing/FakeMessageSecurityHandler.h"

#include <stdexcept>
#include <string>

namespace vttest {

namespace {
std::shared_ptr<natsMsg> createMessage(const char *subject, const QByteArray &data)
{
    natsMsg *message = nullptr;
    const natsStatus status = natsMsg_Create(&message, subject, nullptr, data.constData(), int(data.size()));
    if (status != NATS_OK)
        throw std::logic_error(natsStatus_GetText(status));
    // The shared pointer takes over the message and destroys it with the last copy, also when
    // setting a header throws afterwards.
    return std::shared_ptr<natsMsg>(message, natsMsg_Destroy);
}

void setHeader(natsMsg *message, const char *name, const std::string &value)
{
    const natsStatus status = natsMsgHeader_Set(message, name, value.c_str());
    if (status != NATS_OK)
        throw std::logic_error(natsStatus_GetText(status));
}
} // namespace

msg::SecuredRequest FakeMessageSecurityHandler::prepareClientRequest(const msg::Message &request)
{
    std::shared_ptr<natsMsg> outgoing = createMessage(request.subject.constData(), request.data);
    // The counter is raised before use, so the first request carries "1". Sending the same
    // prepared message again keeps its number.
    setHeader(outgoing.get(), kPreparedHeader, std::to_string(++m_prepared));
    // The second member stays empty, as decryptReply ignores the IV it is given.
    return {msg::Message(request.subject, request.data, outgoing), QByteArray()};
}

msg::Message FakeMessageSecurityHandler::decryptRequest(const msg::Message &request)
{
    ++m_decryptedRequests;
    return request;
}

msg::Message FakeMessageSecurityHandler::encryptReply(const msg::Message &request, const QByteArray &payload)
{
    // A request without an underlying NATS message is treated like one without a reply subject:
    // there is nowhere to answer, so it throws.
    const char *replySubject = request.natsMessage ? natsMsg_GetReply(request.natsMessage.get()) : nullptr;
    if (!replySubject)
        throw std::logic_error("encryptReply: the request has no reply subject");
    std::shared_ptr<natsMsg> outgoing = createMessage(replySubject, payload);
    setHeader(outgoing.get(), kReplyHeader, "1");
    return msg::Message(msg::Subject(replySubject), payload, outgoing);
}

msg::Message FakeMessageSecurityHandler::decryptReply(const msg::Message &reply, const QByteArray &)
{
    ++m_decryptedReplies;
    return reply;
}

} // namespace vttest
