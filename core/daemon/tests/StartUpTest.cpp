/*
 * Calls the daemon's start-up helpers directly and checks what they leave behind: log lines for Qt
 * messages, converters and TLS defaults, embedded key files, property lists read out of a
 * signature, and push settings taken from the environment. Several helpers change state of the
 * whole process, such as the default TLS configuration or the installed signature remover. What
 * one test sets is therefore still there for the next one unless a guard object or an explicit
 * reset takes it back.
 */
#include "core/Log.h"
#include "core/Monitoring.h"
#include "core/PlistFiles.h"
#include "core/PropertyList.h"
#include "core/daemon/StartUp.h"
#include "core/daemon/VTClientApplication.h"
#include "model/LXByteSize.h"
#include "model/TimespanField.h"
#include "model/Ucgid.h"
#include "testing/EnvironmentOverride.h"
#include "testing/LogCapture.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(StartUp, QtMessagesReachTheLogAtTheirLevels)
{
    vttest::LogCapture log(VT::Log::Debug);
    const QMessageLogContext none;
    // The fourth argument is the category; the handler needs it to tell messages of the PostgreSQL
    // driver from others.
    QMessageLogContext psql(nullptr, 0, nullptr, "qt.sql.qpsql");
    VT::qtMessageHandler(QtDebugMsg, none, QStringLiteral("d"));
    VT::qtMessageHandler(QtWarningMsg, none, QStringLiteral("w"));
    VT::qtMessageHandler(QtCriticalMsg, none, QStringLiteral("c"));
    VT::qtMessageHandler(QtInfoMsg, none, QStringLiteral("i"));
    // This text is dropped entirely: the plain warning "w" must reach the log, while no trace of
    // this one may.
    VT::qtMessageHandler(QtWarningMsg, none,
                         QStringLiteral("qt.network.ssl: Error receiving trust for a CA certificate"));
    VT::qtMessageHandler(QtWarningMsg, psql,
                         QStringLiteral("This version of PostgreSQL is not supported and may not work."));
    // Same category and text as the warning before, but at info level: it must pass unchanged, so
    // the replacement wording depends on the level as well.
    VT::qtMessageHandler(QtInfoMsg, psql,
                         QStringLiteral("This version of PostgreSQL is not supported and may not work."));

    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("|DEBUG|TEST|Qt: d\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("|WARN|TEST|Qt: w\n")));
    // Critical messages share the FATAL level with QtFatalMsg, but do not end the process.
    EXPECT_TRUE(text.contains(QStringLiteral("|FATAL|TEST|Qt: c\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("|INFO|TEST|Qt: i\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("Error receiving trust")));
    EXPECT_TRUE(text.contains(QStringLiteral("|WARN|TEST|Qt: Qt QPSQL warning while connecting to PostgreSQL.")));
    EXPECT_TRUE(text.contains(QStringLiteral("|INFO|TEST|Qt: This version of PostgreSQL")));
}

TEST(StartUpDeathTest, QtFatalMessageIsLoggedThenAborts)
{
    vttest::LogCapture log(VT::Log::Debug);
    // EXPECT_DEATH runs the call in a child process, so the line checked afterwards must come
    // through storage that both processes share, not through the child's own memory.
    EXPECT_DEATH(VT::qtMessageHandler(QtFatalMsg, QMessageLogContext(), QStringLiteral("boom")), "");
    EXPECT_TRUE(log.contains(QStringLiteral("|FATAL|TEST|Qt: boom\n")));
}

TEST(StartUp, ConvertersOfTheRegisteredValueTypes)
{
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer); // a second call is harmless

    // 1536 / 1024 = 1.5, so a kB counts 1024 bytes here.
    EXPECT_EQ(QVariant::fromValue(LXByteSize(1536)).toString(), "1.5 kB");
    // 3661 seconds are 1 hour, 1 minute and 1 second; the second is left out, and the unit names
    // stay plural even for 1.
    EXPECT_EQ(QVariant::fromValue(TimespanField(3661)).toString(), "1 hours 1 minutes");
    // An id of 0 becomes an invalid QVariant but keeps its place, so the list still has three
    // entries and 42 stays at index 2.
    const QVariantList ids = QVariant::fromValue(QList<ucgid_t>{7, 0, 42}).toList();
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(ids.at(0), QVariant(qulonglong(7)));
    EXPECT_FALSE(ids.at(1).isValid());
    EXPECT_EQ(ids.at(2), QVariant(qulonglong(42)));
    // fromName() finds a type only once it is registered under exactly this spelling, so these
    // checks fail if a registration is lost or renamed.
    EXPECT_TRUE(QMetaType::fromName("msg::Message").isValid());
    EXPECT_TRUE(QMetaType::fromName("Action").isValid());
    EXPECT_TRUE(QMetaType::fromName("UniqueJsonQueries").isValid());

    // New sockets start from this default configuration, so the verify mode passed above must show
    // up here.
    const QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    EXPECT_EQ(tls.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    EXPECT_TRUE(tls.testSslOption(QSsl::SslOptionDisableEmptyFragments));
    EXPECT_TRUE(tls.testSslOption(QSsl::SslOptionDisableCompression));
}

TEST(StartUp, KeyResourcesAreEmbedded)
{
    registerKeyResources();
    // Registering twice must do no harm, as several callers may each ask for the resources.
    registerKeyResources();
    QFile privateKey(QStringLiteral(":/vtcld_privatekey.der"));
    QFile symmetricKey(QStringLiteral(":/vtcld_symmetrickey.aes"));
    ASSERT_TRUE(privateKey.open(QIODevice::ReadOnly));
    ASSERT_TRUE(symmetricKey.open(QIODevice::ReadOnly));
    EXPECT_EQ(privateKey.size(), 1218);
    const QByteArray key = symmetricKey.readAll();
    // The layout is fixed: 32 bytes, the 9-byte separator, then 16 more, which makes 57.
    ASSERT_EQ(key.size(), 57);
    EXPECT_EQ(key.mid(32, 9), QByteArray("\n__sep__\n"));
}

TEST(StartUp, SignedPropertyListsReadAsTheirContent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    vttest::TestPki pki(dir.filePath(QStringLiteral("pki")));
    ASSERT_TRUE(pki.createCa(QStringLiteral("signer"), QStringLiteral("Profile Signer")));
    const QString plain = dir.filePath(QStringLiteral("plain.mobileconfig"));
    const QString signedFile = dir.filePath(QStringLiteral("signed.mobileconfig"));
    ASSERT_TRUE(vttest::writeFile(plain, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                         "<key>PayloadIdentifier</key><string>com.example.profile</string>"
                                         "</dict></plist>\n"));
    // -nodetach embeds the content in the DER output, so the signed file alone is enough to get
    // the list back; -binary keeps openssl from translating line ends.
    ASSERT_TRUE(vttest::writeFile(signedFile,
                                  vttest::outputOrFail(QStringLiteral("openssl"),
                                                       {"cms", "-sign", "-binary", "-nodetach", "-outform", "DER",
                                                        "-in", plain, "-signer", pki.certPath(QStringLiteral("signer")),
                                                        "-inkey", pki.keyPath(QStringLiteral("signer"))})));

    // Must come before the reads: the signed file is DER, and its property list only appears once
    // the signature wrapper is removed.
    installPlistSignatureRemover();
    for (const QString &path : {plain, signedFile}) {
        SCOPED_TRACE(path.toStdString());
        // Starts with the wrong answer for each file (true for the plain one, false for the signed
        // one), so the check passes only if the read sets the flag both ways.
        bool wasSigned = path == plain;
        const VT::PlistDocument document = VT::readSignedPlistFile(path, &wasSigned);
        EXPECT_EQ(wasSigned, path == signedFile);
        EXPECT_EQ(document.values.value(QStringLiteral("PayloadIdentifier")).toString(),
                  QStringLiteral("com.example.profile"));
    }
    // The remover is shared by the whole process; taking it out keeps it from affecting tests that
    // run later.
    VT::PlistSignatureRemover::install(nullptr);
}

} // namespace

namespace {

TEST(StartUp, MonitoringFromTheEnvironment)
{
    vttest::EnvironmentOverride enable("ENABLE_MONITORING", QByteArray(""));
    // The value carries a unit, and the expected interval is 0, not 15000.
    vttest::EnvironmentOverride interval("PUSHGATEWAY_PUSHING_INTERVAL", QByteArray("15s"));
    // With no host given, the address is expected to fall back to the loopback default.
    vttest::EnvironmentOverride host("PUSHGATEWAY_HOST", std::nullopt);
    VT::setUpMonitoringFromEnvironment();
    const std::optional<Monitoring::PushSettings> settings = Monitoring::pushSettings();
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->address, "127.0.0.1:21091");
    EXPECT_EQ(settings->jobName, "vtcld");
    EXPECT_EQ(settings->intervalMs, 0);
    EXPECT_EQ(settings->namespaceValue, "vantrell_client");
}

} // namespace
