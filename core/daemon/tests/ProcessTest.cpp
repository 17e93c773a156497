// The real vtcld, driven through the sandbox.
#include "core/daemon/CommandLine.h"
#include "testing/Sandbox.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Runs vtcld as a separate process and judges it from outside by its exit code, output, log text
// and PID file. One table covers the options that print something and end at once. The service
// tests start the daemon in a sandbox, wait for a late start-up line, inspect what it left on
// disk, then send a signal and check the exit. The last test covers starts that must fail because
// the preferences cannot be read.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopTimeoutMs = 30000;
constexpr int kSecondInstanceTimeoutMs = 90000; // it retries for about 20 s

// The level is repeated in the log line "Setting debug level to: 99" that a test below expects, so
// the two must change together.
const QByteArray kPreferences = "[General]\ndebugLevel=99\n";

TEST(VtcldTools, TextsAndExitCodes)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        QByteArray out;
    };
    // The rows also fix how options combine: -help wins over a later -V, while -V still takes
    // effect after -u, -c or a -log with its path.
    const Case cases[] = {
        {{"-V"}, 0, "vtcld 16.4.2\n"},
        {{"-VV"}, 0, "vtcld 1642_tc3 (94c72033)\n"},
        {{"-arch"}, 64, "64 bit\n"},
        {{"-h"}, 1, VT::helpText().toUtf8()},
        {{"-help", "-V"}, 1, VT::helpText().toUtf8()},
        {{"-u", "-V"}, 0, "vtcld 16.4.2\n"},
        {{"-c", "-V"}, 0, "vtcld 16.4.2\n"},
        {{"-log", "/tmp/log.properties", "-D", "-VV"}, 0, "vtcld 1642_tc3 (94c72033)\n"},
    };
    for (const Case &c : cases) {
        const vttest::ToolRun run = vttest::runTool(c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        // Fatal, because the exit code and output of an unfinished run mean nothing; the remaining
        // rows are then not run.
        ASSERT_TRUE(run.finished) << name << run.err.toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << name;
        EXPECT_EQ(run.out, c.out) << name;
        // Also holds for the rows with a non-zero exit code: the help text belongs on standard
        // output.
        EXPECT_EQ(run.err, "") << name;
    }
}

class VtcldService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        ASSERT_TRUE(sandbox.setPreferences(kPreferences));
    }
    // The SSL line is logged after the one about signal handlers, so a signal sent once this
    // returns meets a daemon that has passed that step. A failed assertion in here returns from
    // this helper alone and marks the test as failed.
    void startAndWaitForBanner(vttest::Sandbox &s, const QStringList &arguments = {})
    {
        ASSERT_TRUE(s.start(arguments));
        ASSERT_TRUE(s.waitForLogLine(QStringLiteral("|SSL Version: "), kStartTimeoutMs)) << s.logText().toStdString();
    }
    vttest::Sandbox sandbox;
};

TEST_F(VtcldService, StartsLogsHoldsThePidFileAndStopsInOrder)
{
    for (int signum : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signum);
        // A new sandbox for each signal: in a shared log, the ordered search below could match the
        // lines of the SIGTERM round during the SIGINT round.
        vttest::Sandbox s;
        ASSERT_TRUE(s.setPreferences(kPreferences));
        startAndWaitForBanner(s);

        // The PID file names the running daemon.
        const QByteArray pidFile = vttest::readFile(s.pidFile());
        // Compares the first line of the file. An empty or non-numeric line converts to 0, which
        // is not the daemon's process ID, so it fails too.
        EXPECT_EQ(pidFile.split('\n').value(0).toLongLong(), s.pid());

        ASSERT_TRUE(s.sendSignal(signum));
        ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(s.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(s.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(s.pidFile()));

        const QString log = s.logText();
        const QStringList expectedInOrder = {
            QStringLiteral("============= HEADER ============="),
            QStringLiteral("|main|DEBUG|CLIENT|Setting up signal handlers\n"),
            QStringLiteral("|main|INFO|CLIENT|Vantrell Client 16.4.2 (94c72033)\n"),
            QStringLiteral("|main|INFO|CLIENT|Setting debug level to: 99\n"),
            QStringLiteral("|main|INFO|CLIENT|Running on Linux "),
            QStringLiteral("|main|INFO|CLIENT|SSL Version: "),
            QStringLiteral("|main|FATAL|CLIENT|Received signal (%1): triggering process termination.\n").arg(signum),
            QStringLiteral("============= FOOTER ============="),
        };
        // Each search starts behind the previous match, so a line that is present but too early
        // counts as missing. A 20-character match at 100, for example, moves the next search to
        // 120.
        qsizetype at = 0;
        for (const QString &expected : expectedInOrder) {
            const qsizetype found = log.indexOf(expected, at);
            ASSERT_GE(found, 0) << expected.toStdString() << "\n" << log.toStdString();
            at = found + expected.size();
        }
        // The loop above would accept text after the footer; this requires the log to end with it
        // and one empty line.
        EXPECT_TRUE(log.endsWith(QStringLiteral("============= FOOTER =============\n\n")));
        // The list holds just the start of this line. Here the rest must be three numbers and the
        // architecture, as in "Running on Linux 5.15.0 (intel)".
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Running on Linux \\d+\\.\\d+\\.\\d+ \\(intel\\)\n"))
                        .match(log)
                        .hasMatch());
    }
}

TEST_F(VtcldService, UnknownWordsStartTheService)
{
    // Options are case-sensitive: -help prints the text and exits with 1, whereas -HELP lets the
    // daemon start.
    startAndWaitForBanner(
        sandbox, {QStringLiteral("-HELP"), QStringLiteral("-log"), QStringLiteral("/x"), QStringLiteral("-D")});
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
}

TEST_F(VtcldService, VerifyModeLogsToStandardOutputOnlyAndTakesNoPidFile)
{
    // Started directly, since the helper waits for a line in the log file, which must not exist in
    // this mode.
    ASSERT_TRUE(sandbox.start({QStringLiteral("--verify")}));
    // The wait comes before the file checks, because both files would be absent anyway before
    // start-up got this far.
    ASSERT_TRUE(sandbox.waitForOutput("|main|INFO|CLIENT|SSL Version: ", kStartTimeoutMs))
        << sandbox.standardOutput().toStdString();
    EXPECT_TRUE(sandbox.standardOutput().contains("|main|INFO|CLIENT|Vantrell Client 16.4.2 (94c72033)\n"));
    EXPECT_FALSE(QFile::exists(sandbox.logFile()));
    EXPECT_FALSE(QFile::exists(sandbox.pidFile()));
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
    EXPECT_TRUE(sandbox.standardOutput().contains("|main|FATAL|CLIENT|Received signal (15)"));
}

TEST_F(VtcldService, SecondInstanceIsRefusedAfterItsRetries)
{
    startAndWaitForBanner(sandbox);

    vttest::Sandbox second(sandbox); // its own namespace over the same folders
    ASSERT_TRUE(second.start({}));
    ASSERT_TRUE(second.waitForExit(kSecondInstanceTimeoutMs));
    EXPECT_EQ(second.exitCode(), 1);

    // The folders are shared, so the first sandbox's log also holds the second daemon's messages.
    const QString log = sandbox.logText();
    // Twenty attempts, counted down from 19 to 0, each logged with the process ID of the refused
    // daemon.
    for (int left = 19; left >= 0; --left)
        EXPECT_TRUE(log.contains(QStringLiteral("|main|INFO|CLIENT|Could not lock the PID file /var/run/vtcld.pid, "
                                                "retries left %1, current process is %2: error 1\n")
                                     .arg(left)
                                     .arg(second.pid())))
            << left << "\n"
            << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("|main|FATAL|CLIENT|failed to lock PID file, /var/run/vtcld.pid; other "
                                            "process is %1, current process is %2.\n")
                                 .arg(sandbox.pid())
                                 .arg(second.pid())))
        << log.toStdString();
    EXPECT_TRUE(log.contains(
        QStringLiteral("|main|FATAL|CLIENT|failed to start the client or lock the pid file, aborting...\n")));

    // The first instance still holds its lock and runs.
    EXPECT_EQ(vttest::readFile(sandbox.pidFile()).split('\n').value(0).toLongLong(), sandbox.pid());
    ASSERT_TRUE(sandbox.sendSignal(SIGTERM));
    ASSERT_TRUE(sandbox.waitForExit(kStopTimeoutMs));
    EXPECT_EQ(sandbox.exitCode(), 0);
}

TEST(VtcldPreferences, UnreadablePreferencesEndWithCode2BeforeLogAndPidFile)
{
    struct Case
    {
        const char *name;
        std::function<bool(vttest::Sandbox &)> prepare;
        QStringList arguments;
    };
    const Case cases[] = {
        // Only the legacy file exists, and the preferences path lies on a
        // read-only file system: the legacy file cannot be taken over, and
        // there is no preferences file to read.
        {"legacy file that cannot be moved",
         [](vttest::Sandbox &s) {
             return vttest::writeFile(s.hostPath(QStringLiteral("/usr/local/etc/vtcld.conf")), kPreferences);
         },
         {QStringLiteral("-c"), QStringLiteral("/var/lib/vtcld.plist")}},
        // A folder where the preferences file should be.
        {"folder at the preferences path",
         [](vttest::Sandbox &s) { return QDir().mkpath(s.hostPath(QStringLiteral("/usr/local/etc/vtcld.plist"))); },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No preferences are set here, unlike in the fixture; each case prepares its own obstacle
        // before the start.
        vttest::Sandbox s;
        ASSERT_TRUE(c.prepare(s));
        ASSERT_TRUE(s.start(c.arguments));
        // No signal is sent: the daemon has to end by itself.
        ASSERT_TRUE(s.waitForExit(kStopTimeoutMs));
        EXPECT_EQ(s.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(s.exitCode(), 2);
        EXPECT_FALSE(QFile::exists(s.logFile()));
        EXPECT_FALSE(QFile::exists(s.pidFile()));
        // Nothing was written in place of the preferences.
        EXPECT_FALSE(QFile::exists(s.hostPath(QStringLiteral("/etc/xdg/Vantrell"))));
    }
}

} // namespace
