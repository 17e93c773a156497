/*
 * Converts between Message and the library's natsMsg: subject and payload are copied out of a
 * received message, while the library message itself is only shared.
 */
#include "messaging/Message.h"

#include <stdexcept>

namespace msg {

Message::Message(Subject subject, QByteArray data, std::shared_ptr<natsMsg> natsMessage)
    : subject(std::move(subject))
    , data(std::move(data))
    , natsMessage(std::move(natsMessage))
{ }

Message Message::fromNatsMessage(natsMsg *message, Ownership ownership)
{
    Message result;
    if (!message)
        return result;
    result.subject = Subject(natsMsg_GetSubject(message));
    result.data = QByteArray(natsMsg_GetData(message), natsMsg_GetDataLength(message));
    // With Borrowed the deleter does nothing, so natsMessage dangles once the library destroys the
    // message; subject and data, copied above, stay valid.
    if (ownership == Ownership::Owned)
        result.natsMessage = std::shared_ptr<natsMsg>(message, natsMsg_Destroy);
    else
        result.natsMessage = std::shared_ptr<natsMsg>(message, [](natsMsg *) {});
    return result;
}

natsStatus Message::toNatsMessage(std::shared_ptr<natsMsg> &out) const
{
    // The held message wins over the fields: a subject or data changed after receipt is not sent.
    if (natsMessage) {
        out = natsMessage;
        return NATS_OK;
    }
    natsMsg *created = nullptr;
    const natsStatus status =
        natsMsg_Create(&created, subject.constData(), nullptr, data.constData(), int(data.size()));
    if (status != NATS_OK)
        return status;
    out = std::shared_ptr<natsMsg>(created, natsMsg_Destroy);
    return NATS_OK;
}

std::shared_ptr<natsMsg> Message::toNatsMessage() const
{
    std::shared_ptr<natsMsg> out;
    const natsStatus status = toNatsMessage(out);
    if (status != NATS_OK)
        throw std::logic_error(natsStatus_GetText(status));
    return out;
}

} // namespace msg
