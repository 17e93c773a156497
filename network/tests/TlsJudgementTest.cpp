/*
 * Checks which server certificates a blocking HTTPS request accepts, by running a table of cases
 * against a local server and comparing the reply, the requests the server saw and the log. A
 * certificate whose only error is a wrong name is tolerated when its CA is in the trust store; an
 * expired one or one from an unknown CA is refused, though an unknown CA passes once the caller
 * switches verification off. The last two tests change the trust store folder and show that the
 * tolerance depends on its contents. Extra certificates have to be issued before a server can
 * start with them.
 */
#include "network/tests/HttpTestFixture.h"

#include "core/Paths.h"
#include "testing/PathsOverride.h"

#include <QDir>
#include <QFile>

#include <QNetworkReply>
#include <QSslConfiguration>

using vttest::ScriptedResponse;
using vttest::TestPki;

namespace {

struct TlsCase
{
    const char *name;
    const char *serverCert; // made by makeCertificates()
    bool otherCaInRequest;  // the request also trusts "otherca" (a CA outside the trust store)
    bool queryPeerOnly;     // the caller switched verification off
    bool accepted;
};

// The wrong-name row for the outside CA lets the request trust "otherca", so the name is the only
// error left, and the reply must still be refused: the trust store decides, not the request's own
// CA list. The expired wrong-name row shows that a tolerated name error does not excuse a second
// error.
const TlsCase kCases[] = {
    {"MatchingName", "server", false, false, true},
    {"WrongNameFromTrustStoreCa", "wrongname", false, false, true},
    {"WrongNameFromCaOutsideTrustStore", "otherwrongname", true, false, false},
    {"ExpiredWithWrongNameFromTrustStoreCa", "expiredwrongname", false, false, false},
    {"ExpiredWithMatchingName", "expired", false, false, false},
    {"UnknownCa", "otherserver", false, false, false},
    {"UnknownCaWithVerificationOff", "otherserver", false, true, true},
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the struct's raw bytes.
void PrintTo(const TlsCase &c, std::ostream *out)
{
    *out << c.name;
}

} // namespace

// Serves both TEST_P and TEST_F; a TEST_F body has no parameter and must not call GetParam().
class TlsJudgementTest
    : public HttpTest
    , public ::testing::WithParamInterface<TlsCase>
{
protected:
    // "ca", "server" and "wrongname" are not created here, so the fixture's PKI must already hold
    // them. The && chain stops at the first step that fails, and the error text is read straight
    // after it.
    void makeCertificates()
    {
        // Covers the address and the host name, so "otherserver" and "expired" fail for their CA
        // or their age and not for their name.
        const QStringList local{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
        ASSERT_TRUE(m_pki->createCa(QStringLiteral("otherca"), QStringLiteral("Public Authority Stand-in"))
                    && m_pki->issue(QStringLiteral("otherwrongname"), QStringLiteral("otherca"),
                                    QStringLiteral("elsewhere.invalid"), {QStringLiteral("DNS:elsewhere.invalid")},
                                    TestPki::Usage::Server)
                    && m_pki->issue(QStringLiteral("otherserver"), QStringLiteral("otherca"),
                                    QStringLiteral("127.0.0.1"), local, TestPki::Usage::Server)
                    && m_pki->issue(QStringLiteral("expiredwrongname"), QStringLiteral("ca"),
                                    QStringLiteral("wrong-name.invalid"), {QStringLiteral("DNS:wrong-name.invalid")},
                                    TestPki::Usage::Server, -1)
                    && m_pki->issue(QStringLiteral("expired"), QStringLiteral("ca"), QStringLiteral("127.0.0.1"), local,
                                    TestPki::Usage::Server, -1))
            << qPrintable(m_pki->errorString());
    }
};

TEST_P(TlsJudgementTest, OnlyANameMismatchUnderTheDaemonsOwnCaIsTolerated)
{
    const TlsCase &c = GetParam();
    makeCertificates();
    auto server = startServer(QString::fromLatin1(c.serverCert));
    ASSERT_TRUE(server->isListening());
    server->setRoute("/tls", ScriptedResponse::text(200, "secret"));

    QList<QSslCertificate> extra;
    if (c.otherCaInRequest)
        extra.append(m_pki->certificate(QStringLiteral("otherca")));
    QNetworkRequest request = requestTo(server->url(QStringLiteral("/tls")), extra);
    // sslConfiguration() returns a copy, so the changed mode counts only after it is set back on
    // the request.
    if (c.queryPeerOnly) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
        request.setSslConfiguration(tls);
    }
    const NetworkReply reply = NetworkManager::blockingGet(request);
    if (c.accepted) {
        EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.body, QByteArray("secret"));
        // The peer certificate must be reported even where errors were tolerated or verification
        // was off.
        EXPECT_EQ(reply.peerCertificate, m_pki->certificate(QString::fromLatin1(c.serverCert)));
    } else {
        // The handshake has to fail before anything is sent: no request recorded by the server, no
        // body in the reply.
        EXPECT_EQ(reply.networkError, int(QNetworkReply::SslHandshakeFailedError)) << qPrintable(reply.errorMessage());
        EXPECT_FALSE(reply.errorString.isEmpty());
        EXPECT_TRUE(reply.body.isEmpty());
        EXPECT_TRUE(server->requests().isEmpty());
        EXPECT_TRUE(logText().contains(QStringLiteral("FATAL|CLIENT|SSL Error connecting to vtxserver ")));
    }
}

// The certificate has two errors at once, and each needs its own log entry; the table test looks
// only for the common prefix and would pass with one.
TEST_F(TlsJudgementTest, EachErrorOfARejectedServerIsLogged)
{
    makeCertificates();
    auto server = startServer(QStringLiteral("expiredwrongname"));
    const NetworkReply reply = NetworkManager::blockingGet(requestTo(server->url(QStringLiteral("/tls"))));
    EXPECT_EQ(reply.networkError, int(QNetworkReply::SslHandshakeFailedError));
    const QString log = logText();
    const QString prefix = QStringLiteral("FATAL|CLIENT|SSL Error connecting to vtxserver ");
    EXPECT_TRUE(log.contains(prefix + QSslError(QSslError::CertificateExpired).errorString())) << qPrintable(log);
    EXPECT_TRUE(log.contains(prefix + QSslError(QSslError::HostNameMismatch).errorString())) << qPrintable(log);
}

// The case name becomes the test name's suffix, so names in the table must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TlsJudgementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TlsCase> &info) { return std::string(info.param.name); });

// The same "wrongname" certificate is accepted in the table above; only the trust store folder
// differs here.
TEST_F(HttpTest, EmptyTrustStoreToleratesNoNameMismatch)
{
    m_engine->setTrustStoreFolder(m_dir.filePath(QStringLiteral("empty_trust_store")));
    auto server = startServer(QStringLiteral("wrongname"));
    server->setRoute("/tls", ScriptedResponse::text(200, "secret"));
    const NetworkReply reply = NetworkManager::blockingGet(requestTo(server->url(QStringLiteral("/tls"))));
    EXPECT_EQ(reply.networkError, int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(HttpTest, DaemonTrustStoreFolderIsTheDefault)
{
    // Must come before the first use of trustStoreFolder(), so that the copy below lands in the
    // test's own directory.
    const vttest::PathsOverride paths({m_dir.filePath(QStringLiteral("data")), QString()});
    QDir().mkpath(VT::Paths::trustStoreFolder());
    ASSERT_TRUE(QFile::copy(m_pki->certPath(QStringLiteral("ca")),
                            QDir(VT::Paths::trustStoreFolder()).filePath(QStringLiteral("ca.crt"))));
    // An empty folder name selects the default, and the accepted "wrongname" server then proves
    // that the CA was read from there.
    m_engine->setTrustStoreFolder(QString());
    EXPECT_EQ(m_engine->trustStoreFolder(), VT::Paths::trustStoreFolder());

    auto server = startServer(QStringLiteral("wrongname"));
    server->setRoute("/tls", ScriptedResponse::text(200, "secret"));
    const NetworkReply reply = NetworkManager::blockingGet(requestTo(server->url(QStringLiteral("/tls"))));
    EXPECT_TRUE(reply.errorString.isEmpty()) << qPrintable(reply.errorMessage());
}
