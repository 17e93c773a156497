/*
 * Runs NetworkManager's blocking calls against a scripted HTTPS server and checks the NetworkReply
 * they return: retry count, status, error fields, body and parsed JSON. A typical test scripts a
 * route, sends a request to it, then compares the reply with what the server recorded, so both
 * ends of the exchange are checked. A route given a list of answers uses them in order, which lets
 * a first attempt fail and its retry succeed. Downloads also pass a file sink holding some bytes
 * and standing at a given position, and the file is read back afterwards.
 */
#include "network/NetworkReplyWrapper.h"
#include "network/tests/HttpTestFixture.h"

#include <QFile>
#include <QNetworkReply>
#include <QTcpServer>

using vttest::ScriptedResponse;
using vttest::StandinHttpsServer;

namespace {

// Callers split these bytes at the resume point: with the default size, left(100) is what the sink
// already holds and mid(100) is the 900 bytes still to come.
QByteArray resource(qint64 size = 1000)
{
    return StandinHttpsServer::patternBytes(0, size);
}

// Reads the sink back through a second handle, so its own position is left alone. The sink must be
// a QFile, as the cast is unchecked. A file that can't be opened gives an empty array, just like
// an empty file.
QByteArray contentOf(const std::shared_ptr<QIODevice> &sink)
{
    auto *file = static_cast<QFile *>(sink.get());
    // The second handle sees only what has reached the file, so bytes still in the sink's write
    // buffer must go out first.
    file->flush();
    QFile reader(file->fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

// With honourRange set, the same answer serves both a request with "Range", which gets the part
// asked for, and one without it, which gets the whole body.
ScriptedResponse rangeServing(const QByteArray &body)
{
    ScriptedResponse response;
    response.body = body;
    response.honourRange = true;
    return response;
}

} // namespace

TEST_F(HttpTest, RefusedConnectionIsTriedFourTimesASecondApart)
{
    quint16 closedPort = 0;
    {
        // Listening on port 0 lets the system pick a free port. The probe closes at the end of
        // this block, so connecting to that port is then refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const NetworkReply reply =
        NetworkManager::blockingGet(requestTo(QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(closedPort))));
    // retryCount leaves out the first attempt: four tries are three retries.
    EXPECT_EQ(reply.retryCount, 3);
    EXPECT_EQ(reply.networkError, int(QNetworkReply::ConnectionRefusedError));
    // No HTTP answer arrived, so there is no status to report.
    EXPECT_EQ(reply.statusCode, -1);
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_GE(reply.elapsedMs, 3000); // three pauses of a second
}

TEST_F(HttpTest, TransientFailuresAreRetriedUntilSuccess)
{
    // The server hangs up on the first two connections before TLS starts.
    m_server->dropConnections(2);
    m_server->setRoute("/flaky", ScriptedResponse::text(200, "third time"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/flaky")));
    EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.body, QByteArray("third time"));
    EXPECT_EQ(reply.retryCount, 2);
    // The two dropped connections ended before any HTTP request was sent, so the server records
    // only the third attempt although retryCount is 2.
    EXPECT_EQ(m_server->requestsTo("/flaky").size(), 1);
}

TEST_F(HttpTest, HttpErrorStatusIsReportedAtOnce)
{
    // A 503 is a complete HTTP answer and not a broken exchange, so it is returned after one
    // attempt. The Retry-After value is left for the caller to read with parseRetryAfter().
    m_server->setRoute("/busy", ScriptedResponse::text(503, "busy").withHeader("Retry-After", "120"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/busy")));
    EXPECT_EQ(reply.statusCode, 503);
    EXPECT_EQ(reply.networkError, int(QNetworkReply::ServiceUnavailableError));
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_EQ(reply.retryCount, 0);
    EXPECT_EQ(reply.body, QByteArray("busy"));
    EXPECT_EQ(parseRetryAfter(reply), 120);
    EXPECT_EQ(m_server->requestsTo("/busy").size(), 1);
}

TEST_F(HttpTest, StalledExchangeTimesOutAndIsRetried)
{
    ScriptedResponse stalled = ScriptedResponse::text(200, "late");
    // The delay is far longer than the 500 ms transfer timeout set below, so the first attempt can
    // only end by timing out.
    stalled.delayMs = 60000;
    m_server->setRoute("GET", "/stall", {stalled, ScriptedResponse::text(200, "second try")});
    QNetworkRequest request = this->request(QStringLiteral("/stall"));
    request.setTransferTimeout(500);
    const NetworkReply reply = NetworkManager::blockingGet(request);
    EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.body, QByteArray("second try"));
    EXPECT_EQ(reply.retryCount, 1);
    // Unlike a dropped connection, the stalled attempt did deliver its request, so the server has
    // recorded both.
    EXPECT_EQ(m_server->requestsTo("/stall").size(), 2);
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "NetworkReplyWrapper::handleFinished() network error: 'The transfer timed out: no data moved for 500 ms'")));
}

TEST_F(HttpTest, RelativeRedirectKeepsVerbBodyAndHeaders)
{
    // The relative target replaces the last segment of /a/b, giving /a/c with the query q=1.
    // Status 307 requires the verb and body to be kept.
    m_server->setRoute("/a/b", ScriptedResponse::redirect(307, "c?q=1"));
    m_server->setRoute("/a/c", ScriptedResponse::text(200, "moved here"));
    QNetworkRequest request = this->request(QStringLiteral("/a/b"));
    request.setRawHeader("X-Custom", "kept");
    request.setRawHeader("Authorization", "c2VjcmV0");
    const NetworkReply reply = NetworkManager::blockingPost(request, "the body");
    ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.body, QByteArray("moved here"));
    // Following a redirect doesn't count as a retry.
    EXPECT_EQ(reply.retryCount, 0);
    EXPECT_EQ(reply.request.url().path(), QStringLiteral("/a/b")); // the first attempt's request
    const auto moved = m_server->requestsTo("/a/c");
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].method, QByteArray("POST"));
    EXPECT_EQ(moved[0].body, QByteArray("the body"));
    EXPECT_EQ(moved[0].query, QByteArray("q=1"));
    EXPECT_EQ(moved[0].header("X-Custom"), QByteArray("kept"));
    EXPECT_EQ(moved[0].header("Authorization"), QByteArray("c2VjcmV0")); // same host
}

TEST_F(HttpTest, AuthorizationIsNotSentToAnotherHost)
{
    // The target is the same server under the name "localhost". Whether Authorization is passed on
    // therefore depends on the host name in the URL, not on the machine reached.
    m_server->setRoute("/here",
                       ScriptedResponse::redirect(
                           302, m_server->url(QStringLiteral("/there"), QStringLiteral("localhost")).toEncoded()));
    m_server->setRoute("/there", ScriptedResponse::text(200, "other host"));
    QNetworkRequest request = this->request(QStringLiteral("/here"));
    request.setRawHeader("Authorization", "c2VjcmV0");
    const NetworkReply reply = NetworkManager::blockingGet(request);
    ASSERT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    const auto there = m_server->requestsTo("/there");
    ASSERT_EQ(there.size(), 1);
    // The Host header also carries the port, so only the nine letters of the name are compared.
    EXPECT_EQ(there[0].header("Host").left(9), QByteArray("localhost"));
    EXPECT_FALSE(there[0].hasHeader("Authorization"));
    // The first request did carry the header, so its absence above comes from the redirect.
    ASSERT_EQ(m_server->requestsTo("/here").size(), 1);
    EXPECT_TRUE(m_server->requestsTo("/here")[0].hasHeader("Authorization"));
}

TEST_F(HttpTest, RedirectsAreFollowedAtMostTenTimes)
{
    // Routes /r/0 to /r/10 each point to the next number and /r/11 ends the chain. Starting at
    // /r/1 takes ten hops, the most allowed; starting at /r/0 takes eleven.
    for (int i = 0; i < 11; ++i)
        m_server->setRoute("/r/" + QByteArray::number(i),
                           ScriptedResponse::redirect(302, "/r/" + QByteArray::number(i + 1)));
    m_server->setRoute("/r/11", ScriptedResponse::text(200, "end"));

    NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/r/1"))); // ten redirects
    EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
    EXPECT_EQ(reply.body, QByteArray("end"));

    // The first run did reach /r/11, so its requests must be forgotten before the check that the
    // second run doesn't.
    m_server->clearRequests();
    reply = NetworkManager::blockingGet(request(QStringLiteral("/r/0"))); // eleven
    EXPECT_EQ(reply.networkError, int(QNetworkReply::TooManyRedirectsError));
    EXPECT_FALSE(reply.errorString.isEmpty());
    // The reply is that of the last redirect received, the one that was not followed.
    EXPECT_EQ(reply.statusCode, 302);
    EXPECT_TRUE(m_server->requestsTo("/r/11").isEmpty());
}

TEST_F(HttpTest, RedirectFromHttpsToPlainHttpIsRefused)
{
    auto plain = startServer(QStringLiteral("server"), /*tls=*/false);
    plain->setRoute("/plain", ScriptedResponse::text(200, "in the clear"));
    m_server->setRoute("/secure", ScriptedResponse::redirect(301, plain->url(QStringLiteral("/plain")).toEncoded()));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/secure")));
    EXPECT_EQ(reply.networkError, int(QNetworkReply::InsecureRedirectError));
    EXPECT_FALSE(reply.errorString.isEmpty());
    // The refusal comes before anything is sent: the plain server sees no request at all.
    EXPECT_TRUE(plain->requests().isEmpty());
}

TEST_F(HttpTest, RedirectToANonHttpAddressIsRefused)
{
    m_server->setRoute("/local", ScriptedResponse::redirect(302, "file:///etc/hostname"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/local")));
    // The exact error code is left open. What matters is that the call fails and that no file
    // content turns up in the body.
    EXPECT_NE(reply.networkError, 0);
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_TRUE(reply.body.isEmpty());
}

// A sink holding the first 100 bytes of the resource asks for the rest.
struct ResumeCase
{
    const char *name;
    // Sent as the "Range" header: open ("bytes=100-") or closed ("bytes=100-199"), which decides
    // what happens when the server ignores it.
    const char *range;
    ScriptedResponse response;
    bool succeeds;
    // The whole resource after a success. After a failure it is the original 100 bytes, so a
    // rejected reply must leave the file untouched.
    QByteArray expectedFile;
    const char *logLine; // expected in the log, null for none
};

TEST_F(HttpTest, ResumedDownloadsOnlyContinueWhereTheSinkStops)
{
    const QByteArray whole = resource();
    // Claims to be partial but starts at 0. Written at position 100, it would repeat the first 100
    // bytes and shift the rest.
    ScriptedResponse fromZero;
    fromZero.status = 206;
    fromZero.body = whole;
    fromZero.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-999/1000")));
    // The body holds the right bytes, yet without Content-Range the client can't tell where they
    // belong, so the reply must still be rejected.
    ScriptedResponse noContentRange;
    noContentRange.status = 206;
    noContentRange.body = whole.mid(100);
    ScriptedResponse full;
    full.body = whole;

    // The last two rows get the same full answer. For an open range the whole body is a valid
    // result once the file restarts at 0; for a closed range the caller wanted 100 bytes, and the
    // whole resource can't stand in for them.
    const ResumeCase cases[] = {
        {"206 continuing at 100", "bytes=100-", rangeServing(whole), true, whole, nullptr},
        {"206 starting at 0", "bytes=100-", fromZero, false, whole.left(100),
         "FATAL|CLIENT|NetworkReplyWrapper: asked for 'bytes=100-' but the reply carries 'bytes 0-999/1000', aborting"},
        {"206 without Content-Range", "bytes=100-", noContentRange, false, whole.left(100),
         "FATAL|CLIENT|NetworkReplyWrapper: 206 for 'bytes=100-' without a usable Content-Range '', aborting"},
        {"200 for an open range restarts the file", "bytes=100-", full, true, whole,
         "WARN|CLIENT|NetworkReplyWrapper: server ignored 'bytes=100-', restarting the download at 0"},
        {"200 for a closed range", "bytes=100-199", full, false, whole.left(100),
         "FATAL|CLIENT|NetworkReplyWrapper: server ignored 'bytes=100-199' and sent the whole resource, aborting"},
    };
    int index = 0;
    for (const ResumeCase &c : cases) {
        const QByteArray path = "/resume/" + QByteArray::number(index++);
        m_server->setRoute(path, c.response);
        // "/resume/0" becomes the file name "resume_0", so each case has its own file. The sink
        // starts with 100 bytes and stands at their end, matching the start of the range.
        auto sink = fileSink(m_dir.filePath(QString::fromLatin1(path.mid(1).replace('/', '_'))), whole.left(100), 100);
        ASSERT_TRUE(sink);
        QNetworkRequest request = this->request(QString::fromLatin1(path));
        request.setRawHeader("Range", c.range);
        const NetworkReply reply = NetworkManager::blockingGet(request, sink);
        EXPECT_EQ(reply.errorString.isEmpty(), c.succeeds) << c.name << ": " << qPrintable(reply.errorMessage());
        if (!c.succeeds) {
            EXPECT_EQ(reply.networkError, int(QNetworkReply::OperationCanceledError)) << c.name;
        }
        // With a sink, nothing is put in reply.body, neither for a finished download nor for an
        // aborted one.
        EXPECT_TRUE(reply.body.isEmpty()) << c.name;
        EXPECT_EQ(contentOf(sink), c.expectedFile) << c.name;
        // A range mismatch is final and not transient, so it is not tried again.
        EXPECT_EQ(reply.retryCount, 0) << c.name;
        if (c.logLine) {
            EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine))) << c.name;
        }
    }
}

// A resume cut off mid-body is retried from the sink's origin: with its
// "Range" when the server honoured it, without it once the server ignored it
// and the file was restarted.
TEST_F(HttpTest, InterruptedDownloadIsRetriedFromTheSinksOrigin)
{
    const QByteArray whole = resource();
    ScriptedResponse cutResume = rangeServing(whole);
    // The resumed part would be 900 bytes but ends after 300, so those 300 must be dropped again
    // before the retry starts at 100.
    cutResume.cutAfterBytes = 300;
    ScriptedResponse cutWhole;
    cutWhole.body = whole;
    // Here the ignored range has already restarted the file at 0. A retry with "Range" would then
    // leave a gap at the start, so the header must go.
    cutWhole.cutAfterBytes = 400;
    const struct
    {
        const char *path;
        ScriptedResponse firstAnswer;
        QByteArray retriedRange; // empty: sent without "Range"
    } cases[] = {{"/cut", cutResume, "bytes=100-"}, {"/ignored", cutWhole, QByteArray()}};
    for (const auto &c : cases) {
        // The second answer honours ranges, so it sends 900 bytes to the first case and all 1000
        // to the second. Both must end with the same file.
        m_server->setRoute("GET", c.path, {c.firstAnswer, rangeServing(whole)});
        auto sink = fileSink(m_dir.filePath(QString::fromLatin1(c.path + 1)), whole.left(100), 100);
        QNetworkRequest request = this->request(QString::fromLatin1(c.path));
        request.setRawHeader("Range", "bytes=100-");
        const NetworkReply reply = NetworkManager::blockingGet(request, sink);
        EXPECT_TRUE(reply.errorString.isEmpty()) << c.path << ": " << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.retryCount, 1) << c.path;
        // Exact equality also shows that the bytes of the failed attempt were removed: leftovers
        // would make the file longer or shift its content.
        EXPECT_EQ(contentOf(sink), whole) << c.path;
        const auto recorded = m_server->requestsTo(c.path);
        ASSERT_EQ(recorded.size(), 2) << c.path;
        EXPECT_EQ(recorded[1].header("Range"), c.retriedRange) << c.path;
        EXPECT_EQ(recorded[1].hasHeader("Range"), !c.retriedRange.isEmpty()) << c.path;
    }
}

TEST_F(HttpTest, SinkWithForeignDataPastItsPositionIsNotRetried)
{
    const QByteArray whole = resource();
    ScriptedResponse cut = rangeServing(whole);
    cut.cutAfterBytes = 10;
    m_server->setRoute("GET", "/foreign", {cut, rangeServing(whole)});
    // The file has 80 bytes but the sink stands at 50, so 30 bytes past the position belong to the
    // caller. Going back to 50 for a retry would mean cutting them off.
    auto sink = fileSink(m_dir.filePath(QStringLiteral("foreign")), QByteArray(80, 'z'), 50);
    QNetworkRequest request = this->request(QStringLiteral("/foreign"));
    request.setRawHeader("Range", "bytes=50-");
    const NetworkReply reply = NetworkManager::blockingGet(request, sink);
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_EQ(reply.errorDetail, QStringLiteral("the sink could not be restored after a failed attempt"));
    EXPECT_EQ(reply.retryCount, 0);
    EXPECT_EQ(m_server->requestsTo("/foreign").size(), 1);
    // Only the size is compared, because the failed attempt may have written its 10 bytes over
    // those from 50 on.
    EXPECT_EQ(contentOf(sink).size(), 80); // nothing of the caller's cut away
    EXPECT_TRUE(
        logText().contains(QStringLiteral("NetworkReplyWrapper: sink holds data past 50 that is not ours to drop")));
}

TEST_F(HttpTest, ErrorBodyOfADownloadStaysOutOfTheSink)
{
    // Small, and larger than what the engine lets the toolkit hold for a sink.
    const QByteArray bodies[] = {"no such file",
                                 QByteArray(2 * NetworkPrivate::NetworkReplyWrapper::kSinkReadBufferBytes, 'e')};
    int index = 0;
    for (const QByteArray &body : bodies) {
        const QByteArray path = "/missing/" + QByteArray::number(index++);
        m_server->setRoute(path, ScriptedResponse::text(404, body));
        auto sink = fileSink(m_dir.filePath(QString::fromLatin1(path.mid(1).replace('/', '_'))), QByteArray(), 0);
        const NetworkReply reply = NetworkManager::blockingGet(request(QString::fromLatin1(path)), sink);
        EXPECT_EQ(reply.statusCode, 404) << path.constData();
        EXPECT_EQ(reply.retryCount, 0) << path.constData();
        // Comparing inside EXPECT_TRUE makes a failure print the size instead of the whole large
        // body.
        EXPECT_TRUE(reply.body == body) << path.constData() << ": " << reply.body.size() << " bytes";
        EXPECT_TRUE(contentOf(sink).isEmpty()) << path.constData();
    }
}

TEST_F(HttpTest, JsonIsRecognisedByItsContentType)
{
    // A "+json" suffix and text/javascript count as JSON, and parameters after the semicolon don't
    // matter. The match is case-sensitive, so the upper-case type is left unparsed.
    const std::pair<const char *, bool> cases[] = {
        {"application/json; charset=utf-8", true},
        {"application/vnd.vantrell.api.v2+json", true},
        {"text/javascript; charset=utf-8", true},
        {"APPLICATION/JSON", false},
        {"text/plain", false},
    };
    int index = 0;
    for (const auto &[type, parsed] : cases) {
        const QByteArray path = "/json/" + QByteArray::number(index++);
        m_server->setRoute(path, ScriptedResponse::json(200, "{\"key\":[1,2]}", type));
        const NetworkReply reply = NetworkManager::blockingGet(request(QString::fromLatin1(path)));
        ASSERT_TRUE(reply.errorString.isEmpty()) << type;
        EXPECT_EQ(reply.json.isValid(), parsed) << type;
        if (parsed) {
            EXPECT_EQ(reply.json.toMap().value(QStringLiteral("key")).toList().size(), 2) << type;
        }
        // The raw body is kept whether or not it was parsed.
        EXPECT_EQ(reply.body, QByteArray("{\"key\":[1,2]}")) << type;
    }

    // A body that goes to a sink is not parsed, even with a JSON content type.
    m_server->setRoute("/json/sink", ScriptedResponse::json(200, "{\"key\":1}"));
    auto sink = fileSink(m_dir.filePath(QStringLiteral("json")), QByteArray(), 0);
    const NetworkReply intoSink = NetworkManager::blockingGet(request(QStringLiteral("/json/sink")), sink);
    EXPECT_TRUE(intoSink.errorString.isEmpty());
    EXPECT_FALSE(intoSink.json.isValid());
    EXPECT_EQ(contentOf(sink), QByteArray("{\"key\":1}"));
}

TEST_F(HttpTest, ServerExplanationOfAFailureBecomesTheDetail)
{
    // The rows fix which key wins: "description" before "detail", and "detail" before "message",
    // whatever their order in the text. An empty string or a nested object is passed over for the
    // next key, a number is turned into text ("7"), and JSON that isn't an object gives no detail.
    const std::pair<const char *, const char *> cases[] = {
        {"{\"detail\":\"D\",\"message\":\"M\"}", "D"},
        {"{\"message\":\"M\",\"detail\":\"D\",\"description\":\"X\"}", "X"},
        {"{\"detail\":\"\",\"error_message\":\"E\"}", "E"},
        {"{\"detail\":{\"nested\":1},\"message\":7}", "7"},
        {"[\"not an object\"]", ""},
    };
    int index = 0;
    for (const auto &[body, detail] : cases) {
        const QByteArray path = "/fail/" + QByteArray::number(index++);
        m_server->setRoute(path, ScriptedResponse::json(400, body));
        const NetworkReply reply = NetworkManager::blockingGet(request(QString::fromLatin1(path)));
        EXPECT_EQ(reply.statusCode, 400);
        EXPECT_EQ(reply.errorDetail, QString::fromLatin1(detail)) << body;
        if (*detail) {
            EXPECT_EQ(reply.errorMessage(), reply.errorString + QStringLiteral(": ") + QString::fromLatin1(detail));
        }
    }
    // The same key in a successful reply is ordinary data and must not become an error detail.
    m_server->setRoute("/fine", ScriptedResponse::json(200, "{\"detail\":\"D\"}"));
    const NetworkReply fine = NetworkManager::blockingGet(request(QStringLiteral("/fine")));
    EXPECT_TRUE(fine.errorString.isEmpty());
    EXPECT_TRUE(fine.errorDetail.isEmpty());
}
