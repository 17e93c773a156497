// vtinv-probe run drives the real inventory manager over a real preferences
// file: its log shows the scans, the send decisions and the exit upload in
// the daemon's line format. vtinv-probe scan prints the records of single
// scanners and of a full run.
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks vtinv-probe from outside: a test starts the built program as a child process, then looks
// at its status, its output, its error text and the files it left. A temporary folder passed as
// --root holds the state of a test, so several processes started in turn can share it, as the
// policy test does when a second process reports what the first one stored. The scan helper turns
// one scan's output into a JSON object, and the scan tests compare such objects key by key or as a
// whole.
QJsonObject scan(const QString &target, const QString &root)
{
    const vttest::ProgramRun run = vttest::runProgram(
        QStringLiteral(VTINV_PROBE), {QStringLiteral("scan"), target, QStringLiteral("--root"), root}, {}, 120000);
    // These are EXPECT checks because a fatal ASSERT contains a plain return and does not compile
    // in a function that returns a value. The scanner's name is in the message since one test
    // calls this in a loop.
    EXPECT_TRUE(run.ok) << target.toStdString() << ": " << run.errorOutput.constData();
    const QJsonDocument document = QJsonDocument::fromJson(run.output);
    EXPECT_TRUE(document.isObject()) << run.output.constData();
    // Output that is no JSON object gives an empty object here, so the caller's key checks fail as
    // well instead of reading garbage.
    return document.object();
}

// The full run merges what the single scans report; the keys that do not
// move between runs carry the same values.
TEST(InventoryProbeTest, ScanPrintsOneScannerOrTheMergedFullRun)
{
    QTemporaryDir dir;
    const QJsonObject system = scan(QStringLiteral("SystemInfoScanner"), dir.path());
    const QJsonObject network = scan(QStringLiteral("NetworkScanner"), dir.path());
    const QJsonObject all = scan(QStringLiteral("all"), dir.path());

    // free_disk_space is required here but missing from the comparison list further down: the
    // scans run in separate processes one after another, and the free space can change between
    // them.
    for (const char *key : {"cpu_count", "cpu_type", "device_name", "free_disk_space", "operating_system", "ram_size",
                            "time_zone", "total_disk_space"})
        EXPECT_TRUE(system.contains(QLatin1String(key))) << key;
    // Reading a missing key from a const QJsonObject gives an undefined value, and toString turns
    // that into an empty string. A missing operating_system therefore fails the comparison and
    // does not crash.
    EXPECT_EQ(system[QStringLiteral("operating_system")][QStringLiteral("type")].toString(), QStringLiteral("LIN"));
    EXPECT_TRUE(network[QStringLiteral("network_interfaces")].isArray());

    for (const char *key :
         {"cpu_count", "cpu_type", "device_name", "operating_system", "ram_size", "time_zone", "total_disk_space"})
        EXPECT_EQ(all[QLatin1String(key)], system[QLatin1String(key)]) << key;
    EXPECT_TRUE(all.contains(QStringLiteral("free_disk_space")));
    EXPECT_EQ(all[QStringLiteral("network_interfaces")], network[QStringLiteral("network_interfaces")]);
    // The presence of current_ip_address is not required first. Where both runs report none, two
    // undefined values compare equal, so a machine without an address passes.
    EXPECT_EQ(all[QStringLiteral("current_ip_address")], network[QStringLiteral("current_ip_address")]);
}

// The client-state scanners of a client that never logged on, with the
// preferences' initial values: each alone, and all of them in the full run.
TEST(InventoryProbeTest, TheClientStateScannersAnswerAloneAndInTheFullRun)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *scanner;
        const char *record;
    };
    // Each record is the scanner's complete answer, compared as a parsed object: an extra key
    // fails as much as a missing one, while the order of the keys does not matter.
    // ApplicationScanner has to answer with an object that has no keys.
    const Case cases[] = {
        {"GeoLocationScanner", R"({"is_tracking_enabled":false})"},
        {"LoginScanner", R"({"last_logged_in_username":null,"user_logins":[]})"},
        {"ApplicationScanner", "{}"},
        {"VantrellScanner",
         R"({"policies":[],"vantrell_client_locked":false,"vantrell_client_name":"","vantrell_model_number":0})"},
        {"ClientConfigurationScanner",
         R"({"current_messaging_upstream":"","current_upstream_host":"","current_upstream_port":0,)"
         R"("remote_access_policy":1,"route_messages_is_used":false,"server_address":"no.server.set",)"
         R"("tornel_source":[]})"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan(QLatin1String(c.scanner), dir.path()), QJsonDocument::fromJson(c.record).object()) << c.scanner;
    // The version changes with the build, so its form is checked and not its value: three groups
    // of digits, such as 1.20.3. 1.20 or 1.20.3b would not match because the pattern is anchored
    // at both ends.
    const QJsonObject version = scan(QStringLiteral("VantrellClientVersionScanner"), dir.path());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(version[QStringLiteral("vantrell_client_version")].toString())
                    .hasMatch())
        << QJsonDocument(version).toJson().constData();

    const QJsonObject all = scan(QStringLiteral("all"), dir.path());
    // Presence is enough here, as the values of most of these keys were compared above. The full
    // run also has to keep keys of the machine scanners, for which cpu_count and
    // network_interfaces stand.
    for (const char *key :
         {"is_tracking_enabled", "tornel_source", "remote_access_policy", "vantrell_client_version",
          "vantrell_client_revision", "vantrell_model_number", "vantrell_client_locked", "policies", "filesets",
          "fonts", "user_logins", "last_logged_in_username", "cpu_count", "network_interfaces"})
        EXPECT_TRUE(all.contains(QLatin1String(key))) << key;
}

TEST(InventoryProbeTest, ScanOfAnUnknownScannerNamesTheKnownOnes)
{
    const vttest::ProgramRun run =
        vttest::runProgram(QStringLiteral(VTINV_PROBE), {QStringLiteral("scan"), QStringLiteral("NoSuchScanner")});
    EXPECT_FALSE(run.ok);
    // Nothing may reach the normal output on failure, so a caller that parses it as JSON does not
    // take the list of names for a record.
    EXPECT_TRUE(run.output.isEmpty());
    EXPECT_TRUE(run.errorOutput.contains("no scanner NoSuchScanner")) << run.errorOutput.constData();
    EXPECT_TRUE(run.errorOutput.contains("SystemInfoScanner")) << run.errorOutput.constData();
    EXPECT_TRUE(run.errorOutput.contains("NetworkScanner")) << run.errorOutput.constData();
}

TEST(InventoryProbeTest, ARunLogsTheScansAndTheSendDecisions)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString prefs = dir.filePath(QStringLiteral("vtcld.plist"));
    // The file starts tickleInterval at 1 and the --set-pref argument below names 2. The values
    // have to differ, since the run is expected to notice a change and scan again.
    ASSERT_TRUE(vttest::writeFile(prefs, "[General]\nserver=vt.example\ntickleInterval=1\n"));
    const QString log = dir.filePath(QStringLiteral("probe.log"));

    // A port nobody listens on: nothing is ever due for upload here.
    QTcpServer closed;
    // No port number is given, so the system picks a free one. It must be read before close(),
    // because serverPort() returns 0 on a server that is not listening.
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
    // Each entry is searched for on its own, so the list does not fix the order of the log lines.
    // Entries that end in a blank, like the waiting message, stop where the text starts to vary.
    const QStringList expected = {
        QStringLiteral("|DEBUG|CLIENT|InventoryManager::inventorySettingsChanged received a configuration change"),
        QStringLiteral("|DEBUG|CLIENT|InventoryManager::runScanners: running all scanners."),
        QStringLiteral("|INFO|CLIENT|non threaded scan for NetworkScanner started"),
        QStringLiteral("|INFO|CLIENT|started scan for FontScanner"),
        QStringLiteral("|INFO|CLIENT|finished scan for FontScanner"),
        QStringLiteral("Waiting for "),
        // A full run, not urgent: the send waits 0.75 to 1.25 tickle intervals.
        QStringLiteral(" scan finished. No other scanner is running, wait "),
        // The system information is pending, so a send is tried (the
        // service is unreachable here).
        QStringLiteral("|DEBUG|CLIENT|Sending data to inventory..."),
    };
    for (const QString &line : expected)
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    // The changed preferences rescan the express scanners.
    EXPECT_GE(text.count(QStringLiteral("started scan for ClientConfigurationScanner")), 2) << text.toStdString();
    // The leading line break ties the time stamp to the start of a log line. The hour may have one
    // or two digits, as in 9:07:03.120, and the milliseconds need three. The field after the time
    // may hold anything but a bar, so it cannot swallow the level and make a malformed line match.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(
        R"(\n\d{4}-\d\d-\d\d \d{1,2}:\d\d:\d\d\.\d{3}\|[^|]*\|DEBUG\|CLIENT\|InventoryManager::runScanners)"))));
    // The test did not create this folder; its presence shows that the run made its data folder
    // below --root.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("var/Vantrell"))).exists());
}

TEST(InventoryProbeTest, BadOptionsAreRefusedWithUsageStatus)
{
    const QStringList base = {QStringLiteral("run"), QStringLiteral("--prefs"), QStringLiteral("/nonexistent")};
    // In order: the fingerprint and inventory options missing altogether, an inventory value that
    // is no URL, a --set-pref without a value, and a --fingerprint as the last argument with
    // nothing after it.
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
        // The message has to begin with program and subcommand, which tells it apart from other
        // text on the error output.
        EXPECT_TRUE(run.errorOutput.startsWith("vtinv-probe run: ")) << run.errorOutput.constData();
    }
}

// vtinv-probe policy apply hands a policy file to the real policy manager;
// policy states starts one again, which applies the stored policy and keeps
// the records it made.
TEST(InventoryProbeTest, PolicyApplyAndStatesGiveTheSameRecords)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("policy.plist"));
    // Two of the three payloads have a bundle id the manager knows. The third,
    // com.example.unknown, is to be left out without failing the whole file, which is why two
    // records are expected below.
    ASSERT_TRUE(vttest::writeFile(
        file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>payloads</key><array>"
              "<dict><key>bundle_id</key><string>com.vantrell.policy.kiosk2</string><key>fsId</key><integer>4</integer>"
              "<key>app_name</key><string>Store</string></dict>"
              "<dict><key>bundle_id</key><string>com.vantrell.policy.software_update</string>"
              "<key>fsId</key><integer>12</integer></dict>"
              "<dict><key>bundle_id</key><string>com.example.unknown</string></dict>"
              "</array></dict></plist>\n"));
    // Runs the probe with the given arguments and returns its policies array. Failed runs or
    // output without that key give an empty array, which the size check below catches.
    const auto policies = [&](const QStringList &args) {
        const vttest::ProgramRun run = vttest::runProgram(QStringLiteral(VTINV_PROBE), args);
        EXPECT_TRUE(run.ok) << run.errorOutput.constData();
        return QJsonDocument::fromJson(run.output).object().value(QStringLiteral("policies")).toArray();
    };
    const QJsonArray applied =
        policies({QStringLiteral("policy"), QStringLiteral("apply"), file, QStringLiteral("--root"), dir.path()});
    // This one is fatal because the lines after it index the array; they would be out of range on
    // a shorter one.
    ASSERT_EQ(applied.size(), 2);
    EXPECT_EQ(applied[0].toObject().value(QStringLiteral("payload")).toString(), QStringLiteral("Kiosk policy"));
    EXPECT_EQ(applied[0].toObject().value(QStringLiteral("fileset_id")).toInt(), 4);
    EXPECT_EQ(applied[1].toObject().value(QStringLiteral("payload")).toString(),
              QStringLiteral("Software Update policy"));
    // The default of true makes a missing or non-boolean is_active fail. With the usual default of
    // false it would pass unnoticed.
    EXPECT_EQ(applied[1].toObject().value(QStringLiteral("is_active")).toBool(true), false);
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("var/Vantrell/policy.data"))));

    // The second process is not given the policy file as an argument, just the root. Comparing
    // whole arrays covers the fields not checked one by one above.
    EXPECT_EQ(policies({QStringLiteral("policy"), QStringLiteral("states"), QStringLiteral("--root"), dir.path()}),
              applied);
}

// vtinv-probe blocker runs the stored policy's blocker script, a harmless
// script of the test's own, from the folder below --root.
TEST(InventoryProbeTest, BlockerPrintsTheScriptsVerdict)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("var/Vantrell"));
    // No policy was applied in this test, so the folder has to be made by hand before policy.data
    // can be written into it.
    ASSERT_TRUE(QDir().mkpath(folder));
    // Exit code 0 means not blocked and 4 means blocked. The first pair is spelled out because the
    // compiler takes the element type from it; the second can then be a plain braced list.
    for (const auto &[exitCode, verdict] : {std::pair{0, "blocked=0\n"}, {4, "blocked=1\n"}}) {
        SCOPED_TRACE(exitCode);
        // The stored policy is written anew in both rounds, so the script run in the second round
        // ends with 4 and not with 0.
        ASSERT_TRUE(vttest::writeFile(
            folder + QStringLiteral("/policy.data"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>payloads</key><array>"
            "<dict><key>bundle_id</key><string>com.vantrell.policy.blocker_script</string>"
            "<key>scriptExtension</key><string>sh</string><key>script</key><string>#!/bin/sh\nexit "
                + QByteArray::number(exitCode) + "\n</string></dict></array></dict></plist>\n"));
        // Both rounds run without and with --force, and the verdict has to be the same.
        for (const QStringList &extra : {QStringList(), QStringList{QStringLiteral("--force")}}) {
            const vttest::ProgramRun run = vttest::runProgram(
                QStringLiteral(VTINV_PROBE),
                QStringList{QStringLiteral("blocker"), QStringLiteral("--root"), dir.path()} + extra);
            // The probe itself succeeds for either verdict; a blocked result is told through the
            // output and not through a failing status.
            EXPECT_TRUE(run.ok) << run.errorOutput.constData();
            EXPECT_EQ(run.output, verdict);
        }
    }
    // The script was run from a folder of its own and is gone with it.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("script-*"), QStringLiteral("blocker_script*")},
                                     QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList());
}

} // namespace
