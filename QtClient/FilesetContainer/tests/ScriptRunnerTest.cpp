/*
 * Runs real shell scripts through VT::executeFile() and checks the result code, the captured
 * output and the block written to the script's log. The tests write a script into a temporary
 * folder, wrap it in a file record and pass it with a FileToExecute that holds the arguments,
 * environment and waiting time. The logs are read back under revision 77 from a folder set by an
 * override, and a test that moves this folder points it back afterwards. The remaining tests start
 * no process and cover log paths, time-outs, script kinds, stored script arrays and placeholder
 * substitution.
 */
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/types.h>

namespace {

using containertest::scriptRecord;
using containertest::writeScript;

// Sets nothing but the id, so waiting, time-out and arguments keep their defaults. The default id
// 1 counts as something to run; with 0 the run ends with result 2 before the script starts.
gpb_client::FileToExecute options(quint32 id = 1)
{
    gpb_client::FileToExecute o;
    o.set_id(id);
    return o;
}

class ScriptRunner : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    containertest::ScriptLogFolder m_logs;
};

// A cache that stands in for the inventory manager's.
class CachedInventory : public VT::ScriptInventory
{
public:
    std::optional<QVariantMap> inventoryCache() override { return m_cache; }
    // Holds no value until a test fills it, which stands for an inventory that has no cache yet.
    std::optional<QVariantMap> m_cache;
};

TEST_F(ScriptRunner, ResultsOfARun)
{
    // exit7.sh touches this file, which shows whether it ran. The result alone cannot: a file not
    // marked executable gives 0, just like a successful script.
    const QString marker = path(QStringLiteral("ran"));
    ASSERT_TRUE(writeScript(path(QStringLiteral("exit7.sh")),
                            "echo out; echo err >&2; touch " + QFile::encodeName(marker) + "; exit 7\n"));
    ASSERT_TRUE(writeScript(path(QStringLiteral("crash.sh")), "kill -SEGV $$\n"));
    ASSERT_TRUE(vttest::writeFile(path(QStringLiteral("plain.sh")), "#!/bin/sh\nexit 0\n")); // no execute permission
    // The flag in the file record and the permission on disk are separate conditions. Without the
    // flag the run is skipped with result 0; with the flag but without the permission, as for
    // plain.sh, the start fails with kExecuteNotStarted.
    const struct
    {
        const char *what;
        const char *name;
        quint32 id;
        quint32 flags;
        int result;
        bool runs;
    } cases[] = {
        {"exit code", "exit7.sh", 1, VT::FileSystemObject::kExecutableBit, 7, true},
        {"nothing to run", "exit7.sh", 0, VT::FileSystemObject::kExecutableBit, 2, false},
        {"not marked executable", "exit7.sh", 1, 0, 0, false},
        {"missing file", "missing.sh", 1, VT::FileSystemObject::kExecutableBit, 2, false},
        {"crash", "crash.sh", 1, VT::FileSystemObject::kExecutableBit, VT::kExecuteCrashed, true},
        {"cannot start", "plain.sh", 1, VT::FileSystemObject::kExecutableBit, VT::kExecuteNotStarted, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A marker left by the previous case would make a skipped run look like a real one.
        QFile::remove(marker);
        const VT::FilePtr file = scriptRecord(path(QString::fromLatin1(c.name)), 1, c.flags);
        EXPECT_EQ(VT::executeFile(*file, options(c.id)), c.result);
        // Only this script touches the marker, so for the other scripts the runs column is not
        // checked.
        if (QByteArray(c.name) == "exit7.sh") {
            EXPECT_EQ(QFileInfo::exists(marker), c.runs);
        }
    }
    const QByteArray log = m_logs.log(77, QStringLiteral("exit7.sh"));
    // Anchored at both ends, so the log must hold exactly one block: the two skipped cases of the
    // same script wrote nothing. Between header and footer stands "out" but not "err", as standard
    // error is left out.
    const QRegularExpression block(QStringLiteral(
        "^\\n----------------------- HEADER - Date: \\(\\w{3} \\w{3} \\d{1,2} \\d{4}\\) - Time: \\(\\d\\d:\\d\\d:\\d\\d\\) "
        "-----------------------\\nout\\n\\n----------------------- FOOTER - Date: \\(\\w{3} \\w{3} \\d{1,2} \\d{4}\\) - "
        "Time: \\(\\d\\d:\\d\\d:\\d\\d\\) - Exit code: \\(7\\) -----------------------\\n$"));
    EXPECT_TRUE(block.match(QString::fromLocal8Bit(log)).hasMatch()) << log.toStdString();
    EXPECT_TRUE(m_logs.log(77, QStringLiteral("crash.sh")).contains("Exit code: (")) << "a crash still ends its block";
}

TEST_F(ScriptRunner, ArgumentsEnvironmentAndOutputReachTheirPlaces)
{
    const QString script = path(QStringLiteral("show.sh"));
    // Prints each argument followed by "|", which keeps "a b" recognisable as one argument. The
    // cat returns only when standard input ends, so a run that left the input open would hang
    // here.
    ASSERT_TRUE(writeScript(script, "printf '%s|' \"$@\"; echo \"$VT_ONE $VT_TWO $(pwd)\"; cat; echo oops >&2\n"));
    CachedInventory inventory;
    inventory.m_cache =
        QVariantMap{{QStringLiteral("Client"), QVariantMap{{QStringLiteral("name"), QStringLiteral("host1")}}}};
    const VT::ScriptInventory::Override installed(inventory);
    gpb_client::FileToExecute o = options();
    o.add_arguments("a b");
    o.add_arguments("%Client.name%");
    // VT_TWO is set twice and the later value wins. That value is a placeholder, so the script
    // sees host1 and not "x".
    for (const auto &[name, value] : {std::pair{"VT_ONE", "first"}, {"VT_TWO", "x"}, {"VT_TWO", "%name%"}}) {
        gpb_client::EnvironmentVariable *variable = o.add_env_variables();
        variable->set_name(name);
        variable->set_value(value);
    }
    const VT::FilePtr file = scriptRecord(script);
    // "%Client.name%" became host1 as the second argument, and "%name%" found the same value below
    // Client. The folder at the end is the script's own, which is therefore its working directory.
    const QByteArray expected = "a b|host1|first host1 " + QFile::encodeName(m_dir.path()) + "\n";

    QByteArray out;
    QByteArray err;
    // With buffers passed in, both streams go to the caller, and the log does not get the output a
    // second time.
    EXPECT_EQ(VT::executeFile(*file, o, &out, &err), 0);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(err, "oops\n");
    EXPECT_FALSE(m_logs.log(77, QStringLiteral("show.sh")).contains("a b|")) << "the caller took the output";

    // The same run without buffers, so now the output has to appear in the log.
    EXPECT_EQ(VT::executeFile(*file, o), 0);
    const QByteArray log = m_logs.log(77, QStringLiteral("show.sh"));
    EXPECT_TRUE(log.contains("-----------------------\n" + expected + "\n-----------------------"))
        << log.toStdString();
    EXPECT_FALSE(log.contains("oops")) << "standard error never reaches the log";
}

TEST_F(ScriptRunner, ATimeOutKillsTheScriptWithWhatItStarted)
{
    const QString childPid = path(QStringLiteral("child.pid"));
    const QString script = path(QStringLiteral("hang.sh"));
    // The shell starts a long sleep in the background, notes its process id and waits for it.
    // Killing only the shell would leave the sleep running, and its id lets the test notice that.
    ASSERT_TRUE(
        writeScript(script, "sleep 600 &\necho $! > " + QFile::encodeName(childPid) + "\necho started\nwait\n"));
    gpb_client::FileToExecute o = options();
    o.set_wait_seconds(2);
    vttest::LogCapture log;
    EXPECT_EQ(VT::executeFile(*scriptRecord(script), o), VT::kExecuteTimedOut);
    EXPECT_TRUE(log.contains(QStringLiteral("The process %1 was executed but has not finished yet").arg(script)));
    const QByteArray block = m_logs.log(77, QStringLiteral("hang.sh"));
    // Output written before the time-out is kept in the log, and the footer carries a text in
    // place of the exit code that does not exist yet.
    EXPECT_TRUE(block.contains("started\n")) << block.toStdString();
    EXPECT_TRUE(block.contains("Exit code: (still running)")) << block.toStdString();

    const pid_t child = pid_t(vttest::readFile(childPid).trimmed().toInt());
    // An id of 0 would make kill() address the test's own process group and succeed every time, so
    // the wait below could never end well.
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. It is polled because a
    // killed process remains visible until it has been reaped.
    EXPECT_TRUE(vttest::waitUntil([&] { return ::kill(child, 0) != 0; }, 20000)) << "the script's child lives on";
}

TEST_F(ScriptRunner, ADetachedRunReturnsAtOnceWithoutTheExtraEnvironment)
{
    const QString marker = path(QStringLiteral("detached.out"));
    const QString script = path(QStringLiteral("detached.sh"));
    // Writes to a temporary name and renames it, so the marker appears only with its full content
    // and the waiting test cannot read half a line.
    ASSERT_TRUE(writeScript(script, "echo \"[$VT_EXTRA] $1\" > " + QFile::encodeName(marker) + ".tmp; mv "
                                        + QFile::encodeName(marker) + ".tmp " + QFile::encodeName(marker) + "\n"));
    gpb_client::FileToExecute o = options();
    o.set_wait(false);
    o.add_arguments("arg");
    gpb_client::EnvironmentVariable *variable = o.add_env_variables();
    variable->set_name("VT_EXTRA");
    variable->set_value("set");
    // The run does not wait, so 0 says nothing about how the script ended.
    EXPECT_EQ(VT::executeFile(*scriptRecord(script), o), 0);
    ASSERT_TRUE(vttest::waitUntil([&] { return QFileInfo::exists(marker); }, 20000));
    // The empty brackets show that VT_EXTRA did not reach the script, while the argument did.
    EXPECT_EQ(vttest::readFile(marker), "[] arg\n");
    EXPECT_TRUE(m_logs.log(77, QStringLiteral("detached.sh")).isEmpty());
}

TEST_F(ScriptRunner, ALogThatCannotBeWrittenCostsOnlyTheLog)
{
    const QString script = path(QStringLiteral("five.sh"));
    ASSERT_TRUE(writeScript(script, "exit 5\n"));
    VT::setScriptLogFolderOverride(script); // a file, so no folder can be made below it
    vttest::LogCapture log;
    // The exit code still comes through, so the script ran although no log could be opened for it.
    EXPECT_EQ(VT::executeFile(*scriptRecord(script), options()), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not create vtcld under %1").arg(script)));
    VT::setScriptLogFolderOverride(m_logs.path());

    // Missing parents of the log folder are made; the readers' path is the same.
    VT::setScriptLogFolderOverride(m_logs.path() + QStringLiteral("/var/log"));
    EXPECT_EQ(VT::executeFile(*scriptRecord(script), options()), 5);
    // Asks for the path as a reader of the logs would, and finds the block the runner has just
    // written there.
    const QString logPath = VT::filesetScriptLogPath(77, QStringLiteral("five.sh"));
    EXPECT_EQ(logPath, m_logs.path() + QStringLiteral("/var/log/vtcld/77/five.sh.log"));
    EXPECT_TRUE(vttest::readFile(logPath).contains("Exit code: (5)"));
    VT::setScriptLogFolderOverride(m_logs.path());
}

// Only the last component of a script's name goes into the path, so "../../../etc/shadow" ends as
// shadow.log inside the folder of revision 77. A bare ".." becomes the harmless file name "...log"
// once the extension is attached.
TEST(ScriptLogs, PathsStayInTheRevisionsFolder)
{
    VT::setScriptLogFolderOverride(QString());
    EXPECT_EQ(VT::filesetScriptLogPath(77, QStringLiteral("setup.sh")),
              QStringLiteral("/var/log/vtcld/77/setup.sh.log"));
    EXPECT_EQ(VT::filesetScriptLogPath(77, QStringLiteral("../../../etc/shadow")),
              QStringLiteral("/var/log/vtcld/77/shadow.log"));
    EXPECT_EQ(VT::filesetScriptLogPath(77, QStringLiteral("..")), QStringLiteral("/var/log/vtcld/77/...log"));
}

TEST(ScriptOptions, TimeOutsKindsAndArrays)
{
    // A set number of seconds wins, even 0. Otherwise each unit counts 300 seconds, so 5 gives
    // 1500, and 0 units give a whole day, 86400. A negative count wraps around: -1 becomes
    // 4294966996.
    const struct
    {
        std::optional<quint32> seconds;
        qint32 units;
        quint32 timeout;
    } cases[] = {
        {std::nullopt, 0, 86400},          {std::nullopt, 1, 300}, {std::nullopt, 5, 1500}, {0u, 5, 0}, {42u, 5, 42},
        {std::nullopt, -1, quint32(-300)},
    };
    for (const auto &c : cases) {
        gpb_client::FileToExecute o = options();
        // The field stays unset for nullopt, since an explicit 0 is a different case with a
        // different result.
        if (c.seconds)
            o.set_wait_seconds(*c.seconds);
        o.set_wait_minutes(c.units);
        EXPECT_EQ(VT::scriptTimeoutSeconds(o), c.timeout) << c.units;
    }

    EXPECT_EQ(VT::scriptKindName(1), QStringLiteral("Requirement Scripts"));
    EXPECT_EQ(VT::scriptKindName(6), QStringLiteral("Pre-Uninstallation Scripts"));
    EXPECT_EQ(VT::scriptKindName(8), QStringLiteral("Package Installer Script"));
    EXPECT_TRUE(VT::scriptKindName(0).isEmpty());
    EXPECT_TRUE(VT::scriptKindName(9).isEmpty());
    // Kind 8 has a display name but is neither in this map nor among the codes, and it has no
    // short name either.
    EXPECT_EQ(VT::filesetScriptKinds().keys(), (QList<quint8>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(VT::filesetScriptKinds().value(7), QStringLiteral("postuninstallation"));
    EXPECT_EQ(VT::scriptKindCodes(), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    const char *const shortNames[] = {"",
                                      "requirements",
                                      "preflight",
                                      "activation",
                                      "postflight",
                                      "verification",
                                      "preuninstallation",
                                      "postuninstallation",
                                      ""};
    for (int kind = 0; kind <= 8; ++kind)
        EXPECT_EQ(VT::scriptKindShortName(kind), QString::fromLatin1(shortNames[kind])) << kind;
    EXPECT_TRUE(VT::scriptKindShortName(-1).isEmpty());
    // Cut down to eight bits, 257 would become 1 and answer "requirements"; the whole number has
    // to be checked.
    EXPECT_TRUE(VT::scriptKindShortName(257).isEmpty());

    gpb_client::FileToExecuteArray stored;
    *stored.add_filestoexecute() = options(4);
    // Kind 2 gets a valid array and kind 5 two bytes that do not parse, while kind 1 has no entry
    // at all.
    QVariantMap properties{{QStringLiteral("preflightScripts"), QByteArray::fromStdString(stored.SerializeAsString())},
                           {QStringLiteral("verificationScripts"), QByteArray("\xff\xff")}};
    // Starts with an entry of id 9, so the checks can tell replacing from appending: after the
    // read only id 4 may be left.
    gpb_client::FileToExecuteArray read;
    *read.add_filestoexecute() = options(9);
    EXPECT_TRUE(VT::readScriptArray(2, properties, read));
    ASSERT_EQ(read.filestoexecute_size(), 1);
    EXPECT_EQ(read.filestoexecute(0).id(), 4u);
    EXPECT_FALSE(VT::readScriptArray(5, properties, read));
    EXPECT_FALSE(VT::readScriptArray(1, properties, read));
    // A failed read leaves the array empty, so a caller that ignores the result does not run the
    // scripts of the previous kind.
    EXPECT_EQ(read.filestoexecute_size(), 0);
    EXPECT_FALSE(VT::hasActivationScripts(properties));
    // The key being present is enough here, even with no bytes behind it.
    properties.insert(QStringLiteral("activationScripts"), QByteArray());
    EXPECT_TRUE(VT::hasActivationScripts(properties));
}

TEST(Placeholders, NamesAreLookedUpAtTheTopAndBelowTheRoots)
{
    // Some names occur more than once on purpose: "name" at the top and below Client, "serial"
    // below Client and CustomFields. The result then shows which place was searched first.
    const QVariantMap cache{
        {QStringLiteral("name"), QStringLiteral("top")},
        {QStringLiteral("Client"),
         QVariantMap{{QStringLiteral("serial"), QStringLiteral("S1")},
                     {QStringLiteral("name"), QStringLiteral("client-name")},
                     {QStringLiteral("seen"), QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC)},
                     {QStringLiteral("managed"), true},
                     {QStringLiteral("empty"), QString()},
                     {QStringLiteral("net"), QVariantMap{{QStringLiteral("ip"), QStringLiteral("10.0.0.1")}}}}},
        {QStringLiteral("CustomFields"), QVariantMap{{QStringLiteral("Dept"), QStringLiteral("Sales")},
                                                     {QStringLiteral("serial"), QStringLiteral("C1")}}},
        {QStringLiteral("a.b"), QStringLiteral("dotted top")},
    };
    // A name that is not found stays in the text with its percent signs, and so do empty values
    // and maps. In "50% of %name%" the first two signs form the pair, so the name looked up is "
    // of " and nothing is replaced. The boolean true reads as 1 and a time in UTC as ISO text.
    const struct
    {
        const char *text;
        const char *result;
    } cases[] = {
        {"%name%", "top"},
        {"%serial%", "S1"},  // under Client before CustomFields
        {"%Dept%", "Sales"}, // then under CustomFields
        {"%Client.serial%/%CustomFields.serial%", "S1/C1"},
        {"%Client.Dept%", "%Client.Dept%"}, // a rooted name looks nowhere else
        {"%net.ip%", "10.0.0.1"},           // a dotted name without a root, below each root
        {"%a.b%", "dotted top"},            // a top-level key first
        {"%Client.seen%", "2024-05-06T07:08:09Z"},
        {"%managed%", "1"},
        {"%empty%", "%empty%"},
        {"%missing%", "%missing%"},
        {"50% of %name%", "50% of %name%"}, // a lone percent sign pairs with the next
        {"%name%%name%", "toptop"},
        {"%Client.net%", "%Client.net%"}, // a map has no text
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::substitutePlaceholders(cache, QString::fromUtf8(c.text)), QString::fromUtf8(c.result)) << c.text;
    // The path goes one step past the address, which is text and has nothing below it, so the
    // lookup gives an invalid value and not the address itself.
    EXPECT_FALSE(VT::placeholderValue(QStringLiteral("Client.net.ip.x"), cache).isValid());
}

} // namespace
