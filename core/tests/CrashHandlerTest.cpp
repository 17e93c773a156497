#include "core/CrashHandler.h"
#include "core/Log.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString readText(const QString &path)
{
    return QString::fromUtf8(vttest::readFile(path));
}

TEST(CrashHandlerDeathTest, CrashIsLoggedWithBacktraceAndEndsByTheSameSignal)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crash.log"));
    EXPECT_EXIT(
        {
            VT::Log::initialize(path, VT::Log::Debug, false, "TEST");
            VT::installCrashHandler(SIGFPE);
            raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    const QString text = readText(path);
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
