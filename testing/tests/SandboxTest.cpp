#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// What tests rely on: the daemon's folders are the sandbox's, the machine's
// own stay untouched, and nothing inside can reboot the machine.
TEST(Sandbox, PrivateFoldersReadOnlyVarLibAndNoRebootCapability)
{
    const bool machineHadDataRoot = QFile::exists(QStringLiteral("/var/Vantrell/sandbox-probe"));
    vttest::Sandbox sandbox;
    sandbox.setEnvironment(QStringLiteral("PROBE_TEXT"), QStringLiteral("two words"));
    const QString script =
        QStringLiteral("echo \"$PROBE_TEXT\" > /var/Vantrell/sandbox-probe;"
                       "echo run > /var/run/probe; echo log > /var/log/probe; echo etc > /usr/local/etc/probe;"
                       "if touch /var/lib/sandbox-probe 2>/dev/null; then echo lib-writable; fi;"
                       "grep CapBnd /proc/self/status");
    ASSERT_TRUE(sandbox.startProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
    ASSERT_TRUE(sandbox.waitForExit(30000));
    EXPECT_EQ(sandbox.exitCode(), 0) << sandbox.standardError().toStdString();

    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/var/Vantrell/sandbox-probe"))), "two words\n");
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/var/run/probe"))), "run\n");
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/var/log/probe"))), "log\n");
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/usr/local/etc/probe"))), "etc\n");
    EXPECT_EQ(QFile::exists(QStringLiteral("/var/Vantrell/sandbox-probe")), machineHadDataRoot);
    EXPECT_FALSE(QFile::exists(QStringLiteral("/var/lib/sandbox-probe")));

    const QByteArray out = sandbox.standardOutput();
    EXPECT_FALSE(out.contains("lib-writable"));
    const qsizetype at = out.indexOf("CapBnd:");
    ASSERT_GE(at, 0) << out.toStdString();
    bool ok = false;
    const qulonglong bounding = out.mid(at + 7).trimmed().left(16).toULongLong(&ok, 16);
    ASSERT_TRUE(ok);
    constexpr int kCapSysBoot = 22;
    EXPECT_EQ(bounding & (1ull << kCapSysBoot), 0u);
}

} // namespace
