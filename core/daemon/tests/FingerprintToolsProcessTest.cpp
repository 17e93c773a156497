// The fingerprint tools and the certificate-clearing tool of the real vtcld,
// run through the sandbox; the clearing tool talks to the stand-in server
// over TLS and trusts its CA through the data root's trust store.
#include "testing/Sandbox.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kToolTimeoutMs = 60000;
const QString kClientName = QStringLiteral("fingerprint-test-client");
const QByteArray kToken = QByteArrayLiteral("{8b2a3b20-3d7e-6b44-f5f3-81d1a8d4c7f4}");

QString sha1Text(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// The fingerprint of a container whose client name is kClientName.
QByteArray expectedFingerprint() { return sha1Text(kClientName.toUtf8() + "3").toLatin1(); }

// Every run is a fresh vtcld process on the same sandbox folders.
class SandboxedToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox.isValid()); }

    // namedContainer: the machine identity is kClientName; otherwise the
    // container has no name and the identity is empty.
    vttest::ToolRun run(const QStringList &arguments, bool namedContainer = true)
    {
        vttest::Sandbox once(sandbox);
        once.setEnvironment(QStringLiteral("VANTRELL_INSIDE_DOCKER_VERSION"), QStringLiteral("24.0"));
        if (namedContainer)
            once.setEnvironment(QStringLiteral("VTCLD_CLIENT_NAME"), kClientName);
        return vttest::finishRun(once, once.start(arguments), kToolTimeoutMs);
    }

    QString storeFile() const { return sandbox.hostPath(QStringLiteral("/etc/xdg/Vantrell/Client.conf")); }
    QVariant stored() const
    {
        return QSettings(storeFile(), QSettings::IniFormat).value(QStringLiteral("ClientMachineFingerprint"));
    }
    void putStored(const QString &value)
    {
        QDir().mkpath(QFileInfo(storeFile()).path());
        QSettings store(storeFile(), QSettings::IniFormat);
        store.setValue(QStringLiteral("ClientMachineFingerprint"), value);
    }

    vttest::Sandbox sandbox;
};

using FingerprintToolsTest = SandboxedToolTest;

} // namespace

TEST_F(FingerprintToolsTest, PrintsStoresReusesAndRecomputesAfterClearing)
{
    vttest::ToolRun r = run({"-fingerprint"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());

    // A stored value is what the tool prints, whatever the machine computes.
    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    putStored(other);
    r = run({"-fingerprint", "-clearStoredFingerprint"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, other.toLatin1() + "\n");
    EXPECT_EQ(stored().toString(), other);

    r = run({"-clearStoredFingerprint", "-fingerprint"});
    ASSERT_TRUE(r.finished) << r.err.constData();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "fingerprint removed\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(stored().isValid());
    EXPECT_EQ(stored().toString(), QString());

    r = run({"-fingerprint"});
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());
}

TEST_F(FingerprintToolsTest, KnownBadStoredValueIsReplaced)
{
    putStored(sha1Text("1"));
    const vttest::ToolRun r = run({"-fingerprint"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expectedFingerprint() + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(stored().toString().toLatin1(), expectedFingerprint());
}

TEST_F(FingerprintToolsTest, MachineWithoutIdentityGetsOneRandomFingerprintUntilCleared)
{
    static const QRegularExpression line(QStringLiteral("^[0-9a-f]{40}\n$"));
    const vttest::ToolRun first = run({"-fingerprint"}, false);
    ASSERT_TRUE(first.finished) << first.err.constData();
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_TRUE(line.match(QString::fromLatin1(first.out)).hasMatch()) << first.out.constData();
    EXPECT_EQ(first.err, "");

    EXPECT_EQ(run({"-fingerprint"}, false).out, first.out);
    EXPECT_EQ(run({"-clearStoredFingerprint"}, false).out, "fingerprint removed\n");
    const vttest::ToolRun fresh = run({"-fingerprint"}, false);
    EXPECT_TRUE(line.match(QString::fromLatin1(fresh.out)).hasMatch()) << fresh.out.constData();
    EXPECT_NE(fresh.out, first.out);
}
