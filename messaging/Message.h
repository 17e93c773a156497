#pragma once

#include <QByteArray>
#include <QMetaType>

#include <nats/nats.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace msg {

// A bus subject; registered under the name "msg::Subject".
using Subject = QByteArray;

// Headers of an outgoing request or reply, name to value. Each entry is set on
// the library message in the map's iteration order.
using Headers = std::unordered_map<std::string, std::string>;

// One bus message as received or to be sent. A value type: copies share the
// library message, which carries the reply subject and the headers.
struct Message
{
    // Whether a message made from a library message destroys it with its last
    // copy. The library destroys JetStream deliveries itself once the message
    // callback returns, so those are borrowed.
    enum class Ownership {
        Owned,
        Borrowed
    };

    Message() = default;
    Message(Subject subject, QByteArray data, std::shared_ptr<natsMsg> natsMessage = {});

    // Subject and data read from the library message, which the result holds.
    static Message fromNatsMessage(natsMsg *message, Ownership ownership);

    // The library message to send: natsMessage when set (shared), otherwise a
    // new one made from subject and data, without a reply subject. Returns the
    // library's status; `out` is set only on success.
    natsStatus toNatsMessage(std::shared_ptr<natsMsg> &out) const;
    // The same; throws std::logic_error with the library's status text.
    std::shared_ptr<natsMsg> toNatsMessage() const;

    Subject subject;
    QByteArray data;
    std::shared_ptr<natsMsg> natsMessage;
    // Set on a received message whose payload the security handler decrypted
    // (its subject is one of the encrypted subjects); a handler that must not
    // act on clear input refuses a message without it.
    bool decrypted = false;
};

} // namespace msg

Q_DECLARE_METATYPE(msg::Message)
