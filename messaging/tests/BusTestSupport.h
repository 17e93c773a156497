#pragma once

#include "messaging/MessagingController.h"
#include "testing/FakeMessageSecurityHandler.h"
#include "testing/LogCapture.h"
#include "testing/NatsServer.h"
#include "testing/TestSupport.h"

#include <QList>
#include <QObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace bustest {

constexpr int kConnectWaitMs = 10000;

// A controller with the identity-transform handler, as the start-up builds it.
struct Bus
{
    Bus()
        : controller(std::make_unique<msg::nats::MessagingController>(nullptr))
    {
        auto fake = std::make_unique<vttest::FakeMessageSecurityHandler>();
        handler = fake.get();
        controller->setClientMessageSecurityHandler(std::move(fake));
    }

    bool connectTo(const gpb_server::NatsConfiguration &configuration)
    {
        controller->configureClientConnection(configuration);
        return vttest::processEventsUntil([this] { return controller->isConnected(); }, kConnectWaitMs);
    }

    std::unique_ptr<msg::nats::MessagingController> controller;
    vttest::FakeMessageSecurityHandler *handler = nullptr; // owned by the controller
};

inline QString successLine(const vttest::NatsServer &server)
{
    return QStringLiteral("[openConnection] Successfully connected to NATS: %1").arg(server.url());
}

// A receiver of bus messages: keeps what arrives, in its own thread, after
// handing it to `handler` (which may throw, as a failing receiver does).
class Inbox : public QObject
{
    Q_OBJECT
public:
    void take(const msg::Message &message)
    {
        if (handler)
            handler(message);
        messages.append(message);
    }

    std::function<void(const msg::Message &)> handler;
    QList<msg::Message> messages;
};

// The delays of the "Will retry in" lines logged so far, in order.
inline QList<qint64> retryDelays(const vttest::LogCapture &log)
{
    static const QRegularExpression line(QStringLiteral("\\[NATS\\] Not connected\\. Will retry in (\\d+)ms"));
    QList<qint64> delays;
    for (const QString &message : log.messages(QStringLiteral("INFO"))) {
        const QRegularExpressionMatch match = line.match(message);
        if (match.hasMatch())
            delays.append(match.captured(1).toLongLong());
    }
    return delays;
}

} // namespace bustest
