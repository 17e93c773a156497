#include "core/Log.h"
#include "core/Termination.h"
#include "core/TerminationHandover.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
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
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.log"));
    VT::Log::initialize(log, VT::Log::Debug, false, "TEST");
    auto *handover = new VT::TerminationHandover(QCoreApplication::instance());
    ASSERT_EQ(VT::installSignalHandler(SIGUSR1, VT::onTerminationSignal), 0);

    bool flagSetBeforeTheLoopRan = false;
    QTimer::singleShot(0, [&] {
        raise(SIGUSR1);
        flagSetBeforeTheLoopRan = VT::isTerminationRequested();
        raise(SIGUSR1);
    });
    // A loop that does not end makes the test time out.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(flagSetBeforeTheLoopRan);
    EXPECT_TRUE(VT::isTerminationRequested());

    VT::installSignalHandler(SIGUSR1, SIG_DFL);
    delete handover;
    VT::Log::logFile().close();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    const QString line =
        QStringLiteral("|main|FATAL|TEST|Received signal (%1): triggering process termination.\n").arg(SIGUSR1);
    EXPECT_EQ(text.count(line), 2) << text.toStdString();
}

} // namespace

namespace {

TEST(Termination, HandlerThatCannotBeInstalledIsLogged)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("test.log"));
    VT::Log::initialize(log, VT::Log::Debug, false, "TEST");
    EXPECT_NE(VT::installSignalHandler(SIGKILL, VT::onTerminationSignal), 0);
    VT::Log::logFile().close();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains(QByteArray("|FATAL|TEST|failed to set up signal handler for signum: ")
                                     + QByteArray::number(SIGKILL) + "\n"));
}

} // namespace
