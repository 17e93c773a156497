// The engine against a real web server: Debian's nginx with a configuration
// of the test's own, over TLS (the test CA) and plain HTTP.

#include "network/NetworkReplyWrapper.h"
#include "network/tests/HttpTestFixture.h"
#include "testing/NginxServer.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>

#include <future>
#include <optional>

using vttest::NginxServer;
using vttest::StandinHttpsServer;

namespace {

// Two fills of what the engine lets the toolkit hold, and not a round size.
constexpr qint64 kBodyBytes = 2 * NetworkPrivate::NetworkReplyWrapper::kSinkReadBufferBytes + 12345;
constexpr qint64 kResumeFrom = 100000;
constexpr int kKeepaliveSec = 60; // longer than any exchange here may take
constexpr int kWaitMs = 30000;

// add_header lines for `count` fields.
QByteArray headerFields(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "add_header X-Field-" + QByteArray::number(i) + " v" + QByteArray::number(i) + ";\n";
    return lines;
}

QByteArray locations()
{
    QByteArray conf;
    // The same files, slow enough that a test can cut the connection
    // mid-body, and read into nginx's buffers instead of sent from the file.
    conf += "location /slow/ { limit_rate 4m; rewrite ^/slow(/.*)$ $1 break; }\n";
    conf += "location /buffered/ { sendfile off; rewrite ^/buffered(/.*)$ $1 break; }\n";
    // 64 KiB of body (more than a file sink buffers), then silence.
    conf += "location /stall { echo_duplicate 4096 '0123456789abcdef'; echo_flush; echo_sleep 60; echo late; }\n";
    conf += "location /fields/80 { " + headerFields(80) + " return 200 fine; }\n";
    conf += "location /fields/120 { " + headerFields(120) + " return 200 unseen; }\n";
    // Fields of 64000 and 128000 bytes, built from a 4000-byte value (a
    // configuration token has to stay under 4 KiB).
    const QByteArray piece = "set $a '" + QByteArray(4000, 'v') + "'; set $b $a$a$a$a$a$a$a$a; set $c $b$b; ";
    conf += "location /field/64000 { " + piece + "add_header X-Big $c; return 200 fine; }\n";
    conf += "location /field/128000 { " + piece + "set $d $c$c; add_header X-Big $d; return 200 unseen; }\n";
    return conf;
}

QByteArray fileContent(const QString &path)
{
    return vttest::readFile(path);
}

class NginxEngineTest : public HttpTest
{
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        if (HasFatalFailure())
            return;
        NginxServer::Options options;
        options.certificatePath = m_pki->certPath(QStringLiteral("server"));
        options.keyPath = m_pki->keyPath(QStringLiteral("server"));
        options.keepaliveTimeoutSec = kKeepaliveSec;
        options.locations = locations();
        m_nginx = std::make_unique<NginxServer>(m_dir.filePath(QStringLiteral("nginx")), options);
        m_body = StandinHttpsServer::patternBytes(0, kBodyBytes);
        ASSERT_TRUE(vttest::writeFile(m_nginx->documentRoot() + QStringLiteral("/body.bin"), m_body));
        ASSERT_TRUE(m_nginx->start()) << qPrintable(m_nginx->errorString());
    }

    void TearDown() override
    {
        m_nginx.reset();
        HttpTest::TearDown();
    }

    QNetworkRequest nginxRequest(const QString &path, bool tls = true) const
    {
        return requestTo(m_nginx->url(path, tls));
    }

    QString sinkPath(const QString &name) const { return m_dir.filePath(name); }

    std::unique_ptr<NginxServer> m_nginx;
    QByteArray m_body;
};

TEST_F(NginxEngineTest, DownloadsIntoAFileArriveIntact)
{
    const struct
    {
        bool tls;
        const char *path;
    } cases[] = {
        {true, "/body.bin"}, {false, "/body.bin"}, {true, "/buffered/body.bin"}, {false, "/buffered/body.bin"}};
    int index = 0;
    for (const auto &c : cases) {
        const QString name = QStringLiteral("download-%1").arg(index++);
        auto sink = fileSink(sinkPath(name), QByteArray(), 0);
        const NetworkReply reply = NetworkManager::blockingGet(nginxRequest(QString::fromLatin1(c.path), c.tls), sink);
        sink->close();
        EXPECT_TRUE(reply.errorString.isEmpty()) << c.path << ": " << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.statusCode, 200) << c.path;
        EXPECT_EQ(reply.contentLength, quint64(kBodyBytes)) << c.path;
        EXPECT_TRUE(reply.body.isEmpty()) << c.path;
        EXPECT_EQ(reply.peerCertificate.isNull(), !c.tls) << c.path;
        EXPECT_TRUE(fileContent(sinkPath(name)) == m_body) << c.path << " tls " << c.tls;
    }
}

// A sink holding the resource's first bytes asks for the rest.
TEST_F(NginxEngineTest, ResumedDownloadsContinueOrRestartOrFail)
{
    const struct
    {
        const char *name;
        QByteArray range;
        QByteArray ifRange; // empty: none
        int status;
        bool succeeds;
        const char *logLine; // expected in the log, null for none
    } cases[] = {
        {"continues", "bytes=" + QByteArray::number(kResumeFrom) + "-", {}, 206, true, nullptr},
        // The resource changed since the sink's bytes were fetched: nginx
        // sends all of it, and the file starts over.
        {"restarts", "bytes=" + QByteArray::number(kResumeFrom) + "-", "\"not-the-current-etag\"", 200, true,
         "WARN|CLIENT|NetworkReplyWrapper: server ignored 'bytes=100000-', restarting the download at 0"},
        {"beyond the end", "bytes=" + QByteArray::number(kBodyBytes + 10) + "-", {}, 416, false, nullptr},
    };
    for (const auto &c : cases) {
        const QString path = sinkPath(QString::fromLatin1(c.name));
        auto sink = fileSink(path, m_body.left(kResumeFrom), kResumeFrom);
        QNetworkRequest request = nginxRequest(QStringLiteral("/body.bin"));
        request.setRawHeader("Range", c.range);
        if (!c.ifRange.isEmpty())
            request.setRawHeader("If-Range", c.ifRange);
        const NetworkReply reply = NetworkManager::blockingGet(request, sink);
        sink->close();
        EXPECT_EQ(reply.statusCode, c.status) << c.name;
        EXPECT_EQ(reply.errorString.isEmpty(), c.succeeds) << c.name << ": " << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.retryCount, 0) << c.name;
        // A failure leaves the caller's bytes as they were.
        EXPECT_TRUE(fileContent(path) == (c.succeeds ? m_body : m_body.left(kResumeFrom))) << c.name;
        if (c.logLine) {
            EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine))) << c.name;
        }
    }
}

// nginx restarted mid-body: the attempt fails with the connection, the sink is
// cut back to where this exchange began and the retry fetches the rest.
TEST_F(NginxEngineTest, CutConnectionIsRetriedFromTheSinksOrigin)
{
    const struct
    {
        const char *name;
        qint64 held; // bytes the sink holds before the exchange
    } cases[] = {{"fresh", 0}, {"resumed", kResumeFrom}};
    for (const auto &c : cases) {
        const QString path = sinkPath(QString::fromLatin1(c.name));
        auto sink = fileSink(path, m_body.left(c.held), c.held);
        QNetworkRequest request = nginxRequest(QStringLiteral("/slow/body.bin"));
        if (c.held)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(c.held) + "-");
        auto download = std::async(std::launch::async, [&] { return NetworkManager::blockingGet(request, sink); });
        const bool cutMidBody = vttest::waitUntil([&] { return QFileInfo(path).size() > c.held + 64 * 1024; }, kWaitMs);
        ASSERT_TRUE(cutMidBody) << c.name;
        ASSERT_TRUE(m_nginx->restart()) << qPrintable(m_nginx->errorString());
        const NetworkReply reply = download.get();
        sink->close();
        EXPECT_TRUE(reply.errorString.isEmpty()) << c.name << ": " << qPrintable(reply.errorMessage());
        EXPECT_GE(reply.retryCount, 1) << c.name;
        EXPECT_TRUE(fileContent(path) == m_body) << c.name;
        EXPECT_TRUE(logText().contains(QStringLiteral("discarded"))) << c.name;
    }
}

// The engine's own transfer time-out is retried like any transient failure;
// a caller's cancel ends the exchange at once.
TEST_F(NginxEngineTest, StalledTransferTimesOutAndIsRetriedUnlikeACancel)
{
    QNetworkRequest stalled = nginxRequest(QStringLiteral("/stall"));
    stalled.setTransferTimeout(300);
    const NetworkReply timedOut = NetworkManager::blockingGet(stalled);
    EXPECT_EQ(timedOut.networkError, int(QNetworkReply::TimeoutError));
    EXPECT_EQ(timedOut.retryCount, 3);
    EXPECT_EQ(timedOut.errorString, QStringLiteral("The transfer timed out: no data moved for 300 ms"));
    EXPECT_GE(timedOut.elapsedMs, 3000); // three pauses of a second between the attempts

    // Cancelled once its first bytes are in the sink.
    const QString path = sinkPath(QStringLiteral("cancelled"));
    auto sink = fileSink(path, QByteArray(), 0);
    auto *wrapper = new NetworkPrivate::NetworkReplyWrapper(SharedHttpData(), sink);
    QObject receiver;
    std::optional<NetworkReply> cancelled;
    QObject::connect(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, &receiver,
                     [&](const NetworkReply &reply) { cancelled = reply; });
    m_engine->operateImpl(nginxRequest(QStringLiteral("/stall")), "GET", wrapper, false);
    ASSERT_TRUE(vttest::waitUntil([&] { return QFileInfo(path).size() > 0; }, kWaitMs));
    QMetaObject::invokeMethod(wrapper, &NetworkPrivate::NetworkReplyWrapper::cancel, Qt::QueuedConnection);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return cancelled.has_value(); }, kWaitMs));
    EXPECT_EQ(cancelled->networkError, int(QNetworkReply::OperationCanceledError));
    EXPECT_EQ(cancelled->errorString, QStringLiteral("Operation canceled"));
    EXPECT_EQ(cancelled->retryCount, 0);
}

// Past the toolkit's header limits (100 fields, about 100 KiB per field) the
// response fails at once, instead of reading as an empty success once the
// server closes the kept-alive connection.
TEST_F(NginxEngineTest, HeadersOverTheToolkitsLimitsFailAtOnce)
{
    const struct
    {
        const char *path;
        bool readable;
    } cases[] = {{"/fields/80", true}, {"/fields/120", false}, {"/field/64000", true}, {"/field/128000", false}};
    for (const auto &c : cases) {
        for (bool tls : {true, false}) {
            const NetworkReply reply = NetworkManager::blockingGet(nginxRequest(QString::fromLatin1(c.path), tls));
            EXPECT_EQ(reply.errorString.isEmpty(), c.readable) << c.path << ": " << qPrintable(reply.errorMessage());
            EXPECT_LT(reply.elapsedMs, kKeepaliveSec * 1000) << c.path;
            if (c.readable) {
                EXPECT_EQ(reply.body, QByteArray("fine")) << c.path;
                EXPECT_FALSE(reply.rawHeader("Content-Length").isEmpty()) << c.path;
            } else {
                EXPECT_EQ(reply.networkError, int(QNetworkReply::ProtocolFailure)) << c.path;
                EXPECT_TRUE(
                    reply.errorString.startsWith(QStringLiteral("The response's header section could not be read")))
                    << c.path;
                EXPECT_EQ(reply.retryCount, 0) << c.path;
            }
        }
    }
}

} // namespace
