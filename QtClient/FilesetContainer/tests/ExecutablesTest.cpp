/*
 * Covers the executables of a fileset revision: running them by stage, reading the older option
 * forms, starting processes and editing the options. The Executables fixture writes a container
 * file, has the container read it and then puts shell scripts at the target paths the container
 * computed. runAllExecutables starts them, and the tests compare the journal the scripts write
 * with the records in the catalog and the texts on the display. The process tests swap a global
 * executor and must put it back before they end. The editor tests work on property maps alone and
 * check that the per-kind arrays, the older array and the "exec" list agree after each change.
 */
#include "QtClient/FilesetContainer/Executables.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "QtClient/FilesetContainer/ProcessExecutor.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using containertest::fileRecord;
using containertest::folderRecord;
using containertest::RecordingCatalog;

// Waiting is the default so that the script's journal line is there when the call returns.
gpb_client::FileToExecute entry(quint32 id, std::initializer_list<const char *> arguments = {}, bool wait = true)
{
    gpb_client::FileToExecute e;
    e.set_id(id);
    e.set_wait(wait);
    for (const char *argument : arguments)
        e.add_arguments(argument);
    return e;
}

QJsonObject bytes(const google::protobuf::MessageLite &message)
{
    // JSON has no type for raw bytes, so the serialized message is carried as hex text under
    // "$bytes".
    return {{QStringLiteral("$bytes"),
             QString::fromLatin1(QByteArray::fromStdString(message.SerializeAsString()).toHex())}};
}

QJsonObject array(std::initializer_list<gpb_client::FileToExecute> entries)
{
    // An empty list still yields a property. Tests rely on this to tell an array without entries
    // from an absent one.
    gpb_client::FileToExecuteArray a;
    for (const gpb_client::FileToExecute &e : entries)
        *a.add_filestoexecute() = e;
    return bytes(a);
}

// Revisions whose files are /bin/sh scripts in the data root; each script
// notes its file ID and arguments in a journal and exits with its code.
class Executables : public containertest::DataRootTest
{
protected:
    QString journalPath() const { return dataRoot() + QStringLiteral("/journal"); }
    QByteArray journal() const { return vttest::readFile(journalPath()); }

    VT::FilesetContainerPtr revision(const QMap<int, int> &exitCodes, const QJsonObject &properties,
                                     const QByteArray &extra = {})
    {
        QJsonArray files;
        // QMap iterates by ascending key, so the files enter the description in ID order whatever
        // order a test gives its options.
        for (auto it = exitCodes.cbegin(); it != exitCodes.cend(); ++it) {
            // The files belong to the data root folder, which makes their target paths fall inside
            // the temporary directory.
            QJsonObject record = fileRecord(it.key(), QStringLiteral("s%1.sh").arg(it.key()),
                                            int(VT::FilesetContainer::kDataRootFolderId));
            record.insert(QStringLiteral("flags"), int(VT::FileSystemObject::kExecutableBit));
            files.append(record);
        }
        // The container keeps working with m_catalog, and with m_display set below. Tests hold
        // their containers in local variables, which are gone before these fixture members are
        // destroyed.
        const auto container = VT::FilesetContainerPtr::create(&m_catalog, 77, 3, 12, QStringLiteral("Tools"),
                                                               QStringLiteral("r1"), VT::kStatusIdle, 0);
        container->setStatusDisplay(&m_display);
        writeContainer(*container, {{QStringLiteral("revisionId"), 77},
                                    {QStringLiteral("version"), 3},
                                    {QStringLiteral("properties"), properties},
                                    {QStringLiteral("folders"),
                                     QJsonArray{folderRecord(int(VT::FilesetContainer::kDataRootFolderId), {})}},
                                    {QStringLiteral("files"), files}});
        EXPECT_EQ(container->processFilesetContainer(), 0);
        // The scripts can be written only after processing, because fileById and targetPath answer
        // from what was read. The extra text runs before the journal line. Without arguments $* is
        // empty and the quoted echo leaves a trailing space: "1 ".
        for (auto it = exitCodes.cbegin(); it != exitCodes.cend(); ++it)
            EXPECT_TRUE(containertest::writeScript(container->fileById(it.key())->targetPath(),
                                                   extra + "echo \"" + QByteArray::number(it.key()) + " $*\" >> "
                                                       + QFile::encodeName(journalPath()) + "\nexit "
                                                       + QByteArray::number(it.value()) + "\n"));
        return container;
    }

    QList<int> recordedExitCodes() const
    {
        QList<int> codes;
        for (const auto &[revisionId, status] : m_catalog.m_scriptStatuses)
            codes.append(status.exit_code());
        return codes;
    }

    RecordingCatalog m_catalog;
    containertest::RecordingDisplay m_display;
    containertest::ScriptLogFolder m_logs;
};

TEST_F(Executables, TheLegacyFormsRunAtActivationOnlyInFileOrder)
{
    // The older array lists ID 3 before ID 1, yet the journal below has 1 first: this form runs by
    // file ID and not by position.
    const VT::FilesetContainerPtr container =
        revision({{1, 0}, {3, 0}}, {{QStringLiteral("filesToExecute"), array({entry(3, {"x"}), entry(1)})}});
    for (quint8 stage : {4, 5, 6, 7})
        EXPECT_EQ(container->runAllExecutables(stage), 0) << int(stage);
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_TRUE(m_catalog.m_scriptStatuses.isEmpty());

    // Removes texts left by the preparation and the four calls above, so that the list compared
    // below belongs to stage 3.
    m_display.m_texts.clear();
    EXPECT_EQ(container->runAllExecutables(3), 0);
    EXPECT_EQ(journal(), "1 \n3 x\n");
    // An ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(m_catalog.m_scriptStatuses.size(), 2);
    const auto &[revisionId, first] = m_catalog.m_scriptStatuses.first();
    EXPECT_EQ(revisionId, 77u);
    EXPECT_EQ(first.file_id(), 1u);
    EXPECT_EQ(first.activation_state(), 3u);
    EXPECT_EQ(QString::fromStdString(first.script_path()), container->fileById(1)->targetPath());
    EXPECT_GT(first.execution_date(), 0u);
    EXPECT_EQ(first.script_type(), gpb_client::FilesetScriptStatus::Executable);
    // The kiosk texts were not cleared, so the single entry also shows that stages 4 to 7 sent
    // none.
    EXPECT_EQ(m_catalog.m_kioskTexts, QStringList{QStringLiteral("Executing Files...")});
    EXPECT_EQ(m_display.m_texts, (QStringList{QStringLiteral("Executing Files..."), QStringLiteral("Running...")}));

    // Options that do not parse fall back to the "exec" list; blank
    // arguments are none.
    QFile::remove(journalPath());
    // Arguments are one string here, split at whitespace with empty parts dropped: " -v  now "
    // becomes "-v" and "now", and three blanks become no argument at all.
    const QJsonArray exec{QJsonObject{{QStringLiteral("ID"), 2},
                                      {QStringLiteral("wait"), 1},
                                      {QStringLiteral("args"), QStringLiteral("   ")}},
                          QJsonObject{{QStringLiteral("ID"), 1},
                                      {QStringLiteral("wait"), 1},
                                      {QStringLiteral("args"), QStringLiteral(" -v  now ")}}};
    const VT::FilesetContainerPtr fallback =
        revision({{1, 0}, {2, 0}},
                 {{QStringLiteral("filesToExecute"), QJsonObject{{QStringLiteral("$bytes"), QStringLiteral("ffff")}}},
                  {QStringLiteral("exec"), exec}});
    EXPECT_EQ(fallback->runAllExecutables(3), 0);
    // ID 2 comes first in the list but runs second, so the fallback is ordered by file ID as well.
    EXPECT_EQ(journal(), "1 -v now\n2 \n");
}

TEST_F(Executables, PerKindArraysRunTheirStageAndEveryFailureCounts)
{
    // Script 3 exits with 5, and ID 9 has options but no file in the revision.
    const VT::FilesetContainerPtr container =
        revision({{1, 0}, {3, 5}}, {{QStringLiteral("activationScripts"), array({})},
                                    {QStringLiteral("postflightScripts"),
                                     array({entry(1, {"first"}), entry(3), entry(9), entry(1, {"second"})})}});
    // The failure of script 3 does not end the stage: the entry after it still runs and the call
    // returns -1 at the end. Per-kind arrays keep their own order, which is why ID 1 appears both
    // before and after 3.
    EXPECT_EQ(container->runAllExecutables(4), -1);
    EXPECT_EQ(journal(), "1 first\n3 \n1 first\n") << "a repeated ID runs with its first options";
    EXPECT_EQ(recordedExitCodes(), (QList<int>{0, 5, 0})) << "a file the revision lacks gets no record";
    EXPECT_EQ(m_catalog.m_kioskTexts, QStringList{QStringLiteral("Executing Postflight Scripts...")});
    EXPECT_EQ(m_catalog.m_kioskProgress, QList<double>{0});
    EXPECT_EQ(m_display.m_text, QStringLiteral("Running..."));
    EXPECT_EQ(m_display.m_max, 0);

    EXPECT_EQ(container->runAllExecutables(3), 0) << "an empty array runs nothing";
    EXPECT_EQ(container->runAllExecutables(5), 0) << "an absent array runs nothing";
    // Still three records, so the two calls above added none.
    EXPECT_EQ(recordedExitCodes().size(), 3);
}

TEST_F(Executables, UninstallationStagesFollowTheRevisionAndRunToTheirEnd)
{
    // The post-uninstallation entry asks not to be waited for; the second half of the test shows
    // that the stage waits all the same.
    const QJsonObject stages{
        {QStringLiteral("activationScripts"), array({})},
        {QStringLiteral("preUninstallationScripts"), array({entry(1, {"pre"})})},
        {QStringLiteral("postUninstallationScripts"), array({entry(1, {"post"}, false)})},
    };
    QJsonObject kept = stages;
    // With these two properties set, both uninstallation stages return 0 without starting a
    // script. The second revision lacks them and runs the same stages.
    kept.insert(QStringLiteral("subType"), 45);
    kept.insert(QStringLiteral("autopkgUninstallWhenPassive"), false);
    const VT::FilesetContainerPtr keeping = revision({{1, 0}}, kept);
    EXPECT_EQ(keeping->runAllExecutables(6), 0);
    EXPECT_EQ(keeping->runAllExecutables(7), 0);
    EXPECT_TRUE(journal().isEmpty());

    // Started without waiting, the post-uninstallation script would still be
    // asleep when the call returns.
    const VT::FilesetContainerPtr removing = revision({{1, 0}}, stages, "sleep 1\n");
    EXPECT_EQ(removing->runAllExecutables(6), 0);
    EXPECT_EQ(removing->runAllExecutables(7), 0);
    // The first revision wrote nothing, so these two lines come from the second one. The "post"
    // line is written after a sleep and proves the wait.
    EXPECT_EQ(journal(), "1 pre\n1 post\n");
    EXPECT_TRUE(m_logs.log(77, QStringLiteral("s1.sh")).contains("Exit code: (0)"));
}

TEST_F(Executables, ActivationReadsTheContainerFirstAndReportsItsError)
{
    // This container has no catalog and has not been processed, so runAllExecutables has to read
    // the file itself.
    const VT::FilesetContainerPtr container = makeContainer();
    ASSERT_TRUE(vttest::writeFile(
        container->containerFolder(),
        vttest::makeFilesetContainer(
            {{QStringLiteral("revisionId"), 77}, {QStringLiteral("version"), 3}, {QStringLiteral("truncate"), 20}})));
    // The file was cut short, so reading it fails. The stage passes that on as -1 and the
    // container stays unloaded.
    EXPECT_EQ(container->runAllExecutables(3), -1);
    EXPECT_FALSE(container->isLoaded());
}

TEST(LegacyExecutables, TheArrayWinsAndTheListFillsEveryField)
{
    // One list entry with every key the test checks: "wait" 0 becomes false, "wtn#" the wait
    // minutes, "DOZ" the DOS window flag, and "a  b" two arguments despite the double blank.
    const QVariantList exec{QVariantMap{{QStringLiteral("ID"), 4u},
                                        {QStringLiteral("wait"), 0},
                                        {QStringLiteral("wtn#"), 3},
                                        {QStringLiteral("DOZ"), 1},
                                        {QStringLiteral("args"), QStringLiteral("a  b")}}};
    QVariantMap properties{{QStringLiteral("exec"), exec}};
    VT::LegacyExecutables legacy = VT::legacyExecutables(properties);
    ASSERT_EQ(legacy.keys(), QList<quint32>{4});
    const gpb_client::FileToExecute &e = legacy.value(4);
    EXPECT_FALSE(e.wait());
    EXPECT_EQ(e.wait_minutes(), 3);
    EXPECT_TRUE(e.dos_window());
    ASSERT_EQ(e.arguments_size(), 2);
    EXPECT_EQ(e.arguments(1), "b");

    gpb_client::FileToExecuteArray stored;
    *stored.add_filestoexecute() = entry(6, {"old"});
    *stored.add_filestoexecute() = entry(6, {"new"});
    // Both forms are present from here on. The result has ID 6 alone, so the list's ID 4 is
    // ignored and not merged in.
    properties.insert(QStringLiteral("filesToExecute"), QByteArray::fromStdString(stored.SerializeAsString()));
    legacy = VT::legacyExecutables(properties);
    ASSERT_EQ(legacy.keys(), QList<quint32>{6});
    EXPECT_EQ(legacy.value(6).arguments(0), "new") << "a later entry replaces an earlier one";

    // Merging adds the stored "new" to "mine", which gives two arguments. The replaced "old" entry
    // does not take part, or there would be three.
    gpb_client::FileToExecute merged = entry(6, {"mine"});
    VT::mergeExecutableOptions(6, properties, merged);
    EXPECT_EQ(merged.arguments_size(), 2) << "repeated fields are appended";
    // Nothing is stored for ID 7, so filling leaves the message as it was.
    gpb_client::FileToExecute untouched = entry(7);
    VT::fillExecutableOptions(7, properties, untouched, 3);
    EXPECT_EQ(untouched.arguments_size(), 0);
}

// Stands in for real process starts. The two methods return different results and outputs, so a
// test can tell that both the return value and the output buffer reach the caller.
class RecordingExecutor : public VT::ProcessExecutorInterface
{
public:
    bool run(const QString &program, const QStringList &arguments, int, QByteArray &output) override
    {
        m_calls.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
        // A fixed text that the named program would not print, which shows where the output came
        // from.
        output = "recorded";
        return true;
    }
    bool runWithInput(const QString &program, const QStringList &, int, const QByteArray &input,
                      QByteArray &output) override
    {
        // Unlike run, this notes the program without its arguments; the expected call list depends
        // on that.
        m_calls.append(program);
        output = input;
        return false;
    }
    QStringList m_calls;
};

TEST(ProcessExecutor, RunsProgramsWithATimeOutOrHandsThemToTheInstalledOne)
{
    QByteArray output;
    EXPECT_TRUE(VT::executeProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo hi")}, 30000,
                                   output));
    EXPECT_EQ(output, "hi\n");
    EXPECT_TRUE(VT::executeProcessWithInput(QStringLiteral("/bin/cat"), {}, 30000, "fed\n", output));
    EXPECT_EQ(output, "fed\n");
    // The limit is in milliseconds: the shell would sleep for 30 seconds, but the call gives up
    // after 200 ms and returns false.
    EXPECT_FALSE(
        VT::executeProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30")}, 200, output));
    // A program that cannot be started gives false as well, the same result as a time-out.
    EXPECT_FALSE(VT::executeProcess(QStringLiteral("/nonexistent/program"), {}, 30000, output));

    RecordingExecutor executor;
    // The executor is a local object installed by address, so it has to be uninstalled before the
    // test ends. While it is installed no process starts, and the named programs need not exist.
    VT::setProcessExecutor(&executor);
    EXPECT_TRUE(VT::executeProcess(QStringLiteral("fdesetup"), {QStringLiteral("status"), QStringLiteral("-extended")},
                                   30000, output));
    EXPECT_EQ(output, "recorded");
    // False is what the recording method returns, so this shows the result being passed on and is
    // not a failed start.
    EXPECT_FALSE(VT::executeProcessWithInput(QStringLiteral("tool"), {}, 1, "in", output));
    VT::resetProcessExecutor();
    EXPECT_EQ(executor.m_calls, (QStringList{QStringLiteral("fdesetup status -extended"), QStringLiteral("tool")}));
    EXPECT_TRUE(VT::executeProcess(QStringLiteral("/bin/true"), {}, 30000, output));
    // The count is still 2 after a successful run, so the reset brought real processes back.
    EXPECT_EQ(executor.m_calls.size(), 2);
}

} // namespace

namespace {

QList<quint32> idsOf(const QVariantMap &properties, int kind)
{
    gpb_client::FileToExecuteArray array;
    // The return value is not used: a kind without an array gives an empty list, just like an
    // array without entries.
    VT::readScriptArray(kind, properties, array);
    QList<quint32> ids;
    for (const gpb_client::FileToExecute &e : array.filestoexecute())
        ids.append(e.id());
    return ids;
}

TEST(ExecutableEditors, TheFormsStayConsistent)
{
    // This map has no per-kind arrays, so the setter works on the older forms alone.
    QVariantMap legacy;
    // Sets ID 4 to wait without a DOS window; the next call reverses both flags, so the values
    // read back tell which call won.
    VT::setExecutableOptions(4, true, 2, {QStringLiteral("-a"), QStringLiteral("b")},
                             {{QStringLiteral("K"), QStringLiteral("v")}}, false, legacy);
    VT::setExecutableOptions(4, false, 0, {}, {}, true, legacy);
    VT::setExecutableOptions(2, true, 1, {QStringLiteral("x")}, {}, false, legacy);
    const VT::LegacyExecutables read = VT::legacyExecutables(legacy);
    ASSERT_EQ(read.keys(), (QList<quint32>{2, 4}));
    EXPECT_FALSE(read.value(4).wait()) << "an entry of the ID is replaced, not added";
    EXPECT_TRUE(read.value(4).dos_window());
    // With the array gone, the reader has to use the "exec" list. Finding the same IDs there
    // proves that the setter wrote both forms.
    QVariantMap withoutArray = legacy;
    withoutArray.remove(QStringLiteral("filesToExecute"));
    const VT::LegacyExecutables fromList = VT::legacyExecutables(withoutArray);
    ASSERT_EQ(fromList.keys(), (QList<quint32>{2, 4}));
    EXPECT_EQ(fromList.value(2).arguments(0), "x");
    // Files found in the older forms count as kind 3, activation.
    EXPECT_EQ(VT::scriptKindOfFile(legacy, 2), 3);

    // Per-kind arrays: kind 3 also rewrites the older forms.
    gpb_client::FileToExecuteArray empty;
    // The arrays of kinds 3 and 4 exist but have no entries, and kind 5 has none at all. The
    // embedded text of ID 7 is stored apart from the arrays.
    QVariantMap kinds{{QStringLiteral("activationScripts"), QByteArray::fromStdString(empty.SerializeAsString())},
                      {QStringLiteral("postflightScripts"), QByteArray::fromStdString(empty.SerializeAsString())},
                      {QStringLiteral("embeddedScripts"), QVariantMap{{QStringLiteral("7"), QByteArray("s")}}}};
    VT::setScriptOptions(7, true, 0, {}, {}, false, kinds, 4);
    VT::setScriptOptions(8, true, 0, {}, {}, false, kinds, 3);
    VT::setScriptOptions(9, true, 0, {}, {}, false, kinds, 5); // no array of kind 5: nothing written
    EXPECT_EQ(idsOf(kinds, 4), QList<quint32>{7});
    EXPECT_EQ(idsOf(kinds, 3), QList<quint32>{8});
    EXPECT_TRUE(idsOf(kinds, 5).isEmpty());
    // ID 7 went to kind 4 and is missing here: the older forms can express activation only, so
    // they mirror kind 3.
    EXPECT_EQ(VT::legacyExecutables(kinds).keys(), QList<quint32>{8});
    EXPECT_EQ(VT::scriptKindOfFile(kinds, 7), 4);
    // An ID found nowhere also gives 3, so this answer does not prove that the file has an entry.
    EXPECT_EQ(VT::scriptKindOfFile(kinds, 99), 3);

    // True means that an entry was renumbered; the call for the unknown ID 1 below returns false.
    EXPECT_TRUE(VT::renumberExecutable(7, 70, kinds));
    EXPECT_EQ(idsOf(kinds, 4), QList<quint32>{70});
    EXPECT_FALSE(VT::renumberExecutable(1, 2, kinds));
    // The mapping names 8 alone. With the last argument true, entries outside the mapping go away,
    // which removes 70 from kind 4, while 8 becomes 80 in the array and in the older forms.
    EXPECT_TRUE(VT::renumberExecutables({{8, 80}}, kinds, true));
    EXPECT_TRUE(idsOf(kinds, 4).isEmpty()) << "unmapped entries are dropped";
    EXPECT_EQ(idsOf(kinds, 3), QList<quint32>{80});
    EXPECT_EQ(VT::legacyExecutables(kinds).keys(), QList<quint32>{80});

    // The target starts with an activation array that has no entries. The moved entry arrives
    // there and in the target's older forms, and it leaves both places in the source.
    QVariantMap target{{QStringLiteral("activationScripts"), QByteArray()}};
    EXPECT_TRUE(VT::moveExecutable(80, kinds, target));
    EXPECT_TRUE(idsOf(kinds, 3).isEmpty());
    EXPECT_EQ(idsOf(target, 3), QList<quint32>{80});
    EXPECT_TRUE(VT::legacyExecutables(kinds).isEmpty());
    EXPECT_EQ(VT::legacyExecutables(target).keys(), QList<quint32>{80});
    // The source no longer has ID 80, so a second move finds nothing and returns false.
    EXPECT_FALSE(VT::moveExecutable(80, kinds, target));

    // The source's arrays and older forms are empty by now, so the embedded text is what this call
    // still has to remove.
    EXPECT_TRUE(VT::removeExecutables({7, 80}, kinds)); // the embedded script of 7
    EXPECT_TRUE(kinds.value(QStringLiteral("embeddedScripts")).toMap().isEmpty());
    EXPECT_TRUE(VT::removeExecutable(80, target));
    EXPECT_TRUE(idsOf(target, 3).isEmpty());
    EXPECT_TRUE(VT::legacyExecutables(target).isEmpty());
    // Removing the same ID again changes nothing, and the return value says so.
    EXPECT_FALSE(VT::removeExecutable(80, target));
}

} // namespace
