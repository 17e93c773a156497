// The scanner base on a real event loop and pool: inline and threaded
// delivery, refusal of a second threaded scan, new-data detection, the
// record registry and cancellation on destruction.
#include "inventory/FontScanner.h"
#include "inventory/InventoryScanner.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include <signal.h>

namespace {

// Runs small scanners through the InventoryScanner base and watches what it reports. startScan
// calls prepareScan on the caller's thread, then runScanner either on that thread or on another
// one, and the result is compared with the previous one to set the new-data flag of dataScanned.
// Reports collects those flags, and the threaded tests process events until a report arrives. The
// scanners that may still be running at destruction call stopScan in their own destructors.
VTIPlatformClient record(const QVariantMap &fields)
{
    return VTIPlatformClient(fields);
}

// Reports the record it is given; threaded or inline as asked.
class FakeScanner : public InventoryScanner
{
public:
    explicit FakeScanner(bool threaded)
        : m_threaded(threaded)
    { }
    // Stopping has to happen here and not later in the base: once this body ends, the gate and the
    // snapshot are destroyed, and a scan still running would use them.
    ~FakeScanner() override { stopScan(); }
    bool isThreaded() const override { return m_threaded; }

    // Set by the test before startScan. The scan itself does not read it but the copy made in
    // prepareScan, so the test may change it while a scan runs.
    VTIPlatformClient next;
    // A threaded scan waits for one release.
    QSemaphore gate;
    // Set this before startScan. The gate starts without permits, so a gated scan stands still
    // inside runScanner until the test releases one.
    bool gated = false;
    QThread *prepareThread = nullptr;
    // Atomic, as a pool thread writes it while the test's thread reads it. prepareThread needs no
    // such care because it is written during startScan on the test's own thread.
    std::atomic<QThread *> scanThread{nullptr};

protected:
    void prepareScan() override
    {
        prepareThread = QThread::currentThread();
        m_snapshot = next;
    }
    VTIPlatformClient runScanner() override
    {
        scanThread = QThread::currentThread();
        if (gated)
            gate.acquire();
        return m_snapshot;
    }

private:
    const bool m_threaded;
    VTIPlatformClient m_snapshot;
};

struct Reports
{
    explicit Reports(InventoryScanner *scanner)
    {
        // No receiver object is given, so the lambda runs on the thread that emits the signal. The
        // vector has no lock; it relies on reports arriving on the thread that reads it.
        QObject::connect(scanner, &InventoryScanner::dataScanned,
                         [this](InventoryScanner *, bool newData, bool) { flags.push_back(newData); });
    }
    std::vector<bool> flags;
};

TEST(InventoryScannerTest, AnInlineScanReportsBeforeStartScanReturns)
{
    FakeScanner scanner(false);
    scanner.next = record({{QStringLiteral("cpu_count"), 4}});
    Reports reports(&scanner);
    EXPECT_TRUE(scanner.startScan());
    // No events are processed before this check, so the report must have come from within
    // startScan.
    EXPECT_EQ(reports.flags, std::vector<bool>{true});
    EXPECT_EQ(scanner.scanThread.load(), QThread::currentThread());
}

TEST(InventoryScannerTest, AThreadedScanRefusesASecondStartAndReportsOnceFromItsPool)
{
    FakeScanner scanner(true);
    scanner.gated = true;
    scanner.next = record({{QStringLiteral("cpu_count"), 4}});
    Reports reports(&scanner);

    // The first scan is held at the gate, so the second start is sure to meet a running scan and
    // the result does not depend on timing.
    ASSERT_TRUE(scanner.startScan());
    EXPECT_FALSE(scanner.startScan()); // still running: refused, not queued
    EXPECT_TRUE(reports.flags.empty());
    scanner.gate.release();
    ASSERT_TRUE(vttest::processEventsUntil([&] { return reports.flags.size() == 1; }));
    EXPECT_EQ(scanner.prepareThread, QThread::currentThread());
    EXPECT_NE(scanner.scanThread.load(), QThread::currentThread());
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);

    // A later scan runs again; no stray report of the refused one comes first.
    scanner.gate.release();
    ASSERT_TRUE(scanner.startScan());
    // Waiting for at least two lets a surplus report show up in the comparison below. The second
    // flag is false because the same record, cpu_count 4, was scanned again.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return reports.flags.size() >= 2; }));
    EXPECT_EQ(reports.flags, (std::vector<bool>{true, false}));
}

TEST(InventoryScannerTest, NewDataIsAnyChangeOfTheFieldMapByStrictValueEquality)
{
    struct Step
    {
        const char *what;
        QVariantMap fields; // the scan's result
        bool resetFirst;
        bool newData;
    };
    const QString key = QStringLiteral("cpu_count");
    // The rows build on each other, since one scanner runs them in order. A new scanner and a
    // reset one both compare with an empty record: after reset the unchanged text counts as new,
    // while an empty result does not. The number 5 equals itself as a 64-bit value, but not the
    // text 5.
    const std::vector<Step> steps = {
        {"empty result after construction", {}, false, false},
        {"first value", {{key, 5}}, false, true},
        {"same value", {{key, 5}}, false, false},
        {"same number of another width", {{key, qint64(5)}}, false, false},
        {"the number turned into text", {{key, QStringLiteral("5")}}, false, true},
        {"same text", {{key, QStringLiteral("5")}}, false, false},
        {"same text after reset", {{key, QStringLiteral("5")}}, true, true},
        {"a key more", {{key, QStringLiteral("5")}, {QStringLiteral("ram_size"), 8}}, false, true},
        {"empty result", {}, false, true},
        {"empty result after reset", {}, true, false},
    };
    FakeScanner scanner(false);
    Reports reports(&scanner);
    for (const Step &step : steps) {
        if (step.resetFirst)
            scanner.reset();
        scanner.next = record(step.fields);
        scanner.startScan();
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(reports.flags.empty());
        EXPECT_EQ(reports.flags.back(), step.newData) << step.what;
        EXPECT_EQ(scanner.lastResult().data(), step.fields) << step.what;
    }
}

TEST(InventoryScannerTest, ARegisteredRecordReplacesTheScansOfItsClassWhileItLives)
{
    FontScanner fonts;
    FakeScanner other(false);
    other.next = record({{QStringLiteral("device_name"), QStringLiteral("own")}});
    const QVariantMap registered{{QStringLiteral("fonts"), QVariantList{QStringLiteral("Sans")}}};
    {
        // The override lasts as long as this object, so it must have a name. An unnamed temporary
        // would end the registration at the end of the statement.
        const auto fontRecord = InventoryScanner::RecordOverride::of<FontScanner>(record(registered));
        EXPECT_EQ(fonts.performScan().data(), registered);
        {
            const QVariantMap inner{{QStringLiteral("fonts"), QVariantList{QStringLiteral("Mono")}}};
            const auto nested = InventoryScanner::RecordOverride::of<FontScanner>(record(inner));
            EXPECT_EQ(fonts.performScan().data(), inner);
        }
        EXPECT_EQ(fonts.performScan().data(), registered); // the outer one is back
        other.startScan();                                 // other classes scan
        EXPECT_EQ(other.lastResult().data(), other.next.data());
    }
    EXPECT_EQ(fonts.performScan().data(), (QVariantMap{{QStringLiteral("fonts"), QVariantList()}})); // its own scan
}

class ThrowingScanner : public InventoryScanner
{
protected:
    VTIPlatformClient runScanner() override { throw std::runtime_error("no such device"); }
};

TEST(InventoryScannerTest, AScanThatThrowsReportsAnEmptyRecordAndLogsWhy)
{
    vttest::LogCapture log;
    ThrowingScanner scanner;
    Reports reports(&scanner);
    ASSERT_TRUE(scanner.startScan());
    ASSERT_TRUE(vttest::processEventsUntil([&] { return reports.flags.size() == 1; }));
    // The empty record left by the exception equals the empty starting state, so it is reported
    // but not as new data.
    EXPECT_FALSE(reports.flags[0]);
    EXPECT_TRUE(log.contains(QStringLiteral("ThrowingScanner failed: no such device")));
}

// Waits for a child process that would run for a minute.
class ProcessScanner : public InventoryScanner
{
public:
    ~ProcessScanner() override { stopScan(); }
    std::atomic<qint64> pid{0};

protected:
    VTIPlatformClient runScanner() override
    {
        QProcess child;
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        if (!child.waitForStarted())
            return VTIPlatformClient();
        // The child is made known to the scanner's control before its id is published in pid. When
        // the test sees the id and destroys the scanner, the control can therefore already end the
        // child.
        control().setChildProcess(child.processId());
        pid = child.processId();
        // Waits without a time limit, so just the end of the child lets this scan return.
        child.waitForFinished(-1);
        // Cleared once the child is gone, since the system may give its id to another process.
        control().setChildProcess(0);
        return VTIPlatformClient();
    }
};

TEST(InventoryScannerTest, DestroyingAScannerEndsItsRunningScanAndChildProcess)
{
    auto scanner = std::make_unique<ProcessScanner>();
    int reports = 0;
    QObject::connect(scanner.get(), &InventoryScanner::dataScanned, [&] { ++reports; });
    ASSERT_TRUE(scanner->startScan());
    ASSERT_TRUE(vttest::waitUntil([&] { return scanner->pid.load() > 0; }, 20000));
    // Copied first, as the field goes away with the scanner.
    const qint64 pid = scanner->pid;
    scanner.reset(); // returns once the child is gone, long before its minute
    // Signal 0 is not delivered; it just tests whether the process exists. An ended child that
    // nobody has waited for would still be found, so ESRCH also shows that it was collected.
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Gives a report that was still queued the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 0);
}

} // namespace
