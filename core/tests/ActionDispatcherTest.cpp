/*
 * Exercises a dispatcher that spreads actions over a fixed set of threads, choosing the thread
 * from the action's key. Actions whose keys map to the same thread run one after another, while
 * other keys can overlap. Each test hands over lambdas that release semaphores, and the test
 * thread waits on those with a time limit, so a lost action shows up as a failed expectation and
 * not as a hang. The later tests cover the life cycle: actions queued before start, a repeated
 * stop, and actions still queued when stop is asked for.
 */
#include "core/ActionDispatcher.h"

#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace {

constexpr int kWaitMs = 30000; // generous: CI machines are slow

TEST(ActionDispatcher, ZeroExecutorsIsRefused)
{
    EXPECT_THROW(VT::ActionDispatcher(QStringLiteral("Loader"), 0), std::invalid_argument);
    EXPECT_THROW(VT::ActionDispatcher(QStringLiteral("Loader"), -1), std::invalid_argument);
}

TEST(ActionDispatcher, ExecutorsAreNamedAfterTheDispatcher)
{
    // Executor names count from 0, so "Loader[2]" is the last of three. The threads exist from
    // construction, but they do not run until start is called.
    VT::ActionDispatcher dispatcher(QStringLiteral("Loader"), 3);
    EXPECT_EQ(dispatcher.executorCount(), 3);
    EXPECT_EQ(dispatcher.executorForTest(2)->objectName(), QStringLiteral("Loader[2]"));
    EXPECT_FALSE(dispatcher.executorForTest(0)->isRunning());
}

TEST(ActionDispatcher, EqualKeysRunInOrderOnOneThread)
{
    VT::ActionDispatcher dispatcher(QStringLiteral("Seq"), 4);
    QMutex mutex;
    QList<int> order;
    QList<QThread *> threads;
    QSemaphore done;
    dispatcher.start();
    for (int i = 0; i < 30; ++i) {
        // The keys differ but share a remainder: 1 % 4, 5 % 4 and 9 % 4 are all 1. The 30 actions
        // therefore go to executor 1, and their order of dispatch must survive the mix of keys.
        const unsigned key = 1 + 4 * unsigned(i % 3); // 1, 5, 9
        dispatcher.dispatch(key, [&, i] {
            QMutexLocker locker(&mutex);
            order.append(i);
            threads.append(QThread::currentThread());
            done.release();
        });
    }
    // Each action releases once after both appends, so holding 30 permits means both lists are
    // complete before they are compared.
    ASSERT_TRUE(done.tryAcquire(30, kWaitMs));
    QList<int> expected;
    for (int i = 0; i < 30; ++i)
        expected.append(i);
    EXPECT_EQ(order, expected);
    for (QThread *t : threads)
        EXPECT_EQ(t, dispatcher.executorForTest(1));
}

TEST(ActionDispatcher, DifferentKeysRunInParallel)
{
    VT::ActionDispatcher dispatcher(QStringLiteral("Par"), 4);
    dispatcher.start();
    QSemaphore firstStarted, secondRan, release;
    dispatcher.dispatch(1, [&] {
        firstStarted.release();
        release.tryAcquire(1, kWaitMs); // blocks executor 1 until the other key has run
    });
    // Wait until executor 1 is really busy; otherwise the second action could pass without any
    // overlap having been shown.
    ASSERT_TRUE(firstStarted.tryAcquire(1, kWaitMs));
    dispatcher.dispatch(2, [&] { secondRan.release(); });
    EXPECT_TRUE(secondRan.tryAcquire(1, kWaitMs));
    release.release();
}

TEST(ActionDispatcher, ThrowingActionIsLoggedAndTheLoopGoesOn)
{
    vttest::LogCapture log;
    VT::ActionDispatcher dispatcher(QStringLiteral("Throw"), 1);
    QSemaphore after;
    dispatcher.start();
    dispatcher.dispatch(0, [] { throw std::runtime_error("boom"); });
    // A single executor runs both actions in order, so this one running proves that the loop
    // outlived the exception and had already dealt with it when the log is counted.
    dispatcher.dispatch(0, [&] { after.release(); });
    ASSERT_TRUE(after.tryAcquire(1, kWaitMs));
    EXPECT_EQ(log.count(QStringLiteral("Exception propogated out to ActionDispatcher loop: what=boom")), 1);
}

TEST(ActionDispatcher, ActionsGivenBeforeStartRunAfterIt)
{
    VT::ActionDispatcher dispatcher(QStringLiteral("Early"), 2);
    QSemaphore ran;
    dispatcher.dispatch(7, [&] { ran.release(); });
    EXPECT_FALSE(ran.tryAcquire(1, 50)); // nothing runs before the threads start
    dispatcher.start();
    EXPECT_TRUE(ran.tryAcquire(1, kWaitMs));
}

TEST(ActionDispatcher, StopWakesIdleExecutorsAndIsRepeatable)
{
    VT::ActionDispatcher dispatcher(QStringLiteral("Stop"), 3);
    dispatcher.start();
    // Let the executors reach their wait.
    QSemaphore ran;
    // Keys 0, 1 and 2 modulo 3 reach each executor once, so all three threads have worked before
    // stop is called.
    for (unsigned k = 0; k < 3; ++k)
        dispatcher.dispatch(k, [&] { ran.release(); });
    ASSERT_TRUE(ran.tryAcquire(3, kWaitMs));
    dispatcher.stop();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(dispatcher.executorForTest(i)->isFinished());
    dispatcher.stop();
}

TEST(ActionDispatcher, StopDropsQueuedActionsAfterTheRunningOne)
{
    QSemaphore started, release;
    std::atomic<int> ran{0};
    {
        VT::ActionDispatcher dispatcher(QStringLiteral("Drop"), 1);
        dispatcher.start();
        dispatcher.dispatch(0, [&] {
            started.release();
            release.tryAcquire(1, kWaitMs);
            ++ran;
        });
        ASSERT_TRUE(started.tryAcquire(1, kWaitMs));
        dispatcher.dispatch(0, [&] { ++ran; });
        // Stop blocks until the running action returns, and that action waits for a permit from
        // this thread. Calling stop here directly would hold up the test until the action's own
        // wait ran out.
        QThread *stopper = QThread::create([&] { dispatcher.stop(); });
        stopper->start();
        // Stop waits for the running action; let it finish once stop has asked.
        vttest::waitUntil([&] { return dispatcher.executorForTest(0)->isInterruptionRequested(); }, kWaitMs, 1);
        release.release();
        ASSERT_TRUE(stopper->wait(kWaitMs));
        delete stopper;
    } // the destructor drops the queued action
    EXPECT_EQ(ran.load(), 1);
}

} // namespace
