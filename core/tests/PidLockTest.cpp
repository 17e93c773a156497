/*
 * Locks a pid file and reads it back to see that its first line holds the id of this process. One
 * test repeats the call, with the same path and with another; the other test first plants the lock
 * file of a process that has ended. Since a call after a successful one keeps the first path, the
 * takeover test needs a process that holds no lock yet.
 */
#include "core/Log.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"
#include "core/PidLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString readText(const QString &path)
{
    return QString::fromUtf8(vttest::readFile(path));
}

TEST(PidLock, TakesTheLockOnceAndAgainAtOnce)
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("vtcld.pid"));
    ASSERT_EQ(VT::lockPidFile(pidFile), 0);
    EXPECT_EQ(readText(pidFile).section(QLatin1Char('\n'), 0, 0).toLongLong(), QCoreApplication::applicationPid());
    EXPECT_EQ(VT::lockPidFile(pidFile), 0);
    // Later calls keep the first path.
    EXPECT_EQ(VT::lockPidFile(dir.filePath(QStringLiteral("other.pid"))), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("other.pid"))));
}

TEST(PidLock, StaleLockOfAProcessThatEndedIsTakenOverAtFirstAttempt)
{
    QTemporaryDir dir;
    const vttest::LogCapture log(VT::Log::Debug);
    const QString pidFile = dir.filePath(QStringLiteral("vtcld.pid"));
    // A lock file as this host writes it, left by a process that has ended.
    QString hostLines;
    {
        // A real lock supplies the lines after the pid. They are read while it is held, because
        // releasing it at the end of the block removes the file.
        QLockFile sample(dir.filePath(QStringLiteral("sample.lock")));
        ASSERT_TRUE(sample.tryLock(0));
        hostLines = readText(dir.filePath(QStringLiteral("sample.lock"))).section(QLatin1Char('\n'), 1);
    }
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForStarted(30000));
    // The id has to be read before waitForFinished, as QProcess reports 0 once the process has
    // ended.
    const qint64 gonePid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(30000));
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(gonePid) + "\n" + hostLines.toUtf8());
    f.close();

    EXPECT_EQ(VT::lockPidFile(pidFile), 0);
    EXPECT_EQ(readText(pidFile).section(QLatin1Char('\n'), 0, 0).toLongLong(), QCoreApplication::applicationPid());
    // The capture starts at debug level, so a failed first attempt logged at a low level would be
    // seen too.
    EXPECT_FALSE(log.contains(QStringLiteral("Could not lock")));
}

} // namespace
