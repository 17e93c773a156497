// The two custom-field scanners on real files: the custom values file with a
// real file watcher, and real /bin/sh scripts written to and run from a
// temporary data folder.
#include "inventory/CustomFieldCmdLineScanner.h"
#include "inventory/CustomFieldScriptScanner.h"

#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/JsonHelpers.h"
#include "core/VariantUtils.h"
#include "inventory/FixedFolder.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/QtPrinters.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kCustomFields = QStringLiteral("CustomFields");

// Returns a std::string because gtest messages print that type directly.
std::string json(const QVariant &value)
{
    return VT::variantToJsonBytes(value).toStdString();
}

// A stored definition; provider codes as the server stores them (1 script,
// 2 command line).
QVariantMap definition(const QString &name, const char *type, int provider, const QVariantMap &shell = {},
                       const QVariantList &choices = {})
{
    QVariantMap map = {{"field_name", name},
                       {"display_name", name},
                       {"data_type", QString::fromLatin1(type)},
                       {"provider", provider},
                       {"choices", choices}};
    // Shell settings sit under a macos key inside metadata. Without any, the definition has no
    // metadata key at all.
    if (!shell.isEmpty())
        map.insert("metadata", QVariantMap{{"macos", shell}});
    return map;
}

std::vector<CustomFieldPtr> fields(const QVariantList &definitions)
{
    bool ok = false;
    std::vector<CustomFieldPtr> list = CustomField::fromDefinitionList(definitions, &ok);
    // Does not stop the test, because gtest's fatal checks cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(ok);
    return list;
}

// A record without its "updateTime", which must be a current UTC time.
QVariantMap withoutTime(QVariantMap record)
{
    // The record is a copy, so taking the key out leaves the caller's record whole and lets the
    // rest be compared exactly.
    const QDateTime time = QDateTime::fromString(record.take("updateTime").toString(), Qt::ISODate);
    // A text without a zone would be read as local time, so this also demands that the stored text
    // itself marks UTC.
    EXPECT_TRUE(time.isValid() && time.timeSpec() == Qt::UTC);
    // The difference is signed, so the absolute value lets the stamp lie just under five minutes
    // to either side of now.
    EXPECT_LT(qAbs(time.secsTo(QDateTime::currentDateTimeUtc())), 300);
    return record;
}

class CmdLineScannerTest : public ::testing::Test
{
protected:
    QString file() const { return dir.filePath("custom.ini"); }
    void write(const QVariantMap &values)
    {
        // The settings object is local, and its destructor has written the file by the time this
        // returns. Keys that are not passed in keep the value they had in an existing file.
        QSettings settings(file(), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }

    QTemporaryDir dir;
};

TEST_F(CmdLineScannerTest, AMissingFileIsCreatedPrivateAndThenReportsTheUserFields)
{
    CustomFieldCmdLineScanner scanner(file());
    // The first scan comes back empty and the file exists after it, so only the second has
    // something to read.
    EXPECT_TRUE(scanner.performScan().data().isEmpty());
    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &info), 0);
    // The mask takes in the set-id and sticky bits along with the permissions, so exactly read and
    // write for the owner must be set.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const QVariantMap second = scanner.performScan().data();
    // With no values in the file the four user fields are reported as unset rather than left out.
    // CustomFields is an empty map because no definitions were given.
    const QVariantMap expected = {{"CustomFields", QVariantMap()},
                                  {"department", QVariant()},
                                  {"building", QVariant()},
                                  {"location", QVariant()},
                                  {"monitor_id", QVariant()}};
    EXPECT_TRUE(VT::variantsEqual(second, expected)) << json(second);
}

TEST_F(CmdLineScannerTest, CommandLineFieldsGetTheirValueRecords)
{
    write({{"count", "12"},
           {"bad_count", "many"},
           {"colour", "green"},
           {"size", "XL"},
           {"scripted", "x"},
           {"department", "lab"}});
    CustomFieldCmdLineScanner scanner(file());
    // Two of these must not show up in the result: scripted has a value in the file but a script
    // as its provider, and absent has the right provider but no value.
    scanner.setDefinitions(fields({definition("count", "int", 2), definition("bad_count", "int", 2),
                                   definition("colour", "string", 2), definition("size", "string", 2, {}, {"S", "M"}),
                                   definition("scripted", "string", 1), definition("absent", "string", 2)}));
    vttest::LogCapture log;
    const QVariantMap record = scanner.performScan().data();
    const QVariantMap values = record.value(kCustomFields).toMap();
    struct Row
    {
        const char *name;
        QVariantMap expected;
    };
    // Status 0 goes with a usable value, 2 with a text that does not convert, such as "many" for
    // an int, and 3 with a value outside the choices, such as XL against S and M. exitCode is
    // present but unset, as no script is involved.
    const Row rows[] = {
        {"count", {{"exitCode", QVariant()}, {"value", 12}, {"status", 0}}},
        {"bad_count", {{"exitCode", QVariant()}, {"value", QVariant()}, {"status", 2}}},
        {"colour", {{"exitCode", QVariant()}, {"value", "green"}, {"status", 0}}},
        {"size", {{"exitCode", QVariant()}, {"value", QVariant()}, {"status", 3}}},
    };
    // Map keys come out sorted, so this compares the full set of reported fields whatever the
    // order of the definitions.
    EXPECT_EQ(values.keys(), (QStringList{"bad_count", "colour", "count", "size"}));
    for (const Row &row : rows) {
        const QVariantMap got = withoutTime(values.value(row.name).toMap());
        EXPECT_TRUE(VT::variantsEqual(got, row.expected)) << row.name << json(got);
    }
    // Looks at the type itself: the file was given the text 12, and it has to come back as an int.
    EXPECT_EQ(values.value("count").toMap().value("value").typeId(), QMetaType::Int);
    EXPECT_EQ(record.value("department"), QVariant("lab"));
    // Not in the file, yet still a key of the record, like the unset user fields of an empty file.
    EXPECT_TRUE(record.contains("monitor_id"));
    const QStringList fatal = log.messages("FATAL");
    EXPECT_TRUE(fatal.contains("Custom Field value conversion failed, name: bad_count, type: int"))
        << qPrintable(log.text());
    EXPECT_TRUE(fatal.contains("Custom Field value is not acceptable, name: size, type: string, value: XL"))
        << qPrintable(log.text());
}

TEST_F(CmdLineScannerTest, TheFileIsWatchedAgainWhenReplacedAndErrorsDoNotStopLaterScans)
{
    // The file has to exist before the scanner is built, since the constructor is expected to put
    // it under watch.
    write({{"department", "lab"}});
    // The line about the watcher is logged at debug level during construction, so the capture has
    // to be open at that level first.
    vttest::LogCapture log(VT::Log::Debug);
    CustomFieldCmdLineScanner scanner(file());
    EXPECT_TRUE(log.messages("DEBUG").contains("adding watcher to custom file result = 1")) << qPrintable(log.text());
    QSignalSpy scans(&scanner, &InventoryScanner::dataScanned);

    // The settings writer replaces the file whole; each replacement is seen.
    for (const char *department : {"lab", "office", "hall"}) {
        // Counted before the write, so the wait below needs a scan delivered after it. The first
        // pass writes "lab" again, where the value alone could not show that a new scan took
        // place.
        const qsizetype before = scans.size();
        write({{"department", department}});
        ASSERT_TRUE(vttest::processEventsUntil([&] {
            return scans.size() > before && scanner.lastResult().value("department") == QVariant(department);
        })) << department;
        // A QFileSystemWatcher stops watching a file that is removed or replaced. The path must be
        // back in its list before the next write, or that replacement would go unseen.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return scanner.watcherForTest().files().contains(file()); }));
    }

    // A folder where the file should be cannot be read: logged, and the
    // next scan after the file is back reads it again.
    const QString path = file();
    // The name has to be free before a folder can take it.
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_TRUE(scanner.performScan().data().isEmpty());
    EXPECT_TRUE(log.messages("FATAL").contains("Error reading custom data file. Access error."))
        << qPrintable(log.text());
    ASSERT_TRUE(QDir().rmdir(path));
    write({{"department", "yard"}});
    // "yard" has not been used before in this test, so it cannot come from an earlier scan.
    EXPECT_EQ(scanner.performScan().value("department"), QVariant("yard"));
}

// Script logs go to a folder of the test.
class ScriptLogFolder
{
public:
    // Constructor and destructor form a pair, so a fixture that holds this as a member undoes the
    // override even when a test ends early.
    explicit ScriptLogFolder(const QString &folder) { VT::setScriptLogFolderOverride(folder); }
    ~ScriptLogFolder() { VT::setScriptLogFolderOverride(QString()); }
};

class ScriptScannerTest : public ::testing::Test
{
protected:
    // Settings for one script. The shebang and the closing line feed are added here, so a body
    // consists of the commands alone.
    static QVariantMap shell(const QString &body, const QVariantMap &more = {})
    {
        QVariantMap settings = {{"source", QStringLiteral("#!/bin/sh\n") + body + '\n'},
                                {"extension", "sh"},
                                {"must_exit_zero", true},
                                {"replace_line_feed", true}};
        // Inserted after the defaults, so an entry with the same key replaces them: an empty
        // extension passed in takes the place of sh.
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            settings.insert(it.key(), it.value());
        return settings;
    }
    QVariantMap scan(const QVariantList &definitions)
    {
        // Uses performScan, which returns the record directly, so no signal or event loop is
        // needed. The result holds one entry per reported field, keyed by field name.
        scanner.setDefinitions(fields(definitions));
        return scanner.performScan().value(kCustomFields).toMap();
    }
    // What the data folder holds besides the script logs' and the fixed
    // folder's: nothing once every script has run.
    QStringList leftInDataFolder() const
    {
        // A data folder that was never made gives an empty list too.
        return QDir(dir.filePath("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    vttest::PathsOverride paths{{dir.filePath("data"), dir.filePath("vtcld.log")}};
    FixedFolder::Override fixed{dir.filePath("fixed")};
    ScriptLogFolder logs{dir.filePath("logs")};
    // Declared last, so it is destroyed first, while the folders and overrides it works with are
    // still in place.
    CustomFieldScriptScanner scanner;
};

TEST_F(ScriptScannerTest, ScriptOutputBecomesTheValueRecord)
{
    // The script prints 07:08:09 and the stored value has to be 07:08, with the seconds dropped.
    const QDateTime minutes(QDate(2024, 5, 6), QTime(7, 8), Qt::UTC);
    struct Case
    {
        const char *what;
        const char *type;
        QVariantMap shell;
        QVariantList choices;
        // A broken exit rule gives status 1 and no value key at all. A failed conversion (2) or a
        // value outside the choices (3) keeps the key with an unset value, so the two kinds must
        // not be written alike.
        QVariantMap expected; // without "updateTime"
    };
    // The closing line feed of the output is dropped in any case, and replace_line_feed decides
    // only about the inner ones: "two", line feed, "words" becomes "two words" or stays on two
    // lines. Spaces are kept for a string and trimmed for an int. Empty output is an unset value
    // with status 0, but it becomes status 3 as soon as the field has choices.
    const std::vector<Case> cases = {
        {"two lines joined",
         "string",
         shell("printf 'two\\nwords\\n'"),
         {},
         {{"exitCode", 0}, {"value", "two words"}, {"status", 0}}},
        {"line feeds kept",
         "string",
         shell("printf 'two\\nwords\\n'", {{"replace_line_feed", false}}),
         {},
         {{"exitCode", 0}, {"value", "two\nwords"}, {"status", 0}}},
        {"text untrimmed",
         "string",
         shell("echo '  padded '"),
         {},
         {{"exitCode", 0}, {"value", "  padded "}, {"status", 0}}},
        {"int trimmed", "int", shell("echo ' 42 '"), {}, {{"exitCode", 0}, {"value", 42}, {"status", 0}}},
        {"int not a number", "int", shell("echo many"), {}, {{"exitCode", 0}, {"value", QVariant()}, {"status", 2}}},
        {"date-time to the minute",
         "datetime",
         shell("echo 2024-05-06T07:08:09Z"),
         {},
         {{"exitCode", 0}, {"value", minutes}, {"status", 0}}},
        {"no date-time", "datetime", shell("echo later"), {}, {{"exitCode", 0}, {"value", QVariant()}, {"status", 2}}},
        {"must exit zero", "int", shell("echo 5; exit 3"), {}, {{"exitCode", 3}, {"status", 1}}},
        {"exit code allowed",
         "int",
         shell("echo 5; exit 3", {{"must_exit_zero", false}}),
         {},
         {{"exitCode", 3}, {"value", 5}, {"status", 0}}},
        {"not a choice",
         "string",
         shell("echo c"),
         {"a", "b"},
         {{"exitCode", 0}, {"value", QVariant()}, {"status", 3}}},
        {"a choice", "string", shell("echo b"), {"a", "b"}, {{"exitCode", 0}, {"value", "b"}, {"status", 0}}},
        {"empty output", "string", shell("true"), {}, {{"exitCode", 0}, {"value", QVariant()}, {"status", 0}}},
        {"empty output while restricted",
         "string",
         shell("true"),
         {"a"},
         {{"exitCode", 0}, {"value", QVariant()}, {"status", 3}}},
        {"arguments and environment",
         "string",
         shell("echo \"$1 $2 $A$B\"",
               {{"arguments", QStringList{"one", "two words"}}, {"environment", QVariantMap{{"B", "b"}, {"A", "a"}}}}),
         {},
         {{"exitCode", 0}, {"value", "one two words ab"}, {"status", 0}}},
        {"no extension",
         "string",
         shell("echo plain", {{"extension", ""}}),
         {},
         {{"exitCode", 0}, {"value", "plain"}, {"status", 0}}},
    };
    // All cases go into a single scan as f0, f1 and so on, so this also shows that a failing
    // script does not keep the later ones from running.
    QVariantList definitions;
    for (size_t i = 0; i < cases.size(); ++i)
        definitions.append(
            definition(QStringLiteral("f%1").arg(i), cases[i].type, 1, cases[i].shell, cases[i].choices));
    const QVariantMap values = scan(definitions);
    EXPECT_EQ(values.size(), qsizetype(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QVariantMap got = withoutTime(values.value(QStringLiteral("f%1").arg(i)).toMap());
        EXPECT_TRUE(VT::variantsEqual(got, cases[i].expected)) << cases[i].what << ": " << json(got);
    }
    // f5 is the sixth case, the date-time to the minute. The number has to be adjusted when a case
    // is inserted before it.
    EXPECT_EQ(values.value("f5").toMap().value("value").typeId(), QMetaType::QDateTime);
    EXPECT_TRUE(leftInDataFolder().isEmpty()) << leftInDataFolder().join(' ').toStdString();
    EXPECT_TRUE(QDir(dir.filePath("fixed")).isEmpty());
}

TEST_F(ScriptScannerTest, EmptySourcesAndUnsafeExtensionsRunNothing)
{
    // Each script that must not run would create this file, so its absence at the end shows that
    // none of them did.
    const QString marker = dir.filePath("ran");
    const QString touch = QStringLiteral("touch '%1'").arg(marker);
    vttest::LogCapture log;
    // Four extensions are refused: one with slashes and dots, one with a semicolon, one of nine
    // letters and one with a letter outside ASCII. The scripts themselves are sound, so the
    // extension is the only reason not to run them.
    const QVariantMap values = scan({
        definition("empty", "string", 1, {{"source", ""}}),
        definition("climbs", "string", 1, shell(touch, {{"extension", "/../../x"}})),
        definition("command", "string", 1, shell(touch, {{"extension", "sh;id"}})),
        definition("long", "string", 1, shell(touch, {{"extension", "abcdefghi"}})),
        definition("unicode", "string", 1, shell(touch, {{"extension", QStringLiteral("sh\u00e9")}})),
        definition("command_line", "string", 2, shell(touch)),
    });
    // A refused extension still yields a record. The field with an empty source gets only a
    // warning, and the one with the command-line provider is passed over, so both are missing
    // here.
    EXPECT_EQ(values.keys(), (QStringList{"climbs", "command", "long", "unicode"}));
    for (const QString &name : values.keys()) {
        // exitCode is present but unset, which tells a script that was not started from one that
        // ended with a code, such as 3 in the test above.
        const QVariantMap got = withoutTime(values.value(name).toMap());
        EXPECT_TRUE(VT::variantsEqual(got, QVariantMap{{"exitCode", QVariant()}, {"status", 1}}))
            << qPrintable(name) << json(got);
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(log.messages("WARN").contains("[runScanner] Custom field empty has empty source"))
        << qPrintable(log.text());
    EXPECT_EQ(log.messages("FATAL").filter("Custom Field script not run, name: ").size(), 4) << qPrintable(log.text());
    EXPECT_TRUE(leftInDataFolder().isEmpty());
}

TEST_F(ScriptScannerTest, ATimedOutScriptIsAFailureAndLeavesNoProcess)
{
    // Has to be set before the scan. One second is far below the 31 or so that the script would
    // sleep.
    scanner.setScriptWaitSecondsForTest(1);
    vttest::LogCapture log;
    // Output before the time-out is no value, whatever the exit code rule.
    const QVariantMap values = scan(
        {definition("slow", "string", 1, shell("echo partial; sleep 31.7 & sleep 31.8", {{"must_exit_zero", false}}))});
    const QVariantMap got = withoutTime(values.value("slow").toMap());
    // The record carries kExecuteTimedOut as its exit code and has no value key, although
    // "partial" was printed and must_exit_zero is off.
    EXPECT_TRUE(VT::variantsEqual(got, QVariantMap{{"exitCode", VT::kExecuteTimedOut}, {"status", 1}})) << json(got);
    EXPECT_TRUE(log.messages("FATAL").filter("Custom Field script run, name: slow, exit code: -1001").size() == 1)
        << qPrintable(log.text());
    // The unusual sleep times serve as marks to find the processes by. One sleep runs in the
    // background and one in front, so the whole group has to be gone and not just the shell.
    EXPECT_TRUE(vttest::waitUntil(
        [] {
            return vttest::processesWithArgument("31.7").isEmpty() && vttest::processesWithArgument("31.8").isEmpty();
        },
        5000));
}

TEST_F(ScriptScannerTest, StoppingEndsTheRunningScriptAndRunsNoMore)
{
    const QString marker = dir.filePath("second-ran");
    // The first script runs long enough to be stopped in the middle. The second would leave the
    // marker if the scan went on to it.
    scanner.setDefinitions(fields({
        definition("first", "string", 1, shell("sleep 41.3 & sleep 41.4")),
        definition("second", "string", 1, shell(QStringLiteral("touch '%1'").arg(marker))),
    }));
    QSignalSpy delivered(&scanner, &InventoryScanner::dataScanned);
    // Started in the background, unlike the tests above: performScan would hold this thread until
    // the script had ended, and nothing could stop it.
    ASSERT_TRUE(scanner.startScan());
    // The sleep of 41.4 is the script's last command, so its presence shows that the script is
    // well under way before the stop.
    ASSERT_TRUE(vttest::waitUntil([] { return !vttest::processesWithArgument("41.4").isEmpty(); }, 10000));
    QElapsedTimer timer;
    timer.start();
    scanner.stopScan();
    // Waiting for the script to end by itself would take over 41 seconds, so a quick return shows
    // that it was cut short.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(vttest::waitUntil(
        [] {
            return vttest::processesWithArgument("41.3").isEmpty() && vttest::processesWithArgument("41.4").isEmpty();
        },
        5000));
    EXPECT_FALSE(QFileInfo::exists(marker));
    // Delivers whatever was queued for this thread before or during the stop, so that a late
    // result would be counted by the spy.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 0);
}

TEST(ScriptOutputTest, DateTimeOutputThatDoesNotParseIsStoredAtOnce)
{
    const CustomFieldPtr field = CustomField::fromDefinition(definition("when", "datetime", 1));
    QVariantMap values;
    QVariantMap record = {{"updateTime", "t"}, {"exitCode", 0}};
    QVariant value;
    // On -1 the converter has already stored the finished record under the field's name, with
    // status 2 and an unset value, and the output argument stays invalid. The "t" in the expected
    // record shows that the time and exit code passed in are kept as they are.
    EXPECT_EQ(CustomFieldScriptScanner::convertScriptOutput(*field, "not a time\n", values, record, value), -1);
    const QVariantMap expected = {{"updateTime", "t"}, {"exitCode", 0}, {"value", QVariant()}, {"status", 2}};
    EXPECT_TRUE(VT::variantsEqual(values.value("when"), expected)) << json(values);
    EXPECT_FALSE(value.isValid());
}

} // namespace
