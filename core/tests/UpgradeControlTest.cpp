/*
 * Exercises the two guards around an upgrade: a lock file that admits one upgrader at a time, and
 * a retry state that spaces out failed attempts. Time comes in through a VT::Clock, so the tests
 * move a clock instead of sleeping. A lock's age counts from the file's own timestamp, which is
 * why the lock test derives its clocks from the file. The backoff tests pass one state through a
 * sequence of calls, each building on what the last one left there.
 */
#include "core/UpgradeControl.h"

#include "testing/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Stands still until advance() is called, so a limit can be tested one second early and then
// exactly on time.
class FixedClock : public VT::Clock
{
public:
    explicit FixedClock(QDateTime now)
        : m_now(std::move(now))
    { }
    QDateTime nowUtc() const override { return m_now; }
    void advance(qint64 secs) { m_now = m_now.addSecs(secs); }

private:
    QDateTime m_now;
};

// Some file systems record no birth time; the last modification then stands in for it. Converted
// to UTC to match nowUtc().
QDateTime fileBirth(const QString &path)
{
    const QFileInfo info(path);
    return info.birthTime().isValid() ? info.birthTime().toUTC() : info.lastModified().toUTC();
}

TEST(UpgradeLock, FreshLockIsHeldAndStaleLockIsReplaced)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("upgrade.lock"));
    vttest::LogCapture log;

    FixedClock clock(QDateTime::currentDateTimeUtc());
    // A missing lock file counts as stale, so the path is free to take.
    EXPECT_TRUE(VT::isUpgradeLockStale(lock, clock)); // no file
    ASSERT_TRUE(VT::acquireUpgradeLock(lock, false, clock));
    EXPECT_TRUE(QFileInfo::exists(lock));
    EXPECT_EQ(log.count(QStringLiteral("Successfully acquired upgrade lock")), 1);

    FixedClock at200(fileBirth(lock).addSecs(200));
    EXPECT_FALSE(VT::acquireUpgradeLock(lock, false, at200));
    EXPECT_EQ(log.count(QStringLiteral("Upgrade lock is held by another process, skipping upgrade")), 1);

    // 400 seconds exceed the timeout of 300; the log gives whole minutes, 400 / 60 = 6. The same
    // call removes the old file and takes the lock.
    FixedClock at400(fileBirth(lock).addSecs(400));
    EXPECT_TRUE(VT::acquireUpgradeLock(lock, false, at400));
    EXPECT_EQ(log.count(QStringLiteral("Upgrade lock is stale (age: 6 minutes, timeout: 5 minutes)")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Removing stale upgrade lock")), 1);

    VT::releaseUpgradeLock(lock);
    EXPECT_FALSE(QFileInfo::exists(lock));
    VT::releaseUpgradeLock(lock);
    EXPECT_EQ(log.count(QStringLiteral("Released upgrade lock")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Upgrade lock file already removed")), 1);
}

TEST(UpgradeLock, QaModeTouchesNothingAndBadFolderFails)
{
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("upgrade.lock"));
    // With the second argument true the call reports success without creating a lock file.
    EXPECT_TRUE(VT::acquireUpgradeLock(lock, true));
    EXPECT_FALSE(QFileInfo::exists(lock));

    vttest::LogCapture log;
    // The parent folder is not created on demand, so creating the file fails.
    EXPECT_FALSE(VT::acquireUpgradeLock(dir.filePath(QStringLiteral("missing/upgrade.lock"))));
    EXPECT_EQ(log.count(QStringLiteral("Failed to create upgrade lock file: ")), 1);
}

TEST(UpgradeLock, ExclusiveCreateLetsOneOfManyWin)
{
    // Many processes race for one lock; exclusive creation admits exactly one.
    QTemporaryDir dir;
    const QString lock = dir.filePath(QStringLiteral("upgrade.lock"));
    int winners = 0;
    constexpr int kRacers = 8;
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> wins{0};
    for (int i = 0; i < kRacers; ++i) {
        threads.emplace_back(QThread::create([&] {
            if (VT::acquireUpgradeLock(lock))
                ++wins;
        }));
    }
    for (auto &t : threads)
        t->start();
    // The count is final once every thread has ended, so wins is read after this loop.
    for (auto &t : threads)
        ASSERT_TRUE(t->wait(30000));
    winners = wins.load();
    EXPECT_EQ(winners, 1);
}

TEST(UpgradeBackoff, EscalatesAndStopsAtTheLimit)
{
    vttest::LogCapture log;
    FixedClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    VT::UpgradeRetryState state;
    const QString v = QStringLiteral("2.0");
    // Two free attempts, then 60 seconds doubling per failure up to 600, with at most 4
    // escalations: after n failures the delay is 60 * 2^(n - 2).
    const auto should = [&] { return VT::shouldAttemptUpgrade(state, v, 2, 60, 600, 4, clock); };

    // The first query stores the version in the state but counts no attempt; recordUpgradeResult
    // does the counting.
    EXPECT_TRUE(should()); // new version
    EXPECT_EQ(state.version, v);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(should()) << "free attempt " << i;
        VT::recordUpgradeResult(state, v, false, clock);
    }
    // Attempts 2..5 wait 60, 120, 240, 480 seconds after the last failure.
    for (qint64 wait : {60, 120, 240, 480}) {
        SCOPED_TRACE(wait);
        EXPECT_FALSE(should());
        clock.advance(wait - 1);
        EXPECT_FALSE(should());
        clock.advance(1);
        EXPECT_TRUE(should());
        VT::recordUpgradeResult(state, v, false, clock);
    }
    // 2 free and 4 delayed failures. The escalation is now 6 - 2 = 4, which reaches the limit.
    EXPECT_EQ(state.attempts, 6);
    // Far beyond the 600-second cap, so the refusal comes from the limit and not from a delay.
    clock.advance(100000);
    EXPECT_FALSE(should());
    EXPECT_GE(log.count(QStringLiteral("Upgrade retry limit reached for version 2.0 after 6 attempts")), 1);
    EXPECT_GE(log.count(QStringLiteral("Upgrade backoff in effect for version 2.0 (attempt 2, escalation 0): 60s "
                                       "remaining of 60s")),
              1);

    // A new version starts afresh, even after the limit.
    EXPECT_TRUE(VT::shouldAttemptUpgrade(state, QStringLiteral("2.1"), 2, 60, 600, 4, clock));
    // The query itself resets the count when the version differs.
    EXPECT_EQ(state.attempts, 0);

    // Success clears the whole state, version included.
    VT::recordUpgradeResult(state, QStringLiteral("2.1"), true, clock);
    EXPECT_EQ(state.attempts, 0);
    EXPECT_TRUE(state.lastAttempt.isNull());
    EXPECT_TRUE(state.version.isEmpty());
}

TEST(UpgradeBackoff, DelayIsCappedAndDeferralCountsFromNow)
{
    FixedClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    VT::UpgradeRetryState state;
    const QString v = QStringLiteral("3.0");
    VT::deferUpgrade(state, v, 3, clock); // escalation 3 with free attempts 0
    EXPECT_EQ(state.attempts, 3);
    EXPECT_EQ(state.lastAttempt, clock.nowUtc());
    clock.advance(599);
    // 300 * 2^3 would be 2400 seconds; the cap makes it 600, so 599 is too early and 600 is
    // enough.
    EXPECT_FALSE(VT::shouldAttemptUpgrade(state, v, 0, 300, 600, 10, clock));
    clock.advance(1);
    EXPECT_TRUE(VT::shouldAttemptUpgrade(state, v, 0, 300, 600, 10, clock));

    // Huge escalations neither overflow nor exceed the cap.
    state.attempts = 1000;
    // The last attempt is still 600 seconds ago, so this passes only if the delay for escalation
    // 1000 stays within the cap. The limit of 5000 keeps the retry limit out of play.
    EXPECT_TRUE(VT::shouldAttemptUpgrade(state, v, 0, 300, 600, 5000, clock));
}

} // namespace
