#pragma once

#include "messaging/KeyValueReaderBase.h"
#include "messaging/KeyValueWriterBase.h"
#include "messaging/MessagingControllerBase.h"

#include <QByteArray>

#include <atomic>
#include <stdexcept>
#include <string>

namespace vttest {

// A messaging controller without a bus for code that only sends requests
// and asks where the connection goes: every request is answered with
// `answer` (or throws `requestError` when that is set) and remembered, and
// connectedServer() gives `server`. The other operations throw
// std::logic_error, so a test notices a use it did not plan for.
class FakeMessagingController : public msg::MessagingControllerBase
{
public:
    FakeMessagingController()
        : msg::MessagingControllerBase(nullptr)
    { }

    msg::Message request(const msg::Message &message, const std::int64_t &timeoutMs, const msg::Headers &) override
    {
        lastSubject = message.subject;
        lastPayload = message.data;
        lastTimeoutMs = int(timeoutMs);
        ++requests;
        if (!requestError.empty())
            throw std::runtime_error(requestError);
        return msg::Message(message.subject, answer);
    }
    void reply(const msg::Message &, const QByteArray &, const msg::Headers &) override { unexpected(); }
    void replyWithServiceError(const msg::Message &, int, const std::string &, const QByteArray &,
                               const msg::Headers &) override
    {
        unexpected();
    }
    QString getLocalIP() override { return unexpected(), QString(); }
    bool isConnected() override { return unexpected(), false; }
    void connectStatusChanged(QObject *, std::function<void(natsConnStatus)>) override { unexpected(); }
    std::string connectedServer() override { return server; }
    void publish(const msg::Message &) override { unexpected(); }
    std::unique_ptr<msg::KeyValueReaderBase> createKeyValueReader(const QString &) override
    {
        return unexpected(), nullptr;
    }
    std::unique_ptr<msg::KeyValueWriterBase> createKeyValueWriter(const QString &) override
    {
        return unexpected(), nullptr;
    }
    void subscribeTo(msg::Subscription *) override { unexpected(); }

    static void unexpected() { throw std::logic_error("not expected of this fake controller"); }

    QByteArray answer;
    std::string requestError;
    std::string server;
    QByteArray lastSubject;
    QByteArray lastPayload;
    int lastTimeoutMs = 0;
    std::atomic<int> requests{0};
};

} // namespace vttest
