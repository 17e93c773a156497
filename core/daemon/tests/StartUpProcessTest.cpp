// The first start of the real vtcld as a new machine meets it, driven through
// the sandbox: the file modes it leaves, and the failures that happen before
// its log is open, which only standard error can show.
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
const QByteArray kPreferences = "[General]\ndebugLevel=99\nvtPassword=plain-secret\n";
const QString kReadyLine = QStringLiteral("|SSL trust store updated with ");

// The daemon behind a shell that first changes the sandbox as the case
// needs; exec keeps the PID, so signals reach the daemon.
bool startBehind(vttest::Sandbox &sandbox, const QString &prepare, const QStringList &arguments = {})
{
    return sandbox.startProgram(
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), prepare + QStringLiteral(" && exec \"$0\" \"$@\""), vttest::vtcldBinary()}
            + arguments);
}

int countOf(const QByteArray &text, const QByteArray &part)
{
    return int(text.count(part));
}

TEST(VtcldFirstStart, UmaskZeroAtLaunchLeavesNothingWritableByOthers)
{
    vttest::Sandbox s;
    ASSERT_TRUE(s.setPreferences(kPreferences));
    // As an installer may leave it: readable by every local user.
    const QString prefs = s.hostPath(QStringLiteral("/usr/local/etc/vtcld.plist"));
    ASSERT_TRUE(
        QFile::setPermissions(prefs, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(startBehind(s, QStringLiteral("umask 000")));
    ASSERT_TRUE(s.waitForLogLine(kReadyLine, kStartTimeoutMs)) << s.logText().toStdString();
    ASSERT_TRUE(s.sendSignal(SIGTERM));
    ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(s.exitCode(), 0) << s.standardError().toStdString();

    QStringList created;
    QStringList writableByOthers;
    for (const char *folder : {"/var/Vantrell", "/var/log", "/var/run", "/usr/local/etc", "/etc/xdg"}) {
        QDirIterator it(s.hostPath(QLatin1String(folder)),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info
            { };
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
            if (S_ISLNK(info.st_mode))
                continue;
            created << path;
            if (info.st_mode & (S_IWGRP | S_IWOTH))
                writableByOthers << QStringLiteral("%1 %2").arg(path).arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
    }
    EXPECT_TRUE(writableByOthers.isEmpty()) << writableByOthers.join('\n').toStdString();
    // The trust-store folder and the log are among what was checked.
    EXPECT_GE(created.size(), 3) << created.join('\n').toStdString();

    // The rewrite holds the encoded password: owner only.
    struct stat info
    { };
    ASSERT_EQ(::stat(QFile::encodeName(prefs).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(vttest::readFile(prefs).contains("vtPassword="));
}

// Each failure says so in one line on standard error; the daemon ends with
// its exit code, or runs on where the failure is not fatal.
TEST(VtcldFirstStart, FailuresBeforeTheLogOpensAreSaidOnStandardError)
{
    struct Case
    {
        const char *name;
        QString prepare; // shell commands inside the sandbox before the daemon starts
        bool runsOn;     // false: ends by itself with exitCode
        int exitCode;
        QByteArray line; // expected once on standard error
    };
    // A tiny file system, filled up, with the preferences file copied in.
    const QString fullPrefsFolder =
        QStringLiteral("cp /usr/local/etc/vtcld.plist /var/run/prefs && mount -n -t tmpfs -o size=8k full "
                       "/usr/local/etc && cp /var/run/prefs /usr/local/etc/vtcld.plist && "
                       "{ dd if=/dev/zero of=/usr/local/etc/fill bs=1k 2>/dev/null || true; }");
    const Case cases[] = {
        {"folder at the preferences path",
         QStringLiteral("rm /usr/local/etc/vtcld.plist && mkdir /usr/local/etc/vtcld.plist"), false, 2,
         "Failed to start the client because preferences could not be read from: \"/usr/local/etc/vtcld.plist\" (it "
         "is a folder)\n"},
        {"read-only preferences folder", QStringLiteral("mount -n -o remount,bind,ro /usr/local/etc"), true, 0,
         "PrefManager: settings are not writable. (/usr/local/etc/vtcld.plist: Read-only file system)\n"},
        {"full preferences folder", fullPrefsFolder, true, 0,
         "PrefManager: settings could not be written (/usr/local/etc/vtcld.plist: No space left on device)\n"},
        {"read-only log folder", QStringLiteral("mount -n -o remount,bind,ro /var/log"), true, 0,
         "Could not open log file /var/log/vtcld.log\n"},
        {"full log folder",
         QStringLiteral("mount -n -t tmpfs -o size=8k full /var/log && "
                        "{ dd if=/dev/zero of=/var/log/fill bs=1k 2>/dev/null || true; }"),
         true, 0, "Could not write to log file /var/log/vtcld.log: No space left on device\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::Sandbox s;
        ASSERT_TRUE(s.setPreferences(kPreferences));
        // Echoed log lines show on standard output how far the start got.
        ASSERT_TRUE(startBehind(s, c.prepare, {QStringLiteral("-v")}));
        if (c.runsOn) {
            ASSERT_TRUE(s.waitForOutput(kReadyLine.toUtf8(), kStartTimeoutMs)) << s.standardError().toStdString();
            ASSERT_TRUE(s.sendSignal(SIGTERM));
        }
        ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(s.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(s.exitCode(), c.exitCode);
        const QByteArray err = s.standardError();
        EXPECT_EQ(countOf(err, c.line), 1) << err.toStdString();
        // Nothing else went there (the sandbox names its root when asked to
        // make one; these runs have theirs).
        EXPECT_EQ(countOf(err, "\n"), 1) << err.toStdString();
        // Once the log is open, a store that cannot be written is said there
        // too, never as a store that cannot be read.
        EXPECT_FALSE(s.standardOutput().contains("could not be read")) << s.standardOutput().toStdString();
    }
}

} // namespace
