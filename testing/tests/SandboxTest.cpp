#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What tests rely on: the daemon's folders are the sandbox's, the machine's
// own stay untouched, and nothing inside can reboot the machine.
TEST(Sandbox, PrivateFoldersReadOnlyVarLibAndNoRebootCapability)
{
    const bool machineHadDataRoot = QFile::exists(QStringLiteral("/var/Vantrell/sandbox-probe"));
    const QStringList before = vttest::machineSystemListing();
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
    EXPECT_EQ(vttest::machineSystemListing(), before);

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

// A minimal system lacks /etc/xdg (and may lack /usr/local/etc): the sandbox
// makes them inside its namespace only, and the mounts below the overlaid
// parent (a container's /etc/hosts) stay visible.
TEST(Sandbox, FoldersTheMachineLacksExistOnlyInside)
{
    QTemporaryDir hostsDir;
    ASSERT_TRUE(hostsDir.isValid());
    const QString hosts = hostsDir.filePath(QStringLiteral("hosts"));
    ASSERT_TRUE(vttest::writeFile(hosts, "127.0.0.1 localhost sandbox-hosts-probe\n"));
    const QStringList before = vttest::machineSystemListing();

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // In the folder-less namespace /etc/hosts becomes a mount of its own, as
    // in a container (a bare root folder without one gets an empty file in
    // the namespace's overlay of /etc first); then the sandbox starts there.
    const QString script = QStringLiteral("ls -d /etc/xdg /usr/local/etc; echo xdg > /etc/xdg/probe;"
                                          "echo etc > /usr/local/etc/probe; cat /etc/hosts");
    const vttest::ProgramRun run = vttest::runProgram(
        vttest::sourceDir() + QStringLiteral("/testing/without-folders.sh"),
        {QStringLiteral("/etc/xdg"), QStringLiteral("/usr/local/etc"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
         QStringLiteral("-c"),
         QStringLiteral("{ [ -e /etc/hosts ] || : > /etc/hosts; } && mount -n --bind \"$0\" /etc/hosts"
                        " && exec \"$1\" --root \"$2\" -- /bin/sh -c \"$3\""),
         hosts, vttest::sourceDir() + QStringLiteral("/testing/sandbox.sh"), root.path(), script});
    ASSERT_TRUE(run.ok) << run.errorOutput.toStdString();
    EXPECT_TRUE(run.output.contains("sandbox-hosts-probe")) << run.output.toStdString();
    EXPECT_EQ(vttest::readFile(root.filePath(QStringLiteral("etc/xdg/probe"))), "xdg\n");
    EXPECT_EQ(vttest::readFile(root.filePath(QStringLiteral("usr/local/etc/probe"))), "etc\n");
    EXPECT_EQ(vttest::machineSystemListing(), before);
}

// A scenario's target folders: an existing one and one the machine lacks are
// the sandbox's own folders inside; folders it must not replace are refused.
TEST(Sandbox, PrivateFoldersOfAScenario)
{
    const QString lacking = QStringLiteral("/srv/vtcld-sandbox-private-probe/deeper");
    ASSERT_FALSE(QFile::exists(QStringLiteral("/srv/vtcld-sandbox-private-probe")));
    const QStringList before = vttest::machineSystemListing();
    vttest::Sandbox sandbox;
    sandbox.addPrivateFolder(QStringLiteral("/srv"));
    sandbox.addPrivateFolder(QStringLiteral("/opt/vtcld-sandbox-probe"));
    const QString script =
        QStringLiteral("echo srv > /srv/probe; echo opt > /opt/vtcld-sandbox-probe/probe; mkdir -p %1").arg(lacking);
    ASSERT_TRUE(sandbox.startProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
    ASSERT_TRUE(sandbox.waitForExit(30000));
    EXPECT_EQ(sandbox.exitCode(), 0) << sandbox.standardError().toStdString();
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/srv/probe"))), "srv\n");
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/opt/vtcld-sandbox-probe/probe"))), "opt\n");
    EXPECT_TRUE(QFileInfo(sandbox.hostPath(lacking)).isDir());
    EXPECT_FALSE(QFile::exists(QStringLiteral("/srv/probe")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/opt/vtcld-sandbox-probe")));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/srv/vtcld-sandbox-private-probe")));
    EXPECT_EQ(vttest::machineSystemListing(), before);

    for (const char *refused : {"/", "srv", "/var/lib", "/srv/../etc", "/srv/./x"}) {
        SCOPED_TRACE(refused);
        vttest::Sandbox other;
        other.addPrivateFolder(QString::fromLatin1(refused));
        ASSERT_TRUE(other.startProgram(QStringLiteral("/bin/true"), {}));
        ASSERT_TRUE(other.waitForExit(30000));
        EXPECT_EQ(other.exitCode(), 125) << other.standardError().toStdString();
    }
}

} // namespace
