/*
 * Checks how moveSingletonToMainThread treats an object first created on a worker thread: its
 * thread affinity becomes the main thread and one WARN line reports the move. PoolService asks for
 * the move on each instance() call, and runOnWorker supplies the foreign thread. The service is a
 * function-local static, built once per process, so a test that expects the WARN line must be the
 * first in its process to touch it.
 */
#include "core/Log.h"
#include "core/Singleton.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class PoolService : public QObject
{
    Q_OBJECT

public:
    static PoolService *instance()
    {
        // A QObject belongs to the thread that constructs it, so whichever thread gets here first
        // decides where the service starts out.
        static PoolService service;
        // Must run on the creating thread, because Qt lets an object be pushed to another thread
        // only from the one it lives in.
        moveSingletonToMainThread(&service);
        return &service;
    }
};

class WorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit WorkerThread(std::function<void()> work)
        : work(std::move(work))
    { }
    void run() override { work(); }
    std::function<void()> work;
};

class SingletonTest : public ::testing::Test
{
protected:
    QString logText() const { return log.text(); }
    void runOnWorker(const std::function<void()> &work)
    {
        WorkerThread worker(work);
        // The name shows up both in the thread column of the log line and in the text of the
        // message.
        worker.setObjectName(QStringLiteral("pool-7"));
        worker.start();
        // Waiting up to 30 seconds here also keeps the by-reference captures of the callers'
        // lambdas valid while the worker uses them.
        ASSERT_TRUE(worker.wait(30000));
    }
    vttest::LogCapture log{VT::Log::Debug};
};

TEST_F(SingletonTest, CreatedOnAnotherThreadMovesOnceWithOneWarnLine)
{
    QThread *createdOn = nullptr;
    QThread *livesOn = nullptr;
    runOnWorker([&] {
        createdOn = QThread::currentThread();
        livesOn = PoolService::instance()->thread();
        PoolService::instance();
    });
    EXPECT_EQ(livesOn, QCoreApplication::instance()->thread());
    EXPECT_NE(createdOn, livesOn);
    runOnWorker([] { PoolService::instance(); });
    PoolService::instance();

    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("singleton from")), 1) << log.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("|pool-7|WARN|TEST|Moving (anonymous namespace)::PoolService singleton from "
                                    "(anonymous namespace)::WorkerThread:pool-7 to the main thread\n")))
        << log.toStdString();
}

TEST_F(SingletonTest, MainThreadObjectsAndThreadsAreLeftAlone)
{
    QObject onMain;
    moveSingletonToMainThread(&onMain);
    QThread thread;
    moveSingletonToMainThread(&thread);
    EXPECT_EQ(onMain.thread(), QThread::currentThread());
    EXPECT_FALSE(logText().contains(QStringLiteral("Moving")));
}

TEST_F(SingletonTest, BelowWarnTheMoveStillHappensSilently)
{
    // Fatal filters out the WARN line, so only the changed affinity can show that the move took
    // place.
    VT::Log::setLevel(VT::Log::Fatal);
    QThread *livesOn = nullptr;
    runOnWorker([&] { livesOn = PoolService::instance()->thread(); });
    EXPECT_EQ(livesOn, QCoreApplication::instance()->thread());
    EXPECT_FALSE(logText().contains(QStringLiteral("Moving")));
}

} // namespace

#include "SingletonTest.moc"
