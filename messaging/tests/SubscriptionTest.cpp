/*
 * Checks how the controller brings messages to their receivers, through plain subscriptions and
 * through durable JetStream consumers, with a NATS server started for each test. A peer publishes
 * and asks the server about the consumers. A delivery waits in a Qt event queue until the
 * receiver's thread runs its events, so the waiting helpers that process events are part of the
 * delivery path and cannot be swapped for plain sleeps. The JetStream tests follow one message
 * whose receiver throws, whose subscription is destroyed, or whose receiver is still busy while
 * the server restarts.
 */
#include "BusTestSupport.h"

#include "testing/EnvironmentOverride.h"
#include "testing/JetStreamClient.h"
#include "testing/NatsResponder.h"

#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

using bustest::Bus;
using bustest::Inbox;
using bustest::kConnectWaitMs;
using bustest::successLine;
using ConsumerInfo = vttest::JetStreamClient::ConsumerInfo;

constexpr int kDeliveryWaitMs = 10000;
// With 10000 ms in all this allows up to 100 publishes, so an inbox may hold several copies of one
// message.
constexpr int kRepublishMs = 100;
const QByteArray kStream = QByteArrayLiteral("user-notifications-stream");

// Looks at everything the inbox has taken so far. A later check therefore needs a new subject, as
// with "client.7.after_restart", or an old message would satisfy it.
bool hasSubject(const Inbox &inbox, const QByteArray &subject)
{
    return std::any_of(inbox.messages.cbegin(), inbox.messages.cend(),
                       [&subject](const msg::Message &message) { return message.subject == subject; });
}

// Publishes until the inbox has the message: the server learns of a new
// subscription a little after the controller made it.
bool arrivesWhenPublished(vttest::JetStreamClient &peer, Inbox &inbox, const QByteArray &subject)
{
    for (int waited = 0; waited < kDeliveryWaitMs; waited += kRepublishMs) {
        if (!peer.publish(subject, "payload"))
            return false;
        // NATS does not keep a plain message for later subscribers, so one that came too early is
        // lost and has to be published again.
        if (vttest::processEventsUntil([&] { return hasSubject(inbox, subject); }, kRepublishMs))
            return true;
    }
    return false;
}

// Connects again after the server restarted (the n-th connect of the bus).
bool reconnectsAfterRestart(vttest::NatsServer &server, const vttest::LogCapture &log, int n)
{
    if (!server.restart())
        return false;
    // Counts the connects since the log capture began, the first one included: after one restart n
    // is 2. The connection from before the restart cannot satisfy this.
    return vttest::processEventsUntil([&] { return log.count(successLine(server)) == n; }, 5000 + kConnectWaitMs);
}

std::optional<ConsumerInfo> waitForConsumer(vttest::JetStreamClient &peer, const QByteArray &consumer,
                                            const std::function<bool(const ConsumerInfo &)> &condition)
{
    // Holds the latest answer even when the condition was not met in time, so callers have to
    // check the fields they rely on. Events are processed between the queries, which lets
    // deliveries in this thread go on while waiting.
    std::optional<ConsumerInfo> info;
    vttest::processEventsUntil(
        [&] {
            info = peer.consumerInfo(kStream, consumer);
            return info && condition(*info);
        },
        kDeliveryWaitMs);
    return info;
}

TEST(Subscriptions, APlainSubscriptionFollowsTheConnectionUntilItsOwnerGoes)
{
    // Set before the bus is made. The 200 ms wait below then spans about four retry intervals,
    // enough for a needless retry to show in the log.
    vttest::EnvironmentOverride retry("VTCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS", QByteArray("50"));
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    auto owner = std::make_unique<Inbox>();
    // The receiver becomes the parent of the subscription, so destroying the receiver is what ends
    // it.
    msg::Subscription *subscription = bus.controller->subscribe("client.7.>", owner.get(), &Inbox::take);
    EXPECT_EQ(subscription->parent(), owner.get());

    // Made while the bus is down; the retry timer leaves it alone until a
    // connection exists, and the first connect establishes it.
    vttest::processEventsUntil([] { return false; }, 200);
    ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    {
        // The block ends this peer before the server is restarted; the next one connects to the
        // new run.
        vttest::JetStreamClient peer(server);
        ASSERT_TRUE(peer.isConnected()) << qPrintable(peer.error());
        EXPECT_TRUE(arrivesWhenPublished(peer, *owner, "client.7.get_status"));
    }
    ASSERT_TRUE(reconnectsAfterRestart(server, log, 2)) << qPrintable(log.text());
    {
        vttest::JetStreamClient peer(server);
        EXPECT_TRUE(arrivesWhenPublished(peer, *owner, "client.7.after_restart"));
    }
    // Both connects set up the subscription themselves, and the retry timer never had to.
    EXPECT_FALSE(log.contains(QStringLiteral("Trying to subscribe again")));

    // Gone with its owner, also after the next connect: nobody answers.
    owner.reset();
    vttest::NatsResponder requester(server);
    EXPECT_EQ(requester.request("client.7.ping", "", 2000).status, NATS_NO_RESPONDERS);
    // A forced reconnect would bring the subscription back if the controller still remembered it.
    // This is the third connect, after the first one and the restart.
    bus.controller->reconnect(true);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return log.count(successLine(server)) == 3; }, kConnectWaitMs));
    EXPECT_EQ(requester.request("client.7.ping", "", 2000).status, NATS_NO_RESPONDERS);
}

TEST(Subscriptions, DecryptionAppliesToTheWholeRegisteredSubjectsAlone)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::LogCapture log;
    Bus bus;
    // The entries are regular expressions that have to match the whole subject:
    // "client.12.get_status" matches, the same with ".extra" behind it does not.
    bus.controller->addEncryptedSubject("client\\.\\d+\\.get_status");
    bus.controller->addEncryptedSubject("\\d+\\.ping"); // a subject's tail only
    bus.controller->addEncryptedSubject("client.[");    // not an expression: never matches
    ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    Inbox inbox;
    bus.controller->subscribe("client.12.>", &inbox, &Inbox::take);
    vttest::JetStreamClient peer(server);

    const struct
    {
        QByteArray subject;
        bool decrypted;
    } cases[] = {
        {"client.12.get_status", true},
        {"client.12.get_status.extra", false},
        {"client.12.ping", false},
        {"client.12.x.get_status", false},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(arrivesWhenPublished(peer, inbox, c.subject)) << c.subject.constData();
    for (const auto &c : cases) {
        // The search always finds a message, because the loop above stops the test if a subject
        // did not arrive.
        const auto message = std::find_if(inbox.messages.cbegin(), inbox.messages.cend(),
                                          [&c](const msg::Message &m) { return m.subject == c.subject; });
        EXPECT_EQ(message->decrypted, c.decrypted) << c.subject.constData();
        EXPECT_EQ(message->data, QByteArray("payload"));
    }
    // Compared with the number of copies and not with 1, since the subject may have been published
    // several times before the first one arrived.
    EXPECT_EQ(bus.handler->decryptedRequestCount(),
              std::count_if(inbox.messages.cbegin(), inbox.messages.cend(),
                            [](const msg::Message &m) { return m.subject == "client.12.get_status"; }));
}

// A handler whose decryption fails the way the case says.
class FailingDecryption : public vttest::FakeMessageSecurityHandler
{
public:
    explicit FailingDecryption(std::function<void()> fail)
        : m_fail(std::move(fail))
    { }
    msg::Message decryptRequest(const msg::Message &request) override
    {
        // Normally throws. If it returns, the request is passed on as it is, which lets the last
        // case below get past decryption to a receiver that throws.
        m_fail();
        return request;
    }

private:
    std::function<void()> m_fail;
};

TEST(Subscriptions, AMessageThatCannotBeHandledIsAnsweredWithNoResponder)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    const struct
    {
        const char *name;
        std::function<void()> failDecryption; // null: no handler at all
        std::function<void(const msg::Message &)> receiver;
        const char *logged;
    } cases[] = {
        {"no security handler", nullptr, nullptr,
         "[NATS] MessagingController::onMessage <Message client.12.get_status should be decrypted but no security "
         "handler is set>"},
        {"decryption fails", [] { throw std::logic_error("bad auth tag"); }, nullptr,
         "[NATS] MessagingController::onMessage <bad auth tag>"},
        {"decryption throws something else", [] { throw 42; }, nullptr,
         "[NATS] MessagingController::onMessage <unknown exception>"},
        {"the receiver throws", [] {}, [](const msg::Message &) { throw std::runtime_error("receiver failed"); },
         "[NATS] MessagingController::onMessage <receiver failed>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::LogCapture log;
        // A bare controller has no security handler until one is set, which the first case needs.
        auto controller = std::make_unique<msg::nats::MessagingController>(nullptr);
        controller->addEncryptedSubject("client\\.\\d+\\.get_status");
        if (c.failDecryption)
            controller->setClientMessageSecurityHandler(std::make_unique<FailingDecryption>(c.failDecryption));
        controller->configureClientConnection(server.clientConfiguration());
        ASSERT_TRUE(vttest::processEventsUntil([&] { return controller->isConnected(); }, kConnectWaitMs));
        Inbox inbox;
        inbox.handler = c.receiver;
        controller->subscribe("client.12.get_status", &inbox, &Inbox::take);

        // The requester waits in a thread of its own while this one runs the
        // delivery.
        vttest::NatsResponder requester(server);
        // Starts with a value that is not the expected one, so a thread that never got an answer
        // cannot pass.
        std::atomic<natsStatus> status{NATS_ERR};
        std::thread asking([&] {
            // "No responders" has two causes here: the server does not know the subscription yet,
            // or the controller gave that answer after a failure. Only the log line tells them
            // apart, so the request is repeated until the line is there or another status comes
            // back.
            for (int attempt = 0; attempt < 20; ++attempt) {
                status = requester.request("client.12.get_status", "question", 3000).status;
                if (status != NATS_NO_RESPONDERS || log.contains(QString::fromUtf8(c.logged)))
                    return;
            }
        });
        vttest::processEventsUntil([&] { return log.contains(QString::fromUtf8(c.logged)); }, kDeliveryWaitMs);
        // Has to come before the status is read and before the log and the requester, which the
        // thread uses by reference, are destroyed.
        asking.join();
        EXPECT_EQ(status.load(), NATS_NO_RESPONDERS);
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged))) << qPrintable(log.text());
        // The inbox keeps a message only after its handler has returned, so a receiver that throws
        // leaves nothing behind either.
        EXPECT_TRUE(inbox.messages.isEmpty());
    }
}

// A stream of user notifications, a controller whose consumers redeliver
// after one second, and the server's view of them.
class JetStreamSubscriptions : public ::testing::Test
{
protected:
    static constexpr int kAckWaitMs = 1000;

    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        // Has to be in place before a consumer is created, because the ack wait becomes part of
        // the consumer's configuration on the server.
        ackWait.emplace("VTCLD_NATS_CONSUMER_ACK_WAIT_MS", QByteArray::number(kAckWaitMs));
        bus = std::make_unique<Bus>();
        ASSERT_TRUE(bus->connectTo(server.clientConfiguration())) << qPrintable(log.text());
        peer = std::make_unique<vttest::JetStreamClient>(server);
        ASSERT_TRUE(peer->isConnected()) << qPrintable(peer->error());
        ASSERT_TRUE(peer->createStream(kStream, {"notes.>"})) << qPrintable(peer->error());
    }

    // A subscription to the durable consumer, owned by the inbox.
    msg::Subscription *subscribe(Inbox &inbox, const QByteArray &consumer)
    {
        auto *subscription = new msg::Subscription(kStream, consumer, {});
        // Connected before the controller subscribes, so that the first delivery already finds its
        // receiver.
        QObject::connect(subscription, &msg::Subscription::messageReceived, &inbox, &Inbox::take);
        bus->controller->subscribeTo(subscription);
        // Qt does not move an object that has a parent, and does not accept a parent from another
        // thread. The subscription is therefore made without one, moved to the inbox's thread and
        // only then given to the inbox.
        subscription->moveToThread(inbox.thread());
        subscription->setParent(&inbox);
        return subscription;
    }

    // Destroyed last, after the peer and the bus that are connected to it.
    vttest::NatsServer server;
    vttest::LogCapture log;
    std::optional<vttest::EnvironmentOverride> ackWait;
    std::unique_ptr<Bus> bus;
    std::unique_ptr<vttest::JetStreamClient> peer;
};

TEST_F(JetStreamSubscriptions, DurableConsumersAreCreatedWithTheirConfiguration)
{
    const struct
    {
        const char *name;
        std::optional<QByteArray> ackWaitMs;
        QByteArray consumer;
        // The server reports nanoseconds: 5000 ms are 5000000000, and the default of 60000000000
        // is one minute.
        int64_t ackWaitNs;
    } cases[] = {
        {"default ack wait", std::nullopt, "client_42", 60000000000},
        {"ack wait from the environment", QByteArray("5000"), "client_43", 5000000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No value takes away the 1000 ms set by the fixture, so that the default applies.
        ackWait->set(c.ackWaitMs);
        Bus own;
        ASSERT_TRUE(own.connectTo(server.clientConfiguration())) << qPrintable(log.text());
        Inbox inbox;
        auto *subscription = new msg::Subscription(kStream, c.consumer, {});
        QObject::connect(subscription, &msg::Subscription::messageReceived, &inbox, &Inbox::take);
        own.controller->subscribeTo(subscription);
        subscription->setParent(&inbox);

        const std::optional<ConsumerInfo> info = peer->consumerInfo(kStream, c.consumer);
        ASSERT_TRUE(info) << qPrintable(peer->error());
        EXPECT_EQ(info->durableName, c.consumer);
        EXPECT_EQ(info->deliverSubject, kStream + "_ds_" + c.consumer);
        EXPECT_EQ(info->ackWaitNs, c.ackWaitNs);
        // 25920000000000000 ns are 25920000 seconds, or 300 days.
        EXPECT_EQ(info->inactiveThresholdNs, 25920000000000000);
        EXPECT_EQ(info->ackPolicy, js_AckExplicit);
        EXPECT_EQ(info->deliverPolicy, js_DeliverAll);
        EXPECT_TRUE(info->filterSubject.isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("[natsSubscribe] Consumer %1 created in stream %2")
                                     .arg(QString::fromUtf8(c.consumer), QString::fromUtf8(kStream))));
        // The log is shared by both cases and keeps its lines, so the case without a value has to
        // run first: after the other one the line would be found in any case.
        EXPECT_EQ(
            log.contains(QStringLiteral("[NATS] Messages will be re-delivered after 5000 ms if no ack is received")),
            c.ackWaitMs.has_value());
    }

    // Without a consumer the stream alone is given, and the library makes a
    // consumer of its own.
    Inbox inbox;
    auto *subscription = new msg::Subscription(kStream, {}, "notes.>");
    QObject::connect(subscription, &msg::Subscription::messageReceived, &inbox, &Inbox::take);
    bus->controller->subscribeTo(subscription);
    subscription->setParent(&inbox);
    // Publishing once is enough here, because the stream stores the message until the consumer
    // gets it.
    ASSERT_TRUE(peer->publishToStream("notes.1", "hello")) << qPrintable(peer->error());
    EXPECT_TRUE(vttest::processEventsUntil([&] { return hasSubject(inbox, "notes.1"); }, kDeliveryWaitMs));
}

TEST_F(JetStreamSubscriptions, ADeliveryIsAcknowledgedOnlyOnceItsReceiverReturned)
{
    Inbox inbox;
    QList<int64_t> pendingWhileHandling;
    int calls = 0;
    inbox.handler = [&](const msg::Message &) {
        // Asked from inside the receiver, while the delivery is still being handled. The value -1
        // stands for no answer and cannot be mistaken for a count.
        const std::optional<ConsumerInfo> info = peer->consumerInfo(kStream, "client_7");
        pendingWhileHandling.append(info ? info->numAckPending : -1);
        if (++calls == 1)
            throw std::runtime_error("not now");
    };
    subscribe(inbox, "client_7");
    ASSERT_TRUE(peer->publishToStream("notes.7", "note")) << qPrintable(peer->error());

    // The receiver that threw left it unacknowledged; it came again after the
    // ack wait and was acknowledged once handled.
    const std::optional<ConsumerInfo> info =
        waitForConsumer(*peer, "client_7", [](const ConsumerInfo &i) { return i.ackFloorConsumerSequence >= 2; });
    ASSERT_TRUE(info);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(pendingWhileHandling, (QList<int64_t>{1, 1}));
    EXPECT_EQ(info->numAckPending, 0);
    // The sequence counts deliveries and not messages: one message delivered twice gives 2.
    EXPECT_EQ(info->deliveredConsumerSequence, 2u);
    ASSERT_EQ(inbox.messages.size(), 1);
    EXPECT_EQ(inbox.messages.first().data, QByteArray("note"));
    EXPECT_EQ(inbox.messages.first().subject, QByteArray("notes.7"));
    EXPECT_TRUE(log.contains(QStringLiteral("[NATS] MessagingController::onMessage <not now>")));
}

TEST_F(JetStreamSubscriptions, ADeliveryWhoseSubscriptionWentComesAgain)
{
    auto first = std::make_unique<Inbox>();
    subscribe(*first, "client_8");
    ASSERT_TRUE(peer->publishToStream("notes.8", "note")) << qPrintable(peer->error());
    // Delivered while this thread runs no events: the delivery waits in the
    // queue of the subscription, which goes before it is handled.
    ASSERT_TRUE(vttest::waitUntil(
        [&] {
            const std::optional<ConsumerInfo> info = peer->consumerInfo(kStream, "client_8");
            return info && info->deliveredConsumerSequence == 1;
        },
        kDeliveryWaitMs, 20));
    // Destroying the inbox destroys its subscription and the delivery queued for it. Nothing was
    // acknowledged, so the server sends the message again after the ack wait of one second.
    first.reset();

    Inbox second;
    // The same durable name continues the same consumer, with its unacknowledged message.
    subscribe(second, "client_8");
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !second.messages.isEmpty(); }, kDeliveryWaitMs));
    EXPECT_EQ(second.messages.first().data, QByteArray("note"));
    const std::optional<ConsumerInfo> info =
        waitForConsumer(*peer, "client_8", [](const ConsumerInfo &i) { return i.numAckPending == 0; });
    ASSERT_TRUE(info);
    EXPECT_EQ(info->deliveredConsumerSequence, 2u);
}

// A receiver in a thread of its own that holds its first delivery until
// released.
class BlockingInbox : public Inbox
{
public:
    BlockingInbox()
    {
        handler = [this](const msg::Message &) {
            entered.release();
            // The old value is 0 for the first delivery alone. A redelivery while the first is
            // held, or later, passes straight through, so a single release of "leave" is enough.
            if (deliveries.fetchAndAddOrdered(1) == 0)
                leave.acquire();
        };
    }
    QSemaphore entered;
    QSemaphore leave;
    QAtomicInt deliveries;
};

TEST_F(JetStreamSubscriptions, AReceiverRunningAcrossARestartEndsAcknowledgedOrDeliveredAgain)
{
    QThread thread;
    thread.start();
    auto inbox = std::make_unique<BlockingInbox>();
    // Has to happen before subscribe(), which moves the subscription to the thread the inbox is in
    // at that moment.
    inbox->moveToThread(&thread);
    subscribe(*inbox, "client_9");
    ASSERT_TRUE(peer->publishToStream("notes.9", "note")) << qPrintable(peer->error());
    // From here on the receiver is known to be inside its first delivery, and it stays there
    // during the whole restart.
    ASSERT_TRUE(inbox->entered.tryAcquire(1, kDeliveryWaitMs));

    peer.reset();
    ASSERT_TRUE(reconnectsAfterRestart(server, log, 2)) << qPrintable(log.text());
    inbox->leave.release();

    // Acknowledged on the new connection, or delivered again and then.
    peer = std::make_unique<vttest::JetStreamClient>(server);
    const std::optional<ConsumerInfo> info = waitForConsumer(*peer, "client_9", [](const ConsumerInfo &i) {
        // A consumer that has not delivered anything has no pending acknowledgements either, so
        // the second condition is needed to rule that state out.
        return i.numAckPending == 0 && i.deliveredConsumerSequence >= 1;
    });
    ASSERT_TRUE(info) << qPrintable(peer->error());
    EXPECT_EQ(info->numPending, 0u);
    // Both outcomes are allowed, one delivery or several, so only the lower bound is certain.
    EXPECT_GE(inbox->deliveries.loadAcquire(), 1);

    // Goes with its subscription in its own thread, at the latest when that
    // ends.
    inbox.release()->deleteLater();
    thread.quit();
    // Destroying a QThread that is still running ends the program, so the test waits for it here.
    thread.wait();
}

} // namespace
