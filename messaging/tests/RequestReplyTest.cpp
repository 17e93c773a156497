/*
 * Runs a controller and a separate peer against a NATS server started for each test, and checks
 * requests, replies and publishing from both ends. The server has to run first, because the
 * controller and the peer both connect to it. For requests the peer serves a subject and records
 * what arrived. For replies the peer asks from a second thread and also receives its own question,
 * which the test thread hands to the controller to answer. Failures are compared by the text of
 * the std::logic_error thrown, and counters in the fake security handler show how often a message
 * was prepared or decrypted.
 */
#include "BusTestSupport.h"

#include "core/SystemActions.h"
#include "testing/NatsResponder.h"

#include <future>
#include <stdexcept>
#include <string>

namespace {

using bustest::Bus;
using bustest::kConnectWaitMs;
using Answer = vttest::NatsResponder::Answer;
using Request = vttest::NatsResponder::Request;

constexpr std::int64_t kRequestTimeoutMs = 2000;
// For requests that are meant to run into the limit. The retry test spends it three times, once in
// its first case and twice in its second, so about 900 ms.
constexpr std::int64_t kShortTimeoutMs = 300;
const QByteArray kService = QByteArrayLiteral("vttest.service");
// Above the server's default limit of 1 MiB for one message.
constexpr qsizetype kOversizedPayload = 2 * 1024 * 1024;

const char *prepared = vttest::FakeMessageSecurityHandler::kPreparedHeader;

// Gives an empty string both for a message without a native NATS message and for a missing header,
// so a comparison fails instead of reading a null pointer. The value found belongs to the message;
// returning it makes a copy.
std::string header(const msg::Message &message, const char *name)
{
    const char *value = nullptr;
    if (!message.natsMessage || natsMsgHeader_Get(message.natsMessage.get(), name, &value) != NATS_OK)
        return {};
    return value;
}

// Only std::logic_error and its subclasses become text. Anything else passes through and fails the
// test. A call that does not throw gives a text too, so the comparison shows it.
std::string errorText(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::logic_error &e) {
        return e.what();
    }
    return "no exception";
}

// A server, a connected controller and the peer on the other side.
class RequestReply : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use the bus and the
    // peer without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
        peer = std::make_unique<vttest::NatsResponder>(server);
        ASSERT_TRUE(peer->isConnected()) << qPrintable(peer->error());
    }

    // A request from the peer that the controller answers with `answer`;
    // returns what the peer got back.
    vttest::NatsResponder::Response replyThroughController(const std::function<void(const msg::Message &)> &answer,
                                                           int timeoutMs = 3000)
    {
        // The subscription has to exist before the question goes out, or the server would report
        // at once that nobody responds.
        EXPECT_TRUE(peer->listen(kService)) << qPrintable(peer->error());
        // The request blocks until the answer is there, and this thread gives the answer. With a
        // deferred launch the question would only be sent at get(), after nextMessage() had waited
        // in vain.
        auto response = std::async(std::launch::async,
                                   [this, timeoutMs] { return peer->request(kService, "question", timeoutMs); });
        natsMsg *received = peer->nextMessage(3000);
        EXPECT_NE(received, nullptr);
        // EXPECT_NE does not leave the function, so null has to be handled here. The message is
        // handed over as owned, and therefore nothing here destroys it.
        if (received)
            answer(msg::Message::fromNatsMessage(received, msg::Message::Ownership::Owned));
        return response.get();
    }

    // Members are destroyed in reverse order: the peer and the bus go while the server is still
    // there, and the log capture outlives both.
    vttest::NatsServer server;
    vttest::LogCapture log;
    Bus bus;
    std::unique_ptr<vttest::NatsResponder> peer;
};

TEST_F(RequestReply, RequestCarriesItsHeadersAndReturnsTheReply)
{
    ASSERT_TRUE(peer->serve(kService, [](const Request &request) {
        return Answer{true, "re: " + request.data, {{"Answered", "yes"}}};
    }));
    const msg::Message reply =
        bus.controller->request(msg::Message(kService, "ping"), kRequestTimeoutMs, {{"X-One", "1"}, {"X-Two", "two"}});
    EXPECT_EQ(reply.data, QByteArray("re: ping"));
    EXPECT_EQ(header(reply, "Answered"), "yes");
    EXPECT_EQ(bus.handler->decryptedReplyCount(), 1);

    const QList<Request> served = peer->served();
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served.first().data, QByteArray("ping"));
    // The whole map is compared, so a header added by mistake fails as well. The handler's own
    // header says "1" because this is the first message it prepared.
    EXPECT_EQ(served.first().headers,
              (vttest::NatsResponder::HeaderMap{{"X-One", "1"}, {"X-Two", "two"}, {prepared, "1"}}));
}

// An attempt that times out is followed by one more, never by two, and each is prepared anew. The
// first case starts at a count of 0 and must show the numbers 1 and 2, the second starts at 2 and
// must show 3 and 4.
TEST_F(RequestReply, ATimedOutRequestIsSentOnceMoreFreshlyPrepared)
{
    struct Case
    {
        const char *name;
        int unanswered; // requests the peer leaves without answer before it answers
        bool answered;
    };
    for (const Case &c : {Case{"second attempt answered", 1, true}, Case{"both attempts time out", 2, false}}) {
        SCOPED_TRACE(c.name);
        vttest::NatsResponder responder(server);
        // A subject for each case, "vttest.service.1" and "vttest.service.2", keeps the requests
        // of one case out of the other's record.
        const QByteArray subject = kService + '.' + QByteArray::number(c.unanswered);
        std::atomic<int> seen{0};
        ASSERT_TRUE(responder.serve(subject, [&](const Request &) {
            // The count includes the current request. With one unanswered, the first gives 1 > 1
            // and stays silent, the second 2 > 1 and is answered; with two, neither is answered.
            return Answer{++seen > c.unanswered, "late answer", {}};
        }));
        const int preparedBefore = bus.handler->preparedCount();
        std::string error;
        msg::Message reply;
        try {
            reply = bus.controller->request(msg::Message(subject, "ping"), kShortTimeoutMs, {});
        } catch (const std::logic_error &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.answered ? "" : natsStatus_GetText(NATS_TIMEOUT));
        EXPECT_EQ(reply.data, c.answered ? QByteArray("late answer") : QByteArray());
        EXPECT_EQ(bus.handler->preparedCount(), preparedBefore + 2);
        // The result is not checked here: if a request is still missing after the wait, the
        // comparison of the preparations below fails.
        vttest::waitUntil([&] { return responder.served().size() == 2; }, 1000);
        QList<std::string> preparations;
        for (const Request &request : responder.served())
            preparations.append(request.headers.at(prepared));
        EXPECT_EQ(preparations,
                  (QList<std::string>{std::to_string(preparedBefore + 1), std::to_string(preparedBefore + 2)}));
        EXPECT_TRUE(bus.controller->isConnected());
    }
}

TEST_F(RequestReply, ATimeOutOnAStaleConnectionIsNotRetried)
{
    // The frozen server neither answers nor acknowledges the stale check's
    // flush, so the connection goes before a second attempt could be made.
    ASSERT_TRUE(server.pause());
    EXPECT_EQ(errorText([&] { bus.controller->request(msg::Message(kService, "ping"), kShortTimeoutMs, {}); }),
              natsStatus_GetText(NATS_TIMEOUT));
    // A second attempt would have raised this to 2.
    EXPECT_EQ(bus.handler->preparedCount(), 1);
    EXPECT_FALSE(bus.controller->isConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("[checkStaleConnection] NATS detected a stale connection")));
    // The server has to run again before the controller can reconnect, which it does without being
    // told to.
    server.resume();
    EXPECT_TRUE(vttest::processEventsUntil([&] { return bus.controller->isConnected(); }, 5000 + kConnectWaitMs));
}

TEST_F(RequestReply, RequestFailures)
{
    Bus unconnected;
    Bus withoutHandler;
    withoutHandler.controller->setClientMessageSecurityHandler(nullptr);
    const msg::Message request(kService, "ping");
    // This bus is not connected either, yet the error names the handler: the handler is checked
    // before the connection.
    EXPECT_EQ(errorText([&] { withoutHandler.controller->request(request, kShortTimeoutMs, {}); }),
              "No message security handler set");
    EXPECT_EQ(errorText([&] { unconnected.controller->request(request, kShortTimeoutMs, {}); }),
              "Nats is not connected.");
    // Nobody serves the subject: the server says so at once.
    EXPECT_EQ(errorText([&] { bus.controller->request(request, kRequestTimeoutMs, {}); }),
              natsStatus_GetText(NATS_NO_RESPONDERS));
    // Nobody serves the subject here either, so this status and not "no responders" shows that the
    // empty name was refused before anything was sent.
    EXPECT_EQ(errorText([&] {
                  bus.controller->request(request, kRequestTimeoutMs, {{"", "empty name"}});
              }),
              natsStatus_GetText(NATS_INVALID_ARG));
}

TEST_F(RequestReply, RepliesCarryTheirHeadersAndServiceErrors)
{
    using Headers = vttest::NatsResponder::HeaderMap;
    // Stays "1" in all four cases on the same bus, unlike the header of a prepared request, which
    // counts up.
    const char *reply = vttest::FakeMessageSecurityHandler::kReplyHeader;
    struct Case
    {
        const char *name;
        std::function<void(msg::nats::MessagingController &, const msg::Message &)> answer;
        Headers expected;
    };
    const Case cases[] = {
        {"plain reply with headers",
         [](auto &c, const msg::Message &m) {
             c.reply(m, "answer", {{"X-A", "1"}});
         },
         {{"X-A", "1"}, {reply, "1"}}},
        {"service error",
         [](auto &c, const msg::Message &m) { c.replyWithServiceError(m, 400, "bad request", "answer", {}); },
         {{"Nats-Service-Error-Code", "400"}, {"Nats-Service-Error", "bad request"}, {reply, "1"}}},
        {"the caller's code wins",
         [](auto &c, const msg::Message &m) {
             // The code given in the headers replaces the 400 of the argument, while the
             // description is still filled in from the call.
             c.replyWithServiceError(m, 400, "bad request", "answer", {{"Nats-Service-Error-Code", "499"}});
         },
         {{"Nats-Service-Error-Code", "499"}, {"Nats-Service-Error", "bad request"}, {reply, "1"}}},
        {"the caller's description wins",
         [](auto &c, const msg::Message &m) {
             c.replyWithServiceError(m, 500, "internal", "answer", {{"Nats-Service-Error", "mine"}});
         },
         {{"Nats-Service-Error-Code", "500"}, {"Nats-Service-Error", "mine"}, {reply, "1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto response = replyThroughController([&](const msg::Message &m) { c.answer(*bus.controller, m); });
        // A service error is an ordinary reply for NATS: the status is OK, the body arrives, and
        // only the headers tell of the error.
        EXPECT_EQ(response.status, NATS_OK);
        EXPECT_EQ(response.data, QByteArray("answer"));
        EXPECT_EQ(response.headers, c.expected);
    }
}

TEST_F(RequestReply, AReplyThatCannotBeSentBecomesANoResponderStatus)
{
    std::string error;
    const auto response = replyThroughController([&](const msg::Message &m) {
        error = errorText([&] { bus.controller->reply(m, QByteArray(kOversizedPayload, 'x'), {}); });
    });
    // The call does two things: it throws to the caller and sends a substitute, so that the
    // requester need not wait for its time limit.
    EXPECT_EQ(error, std::string(natsStatus_GetText(NATS_MAX_PAYLOAD)) + ": sending a fake 'no responder' reply.");
    // The requester's library reads the empty "Status: 503" message as such.
    EXPECT_EQ(response.status, NATS_NO_RESPONDERS);
    EXPECT_TRUE(bus.controller->isConnected());
}

TEST_F(RequestReply, ReplyFailures)
{
    const msg::Message noReplySubject(kService, "data");
    EXPECT_EQ(errorText([&] { bus.controller->reply(noReplySubject, "answer", {}); }),
              "Nats::Message::reply: No reply subject found");

    Bus unconnected;
    // The message still lacks a reply subject, but the connection is checked first and gives the
    // error.
    EXPECT_EQ(errorText([&] { unconnected.controller->reply(noReplySubject, "answer", {}); }),
              "Nats::Message::reply: No NATS connection");

    // A real request has a reply subject and this bus is connected, so only the handler is
    // lacking.
    bus.controller->setClientMessageSecurityHandler(nullptr);
    const auto response = replyThroughController(
        [&](const msg::Message &m) {
            EXPECT_EQ(errorText([&] { bus.controller->reply(m, "answer", {}); }), "No message security handler set");
        },
        int(kShortTimeoutMs));
    // No substitute goes out in this case, unlike for the oversized reply, so the requester waits
    // its full 300 ms.
    EXPECT_EQ(response.status, NATS_TIMEOUT);
}

// Records the publisher's pauses instead of sleeping through them.
class RecordingSleeper : public VT::SystemActions
{
public:
    void sleepMs(int milliseconds) override { sleeps.append(milliseconds); }
    int reboot() override { return -1; }
    QList<int> sleeps;
};

TEST_F(RequestReply, PublishDeliversOrGivesUpAfterThreeAttempts)
{
    RecordingSleeper sleeper;
    // Declared after the sleeper and so destroyed before it.
    VT::SystemActions::Override noSleep(sleeper);
    // The first arg() fills %1, the lowest marker, and leaves %2 for the number of retries:
    // failure.arg(2) ends in "(retries left 2), connection state 2".
    const QString failure = QStringLiteral("[publish] Error publishing to NATS subject vttest.published: %1 "
                                           "(retries left %2), connection state 2")
                                .arg(QString::fromUtf8(natsStatus_GetText(NATS_MAX_PAYLOAD)));

    ASSERT_TRUE(peer->listen("vttest.published"));
    bus.controller->publish(msg::Message("vttest.published", "news"));
    natsMsg *received = peer->nextMessage(3000);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(QByteArray(natsMsg_GetData(received), natsMsg_GetDataLength(received)), QByteArray("news"));
    // The native message is the test's own to destroy; the comparison above has already copied its
    // data.
    natsMsg_Destroy(received);
    EXPECT_TRUE(sleeper.sleeps.isEmpty());

    // Too large for the server: three attempts 3000 ms apart, then the
    // message is given up, and nothing is thrown.
    bus.controller->publish(msg::Message("vttest.published", QByteArray(kOversizedPayload, 'x')));
    // Three attempts have two pauses between them and none after the last.
    EXPECT_EQ(sleeper.sleeps, (QList<int>{3000, 3000}));
    EXPECT_EQ(log.messages(QStringLiteral("INFO")).filter(QStringLiteral("Error publishing")),
              (QStringList{failure.arg(2), failure.arg(1)}));
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).filter(QStringLiteral("Error publishing")),
              QStringList{failure.arg(0)});

    Bus unconnected;
    unconnected.controller->publish(msg::Message("vttest.published", "news"));
    EXPECT_TRUE(log.messages(QStringLiteral("FATAL"))
                    .contains(QStringLiteral("MessagingController::publish: NATS is not connected")));
    // Still the two pauses from above: without a connection publish() logs and returns without
    // waiting for a retry.
    EXPECT_EQ(sleeper.sleeps.size(), 2);
}

} // namespace
