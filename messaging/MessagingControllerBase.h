#pragma once

#include "messaging/Message.h"
#include "messaging/Subscription.h"

#include <QObject>
#include <QString>

#include <nats/nats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

Q_DECLARE_METATYPE(natsConnStatus)

namespace msg {

class KeyValueReaderBase;
class KeyValueWriterBase;

// The message bus as the rest of the daemon sees it. The implementation's
// meta-object stands directly on QObject's, so this class carries none of
// its own and declares no signals.
class MessagingControllerBase : public QObject
{
public:
    // Also registers "Message" as a name of msg::Message.
    explicit MessagingControllerBase(QObject *parent);
    ~MessagingControllerBase() override;

    // Sends the request, its payload secured by the security handler, and
    // waits at most timeoutMs for the reply, which it returns in clear.
    // Throws std::logic_error when it cannot.
    virtual Message request(const Message &message, const std::int64_t &timeoutMs, const Headers &headers) = 0;
    // Answers a received request on its reply subject with the secured
    // payload. Throws std::logic_error when it cannot.
    virtual void reply(const Message &request, const QByteArray &payload, const Headers &headers) = 0;
    // reply() with the service error headers; a header the caller already
    // supplies keeps the caller's value.
    virtual void replyWithServiceError(const Message &request, int code, const std::string &description,
                                       const QByteArray &payload, const Headers &headers) = 0;
    virtual QString getLocalIP() = 0;
    virtual bool isConnected() = 0;
    // Calls the function in the receiver's context at every status change of
    // the connection, for as long as the receiver lives.
    virtual void connectStatusChanged(QObject *receiver, std::function<void(natsConnStatus)> function) = 0;
    // URL of the server the connection is attached to; empty when none.
    virtual std::string connectedServer() = 0;
    // Fire and forget; failures are logged, never thrown.
    virtual void publish(const Message &message) = 0;
    virtual std::unique_ptr<KeyValueReaderBase> createKeyValueReader(const QString &bucket) = 0;
    virtual std::unique_ptr<KeyValueWriterBase> createKeyValueWriter(const QString &bucket) = 0;
    // Payloads of subjects matching the pattern are decrypted on receipt.
    // This version ignores the pattern.
    virtual void addEncryptedSubject(const Subject &pattern);
    // The subscription is not owned; the controller delivers to it from the
    // next connect on (and after every reconnect) and forgets it when it is
    // destroyed. Its receivers should live in its thread: a JetStream
    // delivery is acknowledged once they returned from messageReceived.
    virtual void subscribeTo(Subscription *subscription) = 0;

    // Subscribes to a plain subject and delivers every message to the
    // receiver's member function, in the receiver's thread. The receiver owns
    // the returned subscription (its child); destroying it unsubscribes.
    template<typename Receiver, typename Slot>
    Subscription *subscribe(const Subject &subject, Receiver *receiver, Slot slot)
    {
        auto *subscription = new Subscription(Subject(), Subject(), subject);
        QObject::connect(subscription, &Subscription::messageReceived, receiver, slot);
        subscribeTo(subscription);
        subscription->moveToThread(receiver->thread());
        subscription->setParent(receiver);
        return subscription;
    }
};

} // namespace msg
