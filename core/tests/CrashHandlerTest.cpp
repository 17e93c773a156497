/*
 * Crashes a child process on purpose and then reads the log it left behind. The parent sets up the
 * log capture, the death test installs the handler and raises SIGFPE in the child, and the parent
 * checks the exit signal, the crash line and the backtrace format.
 */
#include "core/CrashHandler.h"
#include "core/Log.h"
#include "testing/LogCapture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(CrashHandlerDeathTest, CrashIsLoggedWithBacktraceAndEndsByTheSameSignal)
{
    // Must come before EXPECT_EXIT: the child inherits this log setup, and nothing it changes in
    // its own memory reaches the parent.
    const vttest::LogCapture log(VT::Log::Debug);
    EXPECT_EXIT(
        {
            VT::installCrashHandler(SIGFPE);
            raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("|FATAL|TEST|*** CRASHED WITH SIGNAL %1 (%2) ***\n")
                                  .arg(SIGFPE)
                                  .arg(QString::fromLocal8Bit(strsignal(SIGFPE)))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("*** BACKTRACE. The functions on the top might only refer to the signal handler ***")));
    // Frames read "module - function +offset", the offset in decimal; the C
    // library names its exported functions.
    EXPECT_TRUE(
        text.contains(QRegularExpression(QStringLiteral("\\*{4}\\[stack\\]\\*{4} \\S+libc\\S* - \\w+ \\+\\d+\n"))))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("+0x")));
}

} // namespace
