/*
 * Runs the log rotation on temporary folders and compares the names left behind with the expected
 * ones, then checks the delay to midnight and the state of the two timers around start. The
 * rotation tests share two helpers: one writes logs whose age follows their place in the list, the
 * other lists the surviving files by name. The set of surviving names therefore shows whether the
 * oldest files went.
 */
#include "core/NatsRotateLog.h"

#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QStringList remaining(const QString &folder)
{
    // Folders are left out here, so a directory that must survive needs a check of its own.
    QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    return names;
}

// Creates the logs oldest first, with distinct birth and modification times.
void createLogs(const QString &folder, const QStringList &names)
{
    // Stamps rise by 60 seconds per name from a point 30 days back: of 11 names the last gets base
    // + 600 s, still far older than files written afterwards.
    const QDateTime base = QDateTime::currentDateTime().addDays(-30);
    for (int i = 0; i < names.size(); ++i) {
        const QString path = folder + QLatin1Char('/') + names.at(i);
        ASSERT_TRUE(vttest::writeFile(path, "log"));
        QFile f(path);
        // Setting a file time needs an open file, and ReadWrite keeps the content that WriteOnly
        // would truncate.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        QThread::msleep(3); // keeps birth times apart on file systems that record them
    }
}

TEST(NatsRotateLogTest, KeepsTheNineNewestMatchingFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    // Odd numbers give nats-server.log.01, even ones nats-tornel.log.02 and so on, so both
    // prefixes have to share the one limit of nine.
    for (int i = 1; i <= 11; ++i)
        names << QStringLiteral("%1.log.%2")
                     .arg(i % 2 ? QLatin1String("nats-server") : QLatin1String("nats-tornel"))
                     .arg(i, 2, 10, QLatin1Char('0'));
    createLogs(dir.path(), names);
    // These three must survive without using up a place among the nine: a log with no suffix, a
    // foreign prefix and a folder whose name looks like a match.
    ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("nats-server.log")), "current"));
    ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("other.log.1")), "other"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("nats-server.log.dir")));

    NatsRotateLog rotator;
    rotator.setLogDirectory(dir.path());
    rotator.rotate();

    // Dropping the first two names removes the oldest, 01 and 02, and leaves 11 - 2 = 9. The sort
    // is needed because the prefixes alternate in the list.
    QStringList expected = names.mid(2);
    expected << QStringLiteral("nats-server.log") << QStringLiteral("other.log.1");
    expected.sort();
    EXPECT_EQ(remaining(dir.path()), expected);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("nats-server.log.dir"))).isDir());

    rotator.rotate(); // nine left: nothing more goes
    EXPECT_EQ(remaining(dir.path()), expected);
}

TEST(NatsRotateLogTest, EmptyOrMissingFolderRemovesNothing)
{
    // No folder set must not mean the working folder, where the logs would
    // otherwise be found.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    for (int i = 1; i <= 11; ++i)
        names << QStringLiteral("nats-server.log.%1").arg(i, 2, 10, QLatin1Char('0'));
    createLogs(dir.path(), names);
    // The destructor goes back to the saved folder even if an assertion leaves the test early.
    // Declared after dir, it runs first, so the process has left the temporary folder before that
    // is deleted.
    struct WorkingFolder
    {
        const QString saved = QDir::currentPath();
        ~WorkingFolder() { QDir::setCurrent(saved); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(dir.path()));

    NatsRotateLog rotator;
    rotator.rotate();
    EXPECT_EQ(remaining(dir.path()), names);
    rotator.setLogDirectory(dir.filePath(QStringLiteral("missing")));
    rotator.rotate();
    EXPECT_EQ(remaining(dir.path()), names);
}

TEST(NatsRotateLogTest, StartArmsTheMidnightTimer)
{
    // At 12:00:00.250 the rest of the day is 43200000 - 250 = 43199750 ms. Midnight itself counts
    // as the start of a full day and gives 86400000, not 0.
    const QDate day(2026, 3, 14);
    EXPECT_EQ(NatsRotateLog::msecsUntilNextMidnight(QDateTime(day, QTime(23, 59, 30))), 30000);
    EXPECT_EQ(NatsRotateLog::msecsUntilNextMidnight(QDateTime(day, QTime(0, 0))), 86400000);
    EXPECT_EQ(NatsRotateLog::msecsUntilNextMidnight(QDateTime(day, QTime(12, 0, 0, 250))), 43199750);

    NatsRotateLog rotator;
    EXPECT_FALSE(rotator.midnightTimerForTest().isActive());
    rotator.start();
    EXPECT_TRUE(rotator.midnightTimerForTest().isActive());
    EXPECT_TRUE(rotator.midnightTimerForTest().isSingleShot());
    EXPECT_LE(rotator.midnightTimerForTest().interval(), 86400000);
    // Starting arms the single-shot timer alone; the daily one is still idle at this point.
    EXPECT_FALSE(rotator.dailyTimerForTest().isActive());
    // As children, the timers follow the rotator when it is moved to another thread, and a QTimer
    // has to be started in the thread it lives in.
    EXPECT_EQ(rotator.midnightTimerForTest().parent(), &rotator);
    EXPECT_EQ(rotator.dailyTimerForTest().parent(), &rotator);
}

} // namespace
