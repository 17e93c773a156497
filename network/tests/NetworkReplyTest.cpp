/*
 * Checks the parts around an exchange's outcome without any server: the reply record, the
 * Retry-After parsing, the wrapper for byte bodies, the retry rule and the blocking wait for a
 * signal. The first groups are mostly tables of input and expected result. The wait tests end
 * waitForResult in three ways: by a signal from another thread, by a deadline and by a termination
 * flag.
 */
#include "network/NetworkReply.h"
#include "network/NetworkReplyWrapper.h"
#include "network/SharedHttpData.h"
#include "network/WaitForResult.h"

#include <QBuffer>
#include <QNetworkReply>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

TEST(NetworkReplyTest, DefaultRecordReadsAsSuccessWithNoData)
{
    const NetworkReply reply;
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.networkError, 0);
    EXPECT_EQ(reply.elapsedMs, -1);
    EXPECT_EQ(reply.retryCount, 0);
    EXPECT_TRUE(reply.peerCertificate.isNull());
    EXPECT_TRUE(reply.errorMessage().isEmpty());
}

TEST(NetworkReplyTest, ErrorMessageJoinsTextAndDetail)
{
    struct Case
    {
        const char *error;
        const char *detail;
        // The separator depends on the detail alone: an empty text with detail "D" still gives ":
        // D", while an empty detail adds nothing to "E".
        const char *expected;
    } cases[] = {{"E", "", "E"}, {"E", "D", "E: D"}, {"", "D", ": D"}, {"", "", ""}};
    for (const Case &c : cases) {
        NetworkReply reply;
        reply.errorString = QString::fromUtf8(c.error);
        reply.errorDetail = QString::fromUtf8(c.detail);
        EXPECT_EQ(reply.errorMessage(), QString::fromUtf8(c.expected)) << c.error << "/" << c.detail;
    }
}

TEST(NetworkReplyTest, RawHeaderIgnoresCaseAndTakesTheFirst)
{
    NetworkReply reply;
    reply.rawHeaders = {{"Content-Range", "bytes 0-9/10"}, {"X-Twice", "first"}, {"x-twice", "second"}};
    EXPECT_EQ(reply.rawHeader("content-range"), QByteArray("bytes 0-9/10"));
    EXPECT_EQ(reply.rawHeader("X-TWICE"), QByteArray("first"));
    EXPECT_TRUE(reply.rawHeader("Absent").isEmpty());
}

TEST(NetworkReplyTest, RetryAfterIsBoundedWithDefaults)
{
    // Numbers from 1 to 600 pass through. Those outside give 600, so 0 and -5 lead to the longest
    // pause and not to an immediate retry. A date or a missing header gives 60.
    struct Case
    {
        const char *value; // null: no header
        int expected;
    } cases[] = {{"120", 120},
                 {"600", 600},
                 {"1", 1},
                 {"601", 600},
                 {"0", 600},
                 {"-5", 600},
                 {"Wed, 21 Oct 2026 07:28:00 GMT", 60},
                 {nullptr, 60}};
    for (const Case &c : cases) {
        NetworkReply reply;
        if (c.value)
            reply.rawHeaders = {{"Retry-After", c.value}};
        EXPECT_EQ(parseRetryAfter(reply), c.expected) << (c.value ? c.value : "(none)");
    }
}

TEST(NetworkReplyTest, CopySharesTheSinkAndMoveTakesIt)
{
    NetworkReply reply;
    reply.sink = std::make_shared<QBuffer>();
    reply.errorString = QStringLiteral("e");
    reply.rawHeaders = {{"A", "1"}};
    const NetworkReply copy(reply);
    EXPECT_EQ(copy.sink, reply.sink);
    EXPECT_EQ(copy.rawHeaders, reply.rawHeaders);

    // The copy above keeps its share of the sink, so it serves as the reference after reply, and
    // later moved, have given theirs up.
    NetworkReply moved(std::move(reply));
    EXPECT_EQ(moved.sink, copy.sink);
    EXPECT_EQ(moved.errorString, QStringLiteral("e"));
    EXPECT_FALSE(reply.sink); // NOLINT(bugprone-use-after-move): the contract of the move
    EXPECT_TRUE(reply.rawHeaders.isEmpty());
    EXPECT_TRUE(reply.errorString.isEmpty());

    NetworkReply assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.sink, copy.sink);
    EXPECT_FALSE(moved.sink); // NOLINT(bugprone-use-after-move)
}

TEST(SharedHttpDataTest, ByteBodiesBecomeReadOnlyBuffers)
{
    // An empty body yields no device at all instead of an empty buffer, but the content type is
    // kept.
    const SharedHttpData empty(QByteArray(), QByteArray("text/plain"));
    EXPECT_FALSE(empty.device());
    EXPECT_EQ(empty.contentType(), QByteArray("text/plain"));

    const SharedHttpData body(QByteArray("payload"), QByteArray());
    ASSERT_TRUE(body.device());
    EXPECT_TRUE(body.device()->isReadable());
    EXPECT_FALSE(body.device()->isWritable());
    EXPECT_EQ(body.device()->readAll(), QByteArray("payload"));
    const SharedHttpData copy(body);
    EXPECT_EQ(copy.device(), body.device());
    // The copy shares the device and with it the read position. The readAll() above left that at
    // the end, so without the seek this second read would return nothing.
    ASSERT_TRUE(copy.device()->seek(0));
    EXPECT_EQ(copy.device()->readAll(), QByteArray("payload"));
}

TEST(RetryRuleTest, OnlyTransientNetworkErrorsAreRetried)
{
    // Failures to reach the server or keep the connection are retried. A caller's cancel, redirect
    // errors and errors that stand for an HTTP answer, such as ContentNotFoundError, are final,
    // and so is a refused proxy connection.
    const std::pair<int, bool> cases[] = {
        {QNetworkReply::NoError, false},
        {QNetworkReply::ConnectionRefusedError, true},
        {QNetworkReply::RemoteHostClosedError, true},
        {QNetworkReply::HostNotFoundError, true},
        {QNetworkReply::TimeoutError, true},
        {QNetworkReply::OperationCanceledError, false},
        {QNetworkReply::SslHandshakeFailedError, true},
        {QNetworkReply::TemporaryNetworkFailureError, true},
        {QNetworkReply::NetworkSessionFailedError, true},
        {QNetworkReply::BackgroundRequestNotAllowedError, true},
        {QNetworkReply::TooManyRedirectsError, false},
        {QNetworkReply::InsecureRedirectError, false},
        {QNetworkReply::UnknownNetworkError, false},
        {QNetworkReply::ProxyConnectionRefusedError, false},
        {QNetworkReply::ContentNotFoundError, false},
        {QNetworkReply::ServiceUnavailableError, false},
    };
    for (const auto &[code, retryable] : cases)
        EXPECT_EQ(isRetryableNetworkError(code), retryable) << code;
}

namespace {
// Q_OBJECT in a source file needs the generated NetworkReplyTest.moc, which is why it is included
// at the end.
class Emitter : public QObject
{
    Q_OBJECT
signals:
    void done(int value, QString text);
};
} // namespace

TEST(WaitForResultTest, ReturnsTheArgumentsOfAnEmissionOnAnotherThread)
{
    Emitter emitter;
    std::thread other;
    // The thread may emit before the start function has even returned, and the arguments must
    // still arrive. There is no deadline and the termination check stays false, so the signal
    // alone can end this wait.
    const auto result = waitForResult(
        &emitter, [&] { other = std::thread([&] { emit emitter.done(7, QStringLiteral("seven")); }); }, &Emitter::done,
        std::nullopt, [] { return false; });
    // Joined before the thread object and the emitter go out of scope: the emission may still be
    // returning, and destroying a joinable std::thread ends the process.
    other.join();
    EXPECT_EQ(std::get<0>(result), 7);
    EXPECT_EQ(std::get<1>(result), QStringLiteral("seven"));
}

TEST(WaitForResultTest, DeadlineRunsItsActionAndThrowsTimeoutError)
{
    Emitter emitter;
    int actions = 0;
    // The action emits the very signal being waited for. The call must throw TimeoutError all the
    // same instead of returning those arguments, and it must run the action once.
    WaitDeadline deadline{1, [&] {
                              ++actions;
                              emit emitter.done(1, QString());
                          }};
    EXPECT_THROW(waitForResult(&emitter, [] {}, &Emitter::done, deadline, {}), TimeoutError);
    EXPECT_EQ(actions, 1);
}

TEST(WaitForResultTest, TerminationEndsTheWaitWithTheShutdownText)
{
    Emitter emitter;
    std::atomic<bool> terminate{false};
    std::thread setter([&] {
        QThread::msleep(200);
        terminate = true;
    });
    try {
        // Nothing emits done and no deadline is set, so the flag raised by the other thread is the
        // one way out.
        waitForResult(
            &emitter, [] {}, &Emitter::done, std::nullopt, [&] { return terminate.load(); });
        ADD_FAILURE() << "the wait returned";
    } catch (const TimeoutError &) {
        ADD_FAILURE() << "a termination is no time-out";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), kWaitCancelledForShutdown);
    }
    setter.join();
}

#include "NetworkReplyTest.moc"
