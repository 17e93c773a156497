/*
 * Runs a probe program as a separate process and checks, through its exit code and log file, that
 * an exception thrown in a slot is logged exactly once and that the event loop still handles the
 * next call.
 */
#include "testing/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(VTClientApplication, ExceptionOfASlotIsLoggedOnceAndTheLoopGoesOn)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("probe.log"));
    QProcess probe;
    probe.start(vttest::binaryDir() + QStringLiteral("/core/daemon/vtcld_notify_probe"), {log});
    ASSERT_TRUE(probe.waitForFinished(30000)) << probe.errorString().toStdString();
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 7); // the call queued after the throwing one ran
    const QString text = QString::fromUtf8(vttest::readFile(log));
    EXPECT_EQ(text.count(QStringLiteral("|FATAL|PROBE|Caught exception: probe failure\n")), 1) << text.toStdString();
}
