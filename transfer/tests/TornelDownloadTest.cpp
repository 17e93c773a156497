// Downloads through a Tornel: the HTTPS stand-in on the Tornel's fixed port
// 20030, in a network namespace of the test's own, with a certificate from
// the CA for clients.

#include "transfer/DownloadManager.h"

#include "security/RevocationLists.h"
#include "testing/FakeMessagingController.h"
#include "testing/LogCapture.h"
#include "transfer/tests/HttpDownloadWorld.h"

#include <QFile>

namespace {

using vttest::ScriptedResponse;
using vttest::StandinHttpsServer;

class TornelDownload : public vttest::HttpDownloadWorld
{
protected:
    // Every case runs in a child process inside its own network namespace;
    // the test program itself only waits for it.
    void SetUp() override
    {
        m_handedOver = vttest::handedToPrivateNetworkChild();
        if (m_handedOver)
            return;
        HttpDownloadWorld::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure has to be
        // checked before anything it made is used.
        if (HasFatalFailure())
            return;
        m_tornel = std::make_unique<StandinHttpsServer>(serverOptions(QStringLiteral("tornel"), 20030));
        ASSERT_TRUE(m_tornel->isListening());
        m_controller.server = "tls://127.0.0.1:20026";
    }

    void TearDown() override
    {
        // The base SetUp did not run in this process, so its TearDown must not run either.
        if (m_handedOver)
            return;
        VT::clearRevocationLists();
        HttpDownloadWorld::TearDown();
    }

    // Fetches into the file "out" and turns the outcome into text: empty for success, otherwise
    // the exception's message, which a failed EXPECT_EQ then prints.
    std::string download(const QUrl &url)
    {
        std::shared_ptr<QFileDevice> output = std::make_shared<QFile>(path(QStringLiteral("out")));
        try {
            DownloadManager(&m_controller, m_security.get())
                .downloadUrl(HttpDownloadRequest{url, output, 10, 10, {}}, true);
        } catch (const std::exception &e) {
            return e.what();
        }
        return {};
    }

    bool m_handedOver = false;
    std::unique_ptr<StandinHttpsServer> m_tornel;
    vttest::FakeMessagingController m_controller;
};

TEST_F(TornelDownload, TheTornelServesTheRequestedResourceToTheClientCertificate)
{
    if (m_handedOver)
        return;
    m_tornel->setRoute("GET", "/files/c.zst", {body(7000)});
    const QUrl url = m_origin->url(QStringLiteral("/files/c.zst?rev=4"));
    EXPECT_EQ(download(url), "");
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(0, 7000));
    ASSERT_EQ(m_tornel->requests().size(), 1);
    const vttest::RecordedRequest request = m_tornel->requests().first();
    EXPECT_EQ(request.target, "/files/c.zst?rev=4");
    // The connection goes to port 20030, but Host still names the origin's address and port.
    EXPECT_EQ(request.header("Host"), QStringLiteral("127.0.0.1:%1").arg(m_origin->port()).toUtf8());
    EXPECT_EQ(request.header("X-Forwarded-Proto"), "https");
    EXPECT_EQ(request.clientCertificate, m_pki->certificate(QStringLiteral("client")));
    EXPECT_TRUE(m_origin->requests().isEmpty());
}

// Eleven attempts at the Tornel, the first one bringing 1000 bytes, then
// the origin for the rest.
TEST_F(TornelDownload, AFailingTornelGivesWayToTheOriginWhichResumes)
{
    if (m_handedOver)
        return;
    const ScriptedResponse cut = body(5000, 1000);
    // The last response repeats once the list runs out. The first attempt uses up the four cut
    // ones and the next ten each get the 503: 4 + 10 requests, with ten pauses of 3000 ms between
    // eleven attempts.
    m_tornel->setRoute("GET", "/d.zst", {cut, cut, cut, cut, ScriptedResponse::text(503, "busy")});
    m_origin->setRoute("GET", "/d.zst", {body(5000)});
    vttest::LogCapture log;
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/d.zst"))), "");
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(0, 5000));
    EXPECT_EQ(m_tornel->requests().size(), 4 + 10);
    EXPECT_EQ(m_sleeps.asked(), QList<qint64>(10, 3000));
    ASSERT_EQ(m_origin->requests().size(), 1);
    // Each cut response carried the same first 1000 bytes, so the origin is asked to go on from
    // offset 1000, not 4000.
    EXPECT_EQ(m_origin->requests().first().header("Range"), "bytes=1000-");
    EXPECT_TRUE(log.contains(QStringLiteral("[DownloadManager::downloadUrl] Tornel download failed: "
                                            "[DownloadManager::executeDownloadRequest] Max retries reached. Failed "
                                            "to download d.zst.. Falling back to download directly from URL...")));
}

TEST_F(TornelDownload, NothingFromARevokedTornelIsKept)
{
    if (m_handedOver)
        return;
    const QSslCertificate tornel = m_pki->certificate(QStringLiteral("tornel"));
    // The validity starts a minute in the past so that the list is already in force when it is
    // loaded.
    const QByteArray crl = m_pki->crlPemOfSerials(QStringLiteral("tornelca"), {VT::serialNumberBytes(tornel)},
                                                  QDateTime::currentDateTimeUtc().addSecs(-60),
                                                  QDateTime::currentDateTimeUtc().addDays(1));
    ASSERT_TRUE(VT::setRevocationLists({crl}));
    m_tornel->setRoute("GET", "/d.zst", {body(5000, 3000)});
    m_origin->setRoute("GET", "/d.zst", {body(5000)});
    EXPECT_EQ(download(m_origin->url(QStringLiteral("/d.zst"))), "");
    EXPECT_EQ(vttest::readFile(path(QStringLiteral("out"))), StandinHttpsServer::patternBytes(0, 5000));
    ASSERT_EQ(m_origin->requests().size(), 1);
    // Had the 3000 bytes offered by the revoked Tornel been kept, this request would resume after
    // them with a Range header.
    EXPECT_FALSE(m_origin->requests().first().hasHeader("Range"));
}

} // namespace
