#pragma once

#include "messaging/Message.h"

#include <QObject>

namespace msg {

// What a part of the daemon wants from the bus: a subject, or a JetStream
// stream with a durable consumer. The controller keeps it for as long as the
// object lives and delivers every message as messageReceived.
class Subscription : public QObject
{
    Q_OBJECT
public:
    Subscription(Subject stream, Subject consumer, Subject subject);

    const Subject stream;   // empty for a plain subscription
    const Subject consumer; // durable consumer in the stream; may be empty
    const Subject subject;  // for a JetStream subscription empty means ">"

signals:
    void messageReceived(const msg::Message &message);
};

} // namespace msg
