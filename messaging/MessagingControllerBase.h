#pragma once

#include "messaging/Message.h"

#include <QObject>

#include <functional>

namespace msg {

// The message-bus controller as the main controller and the server
// connection see it.
class MessagingControllerBase : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Sends a request on the subject and waits at most timeoutMs for the
    // reply. Throws std::logic_error when the request cannot be sent.
    virtual Message request(const QByteArray &subject, const QByteArray &payload, int timeoutMs) = 0;

    // Calls the function on the receiver's thread whenever the status of the
    // bus connection changes, for as long as the receiver lives.
    void connectStatusChanged(QObject *receiver, std::function<void()> function)
    {
        connect(this, &MessagingControllerBase::connectionStatusChanged, receiver, std::move(function));
    }

signals:
    void connectionStatusChanged();
};

} // namespace msg
