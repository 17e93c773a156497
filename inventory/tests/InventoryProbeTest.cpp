// vtinv-probe run drives the real inventory manager over a real preferences
// file: its log shows the scans, the send decisions and the exit upload in
// the daemon's line format.
#include "testing/TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(InventoryProbeTest, ARunLogsTheScansAndTheSendDecisions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefs = dir.filePath(QStringLiteral("vtcld.plist"));
    ASSERT_TRUE(vttest::writeFile(prefs, "[General]\nserver=vt.example\ntickleInterval=1\n"));
    const QString log = dir.filePath(QStringLiteral("probe.log"));

    // A port nobody listens on: nothing is ever due for upload here.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("https://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();

    const vttest::ProgramRun run =
        vttest::runProgram(QStringLiteral(VTINV_PROBE),
                           {QStringLiteral("run"), QStringLiteral("--prefs"), prefs, QStringLiteral("--fingerprint"),
                            QStringLiteral("FP-1"), QStringLiteral("--inventory"), url, QStringLiteral("--set-pref"),
                            QStringLiteral("tickleInterval=2@2"), QStringLiteral("--exit-after"), QStringLiteral("4"),
                            QStringLiteral("--root"), dir.path(), QStringLiteral("--log"), log,
                            QStringLiteral("--level"), QStringLiteral("99")});
    ASSERT_TRUE(run.ok) << run.errorOutput.constData();

    const QString text = QString::fromUtf8(vttest::readFile(log));
    const QStringList expected = {
        QStringLiteral("|DEBUG|CLIENT|InventoryManager::inventorySettingsChanged received a configuration change"),
        QStringLiteral("|DEBUG|CLIENT|InventoryManager::runScanners: running all scanners."),
        QStringLiteral("|INFO|CLIENT|non threaded scan for NetworkScanner started"),
        QStringLiteral("|INFO|CLIENT|started scan for FontScanner"),
        QStringLiteral("|INFO|CLIENT|finished scan for FontScanner"),
        QStringLiteral("Waiting for "),
        // A full run, not urgent: the send waits 0.75 to 1.25 tickle intervals.
        QStringLiteral(" scan finished. No other scanner is running, wait "),
        // At the exit the pending record is sent, and it is empty.
        QStringLiteral("|DEBUG|CLIENT|Nothing to send to Inventory Server."),
    };
    for (const QString &line : expected)
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    // The changed preferences rescan the express scanners.
    EXPECT_GE(text.count(QStringLiteral("started scan for ClientConfigurationScanner")), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(
        R"(\n\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\.\d{3}\|[^|]*\|DEBUG\|CLIENT\|InventoryManager::runScanners)"))));
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("var/Vantrell"))).exists());
}

TEST(InventoryProbeTest, BadOptionsAreRefusedWithUsageStatus)
{
    const QStringList base = {QStringLiteral("run"), QStringLiteral("--prefs"), QStringLiteral("/nonexistent")};
    const std::vector<QStringList> cases = {
        base,
        base
            + QStringList{QStringLiteral("--fingerprint"), QStringLiteral("FP"), QStringLiteral("--inventory"),
                          QStringLiteral("not a url")},
        base
            + QStringList{QStringLiteral("--fingerprint"), QStringLiteral("FP"), QStringLiteral("--inventory"),
                          QStringLiteral("https://h/"), QStringLiteral("--set-pref"), QStringLiteral("tickle")},
        base + QStringList{QStringLiteral("--fingerprint")},
    };
    for (const QStringList &args : cases) {
        const vttest::ProgramRun run = vttest::runProgram(QStringLiteral(VTINV_PROBE), args);
        EXPECT_FALSE(run.ok) << args.join(' ').toStdString();
        EXPECT_TRUE(run.errorOutput.startsWith("vtinv-probe run: ")) << run.errorOutput.constData();
    }
}

} // namespace
