// The HTTP download manager against the HTTPS stand-in over real TLS:
// resume, size checks, retries and the requests it makes.

#include "transfer/DownloadManager.h"

#include "testing/FakeMessagingController.h"
#include "testing/LogCapture.h"
#include "transfer/tests/HttpDownloadWorld.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

using vttest::ScriptedResponse;
using vttest::StandinHttpsServer;

// Scripts the replies of the world's origin server, downloads into the file "out", and then checks
// the file, the requests that arrived and the sleeps that were asked for.
class DownloadManagerTest : public vttest::HttpDownloadWorld
{
protected:
    // The file is handed over unopened. Its initial bytes play the part of an earlier, partial
    // download: 1000 of them make the manager ask for "bytes=1000-".
    std::shared_ptr<QFileDevice> outputFile(const QByteArray &initial = {})
    {
        EXPECT_TRUE(vttest::writeFile(path(QStringLiteral("out")), initial));
        return std::make_shared<QFile>(path(QStringLiteral("out")));
    }

    // Runs the download; the error text, empty when it succeeded.
    std::string download(const QUrl &url, std::shared_ptr<QFileDevice> output, qint32 maxRetries = 10,
                         VT::ByteRange range = {}, bool allowDirect = true)
    {
        try {
            // Built without a messaging controller, so it never counts as connected through a
            // tornel, and allowDirect alone decides whether a request can go out.
            DownloadManager manager;
            manager.downloadUrl(HttpDownloadRequest{url, output, 10, maxRetries, range}, allowDirect);
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }

    // The ranges in order of arrival. A request without the header is listed as "none", so the
    // length of the list is also the number of requests.
    QList<QByteArray> rangesAsked(const QByteArray &path) const
    {
        QList<QByteArray> ranges;
        for (const vttest::RecordedRequest &request : m_origin->requestsTo(path))
            ranges << (request.hasHeader("Range") ? request.header("Range") : QByteArray("none"));
        return ranges;
    }
};

TEST(RangeHeader, NamesTheFirstAndTheLastByteWhenThereIsOne)
{
    struct Case
    {
        VT::ByteRange range;
        QByteArray header;
    };
    // The flag says whether the last byte counts. Without it {0, 0} is the whole file and needs no
    // header; with it the same numbers ask for exactly one byte.
    const Case cases[] = {{{0, 0, false}, ""},
                          {{0, 99, true}, "bytes=0-99"},
                          {{4096, 0, false}, "bytes=4096-"},
                          {{5000, 9999, true}, "bytes=5000-9999"},
                          {{0, 0, true}, "bytes=0-0"}};
    for (const Case &c : cases)
        EXPECT_EQ(VT::makeRangeHeaderValue(c.range), c.header) << c.header.constData();
}

// The engine tries a broken connection three more times on its own; the
// fourth break reaches the manager with the bytes it brought.
TEST_F(DownloadManagerTest, ABrokenTransferResumesWhereTheFileEnds)
{
    // Four replies break off after 1000 of the 5000 bytes, and the fifth is complete.
    m_origin->setRoute("GET", "/body.bin",
                       {body(5000, 1000), body(5000, 1000), body(5000, 1000), body(5000, 1000), body(5000)});
    auto output = outputFile();
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/body.bin")), output), "");
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(0, 5000));
    // The engine's own tries ask from the start again, so the file holds 1000 bytes after four
    // breaks, not 4000. Only the manager's retry resumes with a range, and only that retry sleeps.
    EXPECT_EQ(rangesAsked("/body.bin"), (QList<QByteArray>{"none", "none", "none", "none", "bytes=1000-"}));
    EXPECT_EQ(m_sleeps.asked(), (QList<qint64>{3000}));
}

TEST_F(DownloadManagerTest, AClosedRangeResumesInsideItsBounds)
{
    // The range 5000-9999 is 5000 bytes long. After 2000 of them the next request starts at 5000 +
    // 2000 = 7000 and keeps the end at 9999, while the file itself begins with byte 5000 of the
    // source.
    m_origin->setRoute("GET", "/data.bin",
                       {body(20000, 2000), body(20000, 2000), body(20000, 2000), body(20000, 2000), body(20000)});
    auto output = outputFile();
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/data.bin")), output, 10, {5000, 9999, true}), "");
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(5000, 5000));
    EXPECT_EQ(rangesAsked("/data.bin").first(), "bytes=5000-9999");
    EXPECT_EQ(rangesAsked("/data.bin").last(), "bytes=7000-9999");
}

TEST_F(DownloadManagerTest, AWholeReplyToARangeRequestStartsTheFileAgain)
{
    ScriptedResponse whole;
    whole.generatedSize = 5000;
    m_origin->setRoute("/body.bin", whole);
    // The old bytes are all 'x', so any left in the file would show. Appending the whole reply
    // would give 6000 bytes; the file has to hold just the 5000 of the reply.
    auto output = outputFile(QByteArray(1000, 'x'));
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/body.bin")), output), "");
    // The single entry shows that the whole reply is used as it comes, without asking a second
    // time.
    EXPECT_EQ(rangesAsked("/body.bin"), (QList<QByteArray>{"bytes=1000-"}));
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(0, 5000));
}

TEST_F(DownloadManagerTest, TheFileIsCheckedAgainstTheAnnouncedSize)
{
    struct Case
    {
        const char *name;
        int status;
        QByteArray contentRange; // empty: none
        std::string error;       // empty: success
    };
    // The body is 100 bytes in each case, and the number after the slash is the total it is held
    // against; "*" gives none. Too few bytes may still be completed, so that case ends in the
    // retry error, while too many fail with an error of their own.
    const Case cases[] = {
        {"200 checked by its length", 200, "", ""},
        {"206 checked by its total", 206, "bytes 0-99/100", ""},
        {"unknown total", 206, "bytes 0-99/*", ""},
        {"short of the total", 206, "bytes 0-99/200",
         "[DownloadManager::executeDownloadRequest] Max retries reached. Failed to download sized.bin."},
        {"beyond the total", 206, "bytes 0-99/50",
         "[DownloadManager::executeDownloadRequest] sized.bin holds 100 bytes, expected 50"},
    };
    for (const Case &c : cases) {
        ScriptedResponse response = ScriptedResponse::text(c.status, QByteArray(100, 'b'));
        if (!c.contentRange.isEmpty())
            response.withHeader("Content-Range", c.contentRange);
        m_origin->setRoute("/sized.bin", response);
        vttest::LogCapture log;
        // With no retries allowed, the short file fails on its first attempt.
        EXPECT_EQ(download(m_origin->url(QStringLiteral("/sized.bin")), outputFile(), 0), c.error) << c.name;
        if (!c.error.empty()) {
            EXPECT_TRUE(log.contains(QStringLiteral("FATAL|"))) << c.name;
        }
    }
}

TEST_F(DownloadManagerTest, FailedAttemptsAreRetriedThreeSecondsApartUpToTheLimit)
{
    m_origin->setRoute("/gone.bin", ScriptedResponse::text(500, "broken"));
    vttest::LogCapture log;
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/gone.bin")), outputFile(), 2),
              "[DownloadManager::executeDownloadRequest] Max retries reached. Failed to download gone.bin.");
    // The limit counts retries, not attempts: a limit of 2 gives 1 + 2 = 3 requests, with a sleep
    // before each of the two retries.
    EXPECT_EQ(m_origin->requestsTo("/gone.bin").size(), 3);
    EXPECT_EQ(m_sleeps.asked(), (QList<qint64>{3000, 3000}));
    // This is the line for the second of two retries. The body of the error reply is quoted in the
    // log but not written to the output, which is why it reports 0 bytes on disk and no range.
    EXPECT_TRUE(log.contains(QStringLiteral("[DownloadManager::executeDownloadRequest] Failed to download gone.bin "
                                            "(Range none, HTTP 500, Content-Range '', 0 bytes on disk): broken. "
                                            "Retrying... (Attempt 2, 2)")));

    // Clears the recorded requests so that the next count starts from zero; a limit of 0 still
    // makes the first request.
    m_origin->clearRequests();
    EXPECT_NE(download(m_origin->url(QStringLiteral("/gone.bin")), outputFile(), 0), "");
    EXPECT_EQ(m_origin->requestsTo("/gone.bin").size(), 1);
}

TEST_F(DownloadManagerTest, DownloadsThatCannotStartFailWithoutARequest)
{
    std::shared_ptr<QFileDevice> none;
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/x")), none),
              "Failed to download file None: File was not specified");
    auto unopenable = std::make_shared<QFile>(path(QStringLiteral("no/such/folder/out")));
    // rfind() from position 0 tests only how the text begins, as the reason after the colon comes
    // from the system and may differ between platforms.
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/x")), unopenable)
                  .rfind("Failed to download file " + unopenable->fileName().toStdString() + ": ", 0),
              0u);
    EXPECT_NE(download(QUrl(QStringLiteral("http://127.0.0.1:1/plain.bin")), outputFile()).find("not an https URL"),
              std::string::npos);
    // Direct requests are forbidden and there is no bus connection to go through, so no way to the
    // server is left.
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/x")), outputFile(), 10, {}, false),
              "Client is not connected to NATS via tornel");
    // Covers all the cases above: each has to fail before anything reaches the server.
    EXPECT_TRUE(m_origin->requests().isEmpty());
}

TEST_F(DownloadManagerTest, OnlyABusConnectionToTheRelayPortGoesThroughATornel)
{
    vttest::FakeMessagingController controller;
    struct Case
    {
        std::string server;
        bool tornel;
    };
    // A manager is built for each case after the controller's server is set. The empty string
    // stands for a controller that names no server.
    for (const Case &c : {Case{"tls://10.1.2.3:20026", true}, Case{"nats://10.1.2.3:4222", false}, Case{"", false}}) {
        controller.server = c.server;
        EXPECT_EQ(DownloadManager(&controller).isConnectedViaTornel(), c.tornel) << c.server;
    }
    // Having no controller at all gives the same answer as having no connection.
    EXPECT_FALSE(DownloadManager().isConnectedViaTornel());
}

TEST_F(DownloadManagerTest, ATornelRequestCarriesTheRequestedHostAndScheme)
{
    vttest::FakeMessagingController controller;
    controller.server = "tls://10.1.2.3:20026";
    DownloadManager manager(&controller, m_security.get());
    struct Case
    {
        QString url;
        QByteArray host;
        QString tornelUrl;
    };
    // The request goes to the bus server's host on port 20030 rather than 20026, always over
    // https, with path and query kept. The Host header carries the original host, with a port only
    // where the URL names one.
    const Case cases[] = {
        {"https://files.example:8443/a/b.zst?x=1", "files.example:8443", "https://10.1.2.3:20030/a/b.zst?x=1"},
        {"http://files.example/c.zst", "files.example", "https://10.1.2.3:20030/c.zst"},
    };
    for (const Case &c : cases) {
        const QUrl url(c.url);
        const QNetworkRequest request = manager.createTornelRequest(url, 10);
        EXPECT_EQ(request.url().toString(), c.tornelUrl);
        EXPECT_EQ(request.rawHeader("Host"), c.host);
        // The original scheme survives only in this header, since the http case also travels as
        // https.
        EXPECT_EQ(request.rawHeader("X-Forwarded-Proto"), url.scheme().toUtf8());
        // The timeout is given in seconds and set in milliseconds: 10 becomes 10000, for direct
        // requests as well.
        EXPECT_EQ(request.transferTimeout(), 10000);
        EXPECT_EQ(request.sslConfiguration().localCertificate(), m_pki->certificate(QStringLiteral("client")));
        // The tornel's own CA has to be the only one in the list, so a certificate from any other
        // authority is not accepted.
        EXPECT_EQ(request.sslConfiguration().caCertificates(),
                  (QList<QSslCertificate>{m_pki->certificate(QStringLiteral("tornelca"))}));
    }
    EXPECT_EQ(manager.createDirectRequest(QUrl(QStringLiteral("https://files.example/c.zst")), 10).transferTimeout(),
              10000);
}

} // namespace
