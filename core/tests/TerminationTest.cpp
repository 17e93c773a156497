/*
 * Checks signal handler installation and the path from a raised signal through onTerminationSignal
 * and TerminationHandover to the end of the Qt event loop. Without a TerminationHandover the
 * handler has no effect. With one, it sets a process-wide flag, logs a FATAL line and quits the
 * loop.
 */
#include "core/Log.h"
#include "core/Termination.h"
#include "core/TerminationHandover.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(Termination, SignalNumberZeroIsNoOp)
{
    EXPECT_EQ(VT::installSignalHandler(0, SIG_IGN), 0);
}

TEST(Termination, WithoutReceiverASignalChangesNothing)
{
    VT::onTerminationSignal(SIGTERM);
    EXPECT_FALSE(VT::isTerminationRequested());
}

TEST(Termination, SignalSetsTheFlagAndQuitsTheEventLoopOnTheMainThread)
{
    // The flag is never cleared: the signal is raised in a child process.
    if (!vttest::inTestChild()) {
        const vttest::ProgramRun run = vttest::runThisTestInChild();
        EXPECT_TRUE(run.ok) << run.output.constData() << run.errorOutput.constData();
        return;
    }
    const vttest::LogCapture log(VT::Log::Debug);
    auto *handover = new VT::TerminationHandover(QCoreApplication::instance());
    ASSERT_EQ(VT::installSignalHandler(SIGUSR1, VT::onTerminationSignal), 0);

    bool flagSetBeforeTheLoopRan = false;
    // The timer fires once exec() is running, so both signals arrive inside a live loop. The flag
    // is read between them to show that the first signal alone sets it.
    QTimer::singleShot(0, [&] {
        raise(SIGUSR1);
        flagSetBeforeTheLoopRan = VT::isTerminationRequested();
        raise(SIGUSR1);
    });
    // A loop that does not end makes the test time out.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(flagSetBeforeTheLoopRan);
    EXPECT_TRUE(VT::isTerminationRequested());

    // Restores the default action before the receiver is deleted, so no later signal reaches the
    // handler without it.
    VT::installSignalHandler(SIGUSR1, SIG_DFL);
    delete handover;
    const QString line =
        QStringLiteral("|main|FATAL|TEST|Received signal (%1): triggering process termination.\n").arg(SIGUSR1);
    // Both raises are logged, although the first already requested termination.
    EXPECT_EQ(log.count(line), 2) << log.text().toStdString();
}

} // namespace

namespace {

TEST(Termination, HandlerThatCannotBeInstalledIsLogged)
{
    const vttest::LogCapture log(VT::Log::Debug);
    // POSIX does not allow SIGKILL to be caught, so installing a handler for it is sure to fail.
    EXPECT_NE(VT::installSignalHandler(SIGKILL, VT::onTerminationSignal), 0);
    EXPECT_TRUE(
        log.contains(QStringLiteral("|FATAL|TEST|failed to set up signal handler for signum: %1\n").arg(SIGKILL)));
}

} // namespace
