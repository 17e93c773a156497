// The TLS settings of server-side sockets, against openssl s_client: TLS 1.2
// with a listed suite is accepted, a TLS 1.2 suite outside the list and TLS
// 1.1 are refused, and TLS 1.3 clients get the library's TLS 1.3 suites.
#include "security/ServerTlsSettings.h"

#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QProcess>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A TLS server on 127.0.0.1 on the test's thread that completes handshakes
// (and then just holds the connection), its sockets configured by
// VT::applyServerTlsSettings or left with the default configuration.
class TlsServer : public QTcpServer
{
public:
    TlsServer(const vttest::TestPki &pki, bool applySettings)
        : m_certificate(pki.certificate(QStringLiteral("server")))
        , m_key(pki.key(QStringLiteral("server")))
        , m_applySettings(applySettings)
    {
        listen(QHostAddress::LocalHost, 0);
    }

protected:
    void incomingConnection(qintptr handle) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        if (m_applySettings)
            VT::applyServerTlsSettings(socket);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_applySettings;
};

struct ClientRun
{
    bool connected = false;
    QByteArray report; // what s_client -brief printed
};

// openssl s_client with the arguments, its input closed so it ends after the
// handshake. The event loop runs meanwhile, for the server.
ClientRun runClient(quint16 port, const QStringList &arguments)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("openssl"),
                 QStringList{"s_client", "-connect", QStringLiteral("127.0.0.1:%1").arg(port), "-brief"} + arguments);
    client.closeWriteChannel();
    const bool ended = vttest::processEventsUntil([&] { return client.state() == QProcess::NotRunning; });
    ClientRun run;
    run.report = client.readAll();
    run.connected = ended && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0
                    && run.report.contains("CONNECTION ESTABLISHED");
    return run;
}

} // namespace

TEST(ServerTlsSettings, CipherNamesAndTheSocketConfiguration)
{
    const QStringList expected{"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
                               "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
                               "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"};
    EXPECT_EQ(VT::serverCipherNames(), expected);

    QSslSocket socket;
    VT::applyServerTlsSettings(&socket);
    const QSslConfiguration configuration = socket.sslConfiguration();
    EXPECT_EQ(configuration.protocol(), QSsl::TlsV1_2OrLater);
    // Every supported one of the six, in the order of the supported list.
    QStringList supportedOfList;
    for (const QSslCipher &cipher : QSslConfiguration::supportedCiphers())
        if (expected.contains(cipher.name()))
            supportedOfList.append(cipher.name());
    QStringList applied;
    for (const QSslCipher &cipher : configuration.ciphers())
        applied.append(cipher.name());
    EXPECT_EQ(applied, supportedOfList);
    EXPECT_GE(applied.size(), 4);
}

TEST(ServerTlsSettings, OpensslClientsGetOnlyWhatTheSettingsAllow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vttest::TestPki pki(dir.path());
    ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
    TlsServer configured(pki, true);
    TlsServer plain(pki, false);
    ASSERT_TRUE(configured.isListening() && plain.isListening());

    const struct
    {
        const char *name;
        QStringList arguments;
        bool configuredAccepts;
        bool plainAccepts; // what a socket with Qt's defaults does, for contrast
    } cases[] = {
        {"TLS 1.2 with a listed suite", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true, true},
        {"TLS 1.2 with another listed suite", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}, true, true},
        {"TLS 1.2 with a CBC suite", {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA384"}, false, true},
        {"TLS 1.1", {"-tls1_1", "-cipher", "ECDHE-ECDSA-AES128-SHA@SECLEVEL=0"}, false, false},
        {"TLS 1.3", {"-tls1_3"}, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ClientRun withSettings = runClient(configured.serverPort(), c.arguments);
        EXPECT_EQ(withSettings.connected, c.configuredAccepts) << withSettings.report.constData();
        EXPECT_EQ(runClient(plain.serverPort(), c.arguments).connected, c.plainAccepts);
    }

    // TLS 1.3 clients are offered the library's TLS 1.3 suites (none is
    // named in the list); the strongest one is chosen.
    const ClientRun tls13 = runClient(configured.serverPort(), {"-tls1_3"});
    EXPECT_TRUE(tls13.report.contains("Protocol version: TLSv1.3")) << tls13.report.constData();
    EXPECT_TRUE(tls13.report.contains("Ciphersuite: TLS_AES_256_GCM_SHA384")) << tls13.report.constData();
}
