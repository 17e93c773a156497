// The policy manager's blocker script: real /bin/sh scripts of the tests'
// own, run by the fileset script runner from a temporary data root, with
// the policy files in a temporary fixed folder and a fixed clock.
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/PropertyList.h"
#include "inventory/FixedFolder.h"
#include "inventory/Policy.h"
#include "inventory/PolicyManager.h"
#include "inventory/PolicyPayloads.h"
#include "testing/EnvironmentOverride.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The tests step the clock from this instant, so expected run times and cache ages are exact
// values rather than ranges.
const QDateTime kStart = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Fixture that gives each test a manager of its own over temporary folders and a fixed clock. Most
// tests apply a payload, call executeBlockerScript and then compare the verdict with the counters,
// the mark file and the state file on disk.
class BlockerScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The override below only names this folder, so it is made here, before the manager is
        // constructed.
        QDir().mkpath(fixedFolder());
        VT::setScriptLogFolderOverride(dir.filePath(QStringLiteral("logs")));
        manager = std::make_unique<PolicyManager>();
        // Both counters follow signals: runs tells a check that ran from one answered from the
        // cache, and changes tells whether the manager announced a new state.
        QObject::connect(manager.get(), &PolicyManager::qa_blocker_script_run, [this] { ++runs; });
        QObject::connect(manager.get(), &PolicyManager::policyChanged, [this] { ++changes; });
    }
    // The log folder is set through a plain function rather than a scoped object, so it has to be
    // put back by hand after each test.
    void TearDown() override { VT::setScriptLogFolderOverride(QString()); }

    QString fixedFolder() const { return dir.filePath(QStringLiteral("fixed")); }
    QString markFile() const { return dir.filePath(QStringLiteral("mark")); }
    // How many times a script that appends to the mark file ran.
    int marks() const { return int(vttest::readFile(markFile()).count('\n')); }

    // A blocker payload whose script appends a line to the mark file, then
    // runs the body.
    QVariantMap blocker(const QByteArray &body, quint32 filesetId = 8, const QString &extension = QStringLiteral("sh"),
                        const QVariantMap &more = {}) const
    {
        // The caller's extra keys go in first, so the fixed keys below win over any of the same
        // name.
        QVariantMap map = more;
        map.insert(QStringLiteral("bundle_id"), BlockerScriptPayload::staticBundleId());
        map.insert(QStringLiteral("fsId"), filesetId);
        map.insert(QStringLiteral("scriptExtension"), extension);
        // A null body gives an empty script text without even the shebang line, for a payload with
        // nothing to run. Any other body is wrapped: "exit 3" becomes the shebang, the echo into
        // the mark file and then exit 3, so the mark is made before the script can fail.
        map.insert(QStringLiteral("script"),
                   body.isNull() ? QString()
                                 : QString::fromUtf8("#!/bin/sh\necho run >> '" + QFile::encodeName(markFile()) + "'\n"
                                                     + body + "\n"));
        return map;
    }
    // Hands the manager a whole new policy. Even one equal to the last makes the next check run
    // the script again.
    void apply(const QVariantList &payloads) { manager->newPolicy(policyFromVariantList(payloads)); }

    // Reads the state file from disk rather than asking the manager, so it shows what was really
    // saved. The result is keyed by fileset id as text, such as "8", and a missing key at either
    // level gives an empty map.
    QVariantMap storedStates() const
    {
        return VT::readPlistFile(PolicyManager::policyStatePath(), false)
            .values.value(QStringLiteral("states"))
            .toMap()
            .value(QStringLiteral("Blocker script"))
            .toMap();
    }
    // Whatever the runner left behind in the data root and the fixed folder.
    QStringList leftScripts() const
    {
        QStringList left;
        // Both roots are searched in depth and folders count too, so a leftover script folder is
        // found as well as a leftover script.
        for (const QString &root : {dir.filePath(QStringLiteral("data")), fixedFolder()}) {
            QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString name = QFileInfo(it.next()).fileName();
                if (name.startsWith(QLatin1String("blocker_script")) || name.startsWith(QLatin1String("script-")))
                    left << name;
            }
        }
        return left;
    }

    // Declared first because the members below take paths from it while they are constructed, and
    // so it is also removed after they are gone.
    QTemporaryDir dir;
    // The manager applies the stored policy's kiosk part at construction;
    // the machine's kiosk settings stay out of reach.
    vttest::EnvironmentOverride kioskSettings{PolicyManager::kKioskSettingsVariable, std::nullopt};
    FixedFolder::Override folder{dir.filePath(QStringLiteral("fixed"))};
    vttest::PathsOverride paths{VT::Paths::Settings{dir.filePath(QStringLiteral("data")),
                                                    dir.filePath(QStringLiteral("vtcld.log")), QString()}};
    vttest::FixedClock clock{kStart};
    // Has to follow clock, the object it installs.
    VT::Clock::Override clockOverride{clock};
    // Made in SetUp rather than here, so that the fixed folder and the script log folder are in
    // place first. Declared after the overrides, it is destroyed while they still hold.
    std::unique_ptr<PolicyManager> manager;
    int runs = 0;
    int changes = 0;
};

// Covers an exit code of zero, a nonzero one and a death by signal. Only the zero lets the client
// through.
TEST_F(BlockerScriptTest, TheScriptsResultDecidesAndIsRecorded)
{
    struct Case
    {
        const char *body;
        bool blocked;
        const char *code;
    };
    // In the last case the shell kills itself, so there is no exit code of its own and the check
    // logs -1000 instead.
    const Case cases[] = {{"exit 0", false, "0"}, {"exit 3", true, "3"}, {"kill -9 $$", true, "-1000"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        apply({blocker(c.body)});
        // Cleared after the policy is applied, so that the count below belongs to the check alone.
        runs = changes = 0;
        const vttest::LogCapture log;
        // Forced, so the run does not depend on the cache while the clock stands still through all
        // three cases.
        EXPECT_EQ(manager->executeBlockerScript(true), c.blocked);
        EXPECT_TRUE(log.contains(QStringLiteral("Blocker script run, exit code = %1").arg(QLatin1String(c.code))))
            << log.text().toStdString();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(manager->lastBlockerScriptResult(), c.blocked);
        EXPECT_EQ(manager->lastBlockerScriptRun(), kStart);
        EXPECT_TRUE(leftScripts().isEmpty()) << leftScripts().join(' ').toStdString();

        // The key is the payload's fileset id, 8 by default in blocker, and is_active carries the
        // verdict: false for exit 0, true for the other two.
        const QVariantMap record = storedStates().value(QStringLiteral("8")).toMap();
        EXPECT_EQ(record.value(QStringLiteral("payload")).toString(), QStringLiteral("Blocker script"));
        EXPECT_EQ(record.value(QStringLiteral("is_active")).toBool(), c.blocked);
        EXPECT_EQ(record.value(QStringLiteral("fileset_id")).toInt(), 8);
        EXPECT_FALSE(record.contains(QStringLiteral("policy_type")));
        ASSERT_EQ(manager->policies().size(), 1u);
        // The verdict also has to show on the policy held in memory, not just in the saved file.
        EXPECT_EQ(manager->policies()[0].isActive(), c.blocked);
    }
}

// Each argument is printed in brackets, so one that was split, joined or dropped would change the
// text, and the empty fourth one still shows as [].
TEST_F(BlockerScriptTest, ArgumentsAndEnvironmentReachTheScript)
{
    const QString out = dir.filePath(QStringLiteral("out"));
    // The first redirection creates the file and the second appends to it, so the arguments come
    // before the two variables in the result.
    const QByteArray body = "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + QFile::encodeName(out)
                            + "'\nprintf ' %s %s' \"$B_NAME\" \"$A_NAME\" >> '" + QFile::encodeName(out) + "'";
    // A_NAME is given as the number 7 and has to reach the script as the text 7.
    apply({blocker(body, 8, QStringLiteral("sh"),
                   {{QStringLiteral("arguments"), QStringList{QStringLiteral("one"), QStringLiteral("two words"),
                                                              QStringLiteral("-x"), QStringLiteral("")}},
                    {QStringLiteral("environment"),
                     QVariantMap{{QStringLiteral("B_NAME"), QStringLiteral("bee")}, {QStringLiteral("A_NAME"), 7}}}})});
    // The closing printf succeeds, so the script exits 0 and does not block.
    EXPECT_FALSE(manager->executeBlockerScript(false));
    EXPECT_EQ(vttest::readFile(out), "[one][two words][-x][] bee 7");
}

// The verdict is true throughout, so only the number of marks tells a cached answer from a fresh
// run. It goes 1, 2, 2, 3, 4, 5, 5 over the calls.
TEST_F(BlockerScriptTest, TheVerdictIsKeptFiveMinutesUnlessForcedOrANewPolicyCame)
{
    apply({blocker("exit 1")});
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 1);

    // Cached within 299,999 ms, whatever the script would say now.
    apply({blocker("exit 1")}); // the same policy again: the cache starts over
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 2);
    // One millisecond short of five minutes after the run at kStart, so the count stays at 2.
    clock.set(kStart.addMSecs(299999));
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 2);
    EXPECT_EQ(runs, 2);

    // At exactly 300,000 ms the verdict has expired: the limit itself lies outside the cached
    // span.
    clock.set(kStart.addMSecs(300000));
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 3);
    // A forced call right after an unforced one runs again.
    EXPECT_TRUE(manager->executeBlockerScript(true));
    EXPECT_EQ(marks(), 4);

    // A clock that went back does not extend the verdict.
    clock.set(kStart.addSecs(-1));
    // The last run was stamped 300 s after kStart and the clock now reads 1 s before it, an age of
    // -301,000 ms. A bare test for less than 300,000 would take that as fresh, yet the script has
    // to run again.
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 5);
    // The new stamp is earlier than the one it replaces. The next call agrees with it and is
    // answered from the cache, so the marks stay at 5.
    EXPECT_EQ(manager->lastBlockerScriptRun(), kStart.addSecs(-1));
    EXPECT_TRUE(manager->executeBlockerScript(false));
    EXPECT_EQ(marks(), 5);
}

// Each case first gets a blocking record from a good script, then swaps in a payload that cannot
// run and checks the verdict, the log, the policies and the saved states.
TEST_F(BlockerScriptTest, ScriptsThatCannotRunAreNotBlockingAndLoseTheirRecord)
{
    struct Case
    {
        const char *what;
        QVariantMap payload;
        QStringList lines;
    };
    const QString empty = QStringLiteral("PolicyManager::executeBlockerScript: Provided script is empty");
    const QString incompatible =
        QStringLiteral("PolicyManager::executeBlockerScript: Provided script is incompatible, extension: %1");
    // The extension must be exactly sh, capitals included. The two checks are independent: a
    // payload that fails both logs two lines, the one about the empty script first.
    const Case cases[] = {
        {"capitals", blocker("exit 1", 8, QStringLiteral("SH")), {incompatible.arg(QStringLiteral("SH"))}},
        {"other extension", blocker("exit 1", 8, QStringLiteral("bash")), {incompatible.arg(QStringLiteral("bash"))}},
        {"empty script", blocker(QByteArray()), {empty}},
        {"both", blocker(QByteArray(), 8, QString()), {empty, incompatible.arg(QString())}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this blocking run there would be no record to lose, and the empty states checked
        // below would prove nothing.
        apply({blocker("exit 1")});
        ASSERT_TRUE(manager->executeBlockerScript(true));
        ASSERT_FALSE(storedStates().isEmpty());

        apply({c.payload});
        runs = changes = 0;
        const vttest::LogCapture log;
        // Not forced, and the clock has not moved: if the new policy did not void the earlier
        // verdict, the cached true would come back.
        EXPECT_FALSE(manager->executeBlockerScript(false));
        EXPECT_EQ(log.messages(QStringLiteral("FATAL")), c.lines);
        // No run is signalled, while the loss of the record is signalled once as a change.
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(manager->policies().empty());
        EXPECT_TRUE(storedStates().isEmpty());
        EXPECT_TRUE(manager->lastBlockerScriptRun().isValid());
    }

    // No blocker payload at all: not blocked, and nothing said.
    apply({});
    const vttest::LogCapture log;
    EXPECT_FALSE(manager->executeBlockerScript(true));
    EXPECT_TRUE(log.messages(QStringLiteral("FATAL")).isEmpty());
}

TEST_F(BlockerScriptTest, AScriptThatCannotBeWrittenBlocks)
{
    // A data root that is a file: the runner cannot make its script folder.
    ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("data")), "not a folder"));
    apply({blocker("exit 0")});
    const vttest::LogCapture log;
    // "exit 0" would let the client through if it ran, so a true verdict can come only from the
    // failure to start it.
    EXPECT_TRUE(manager->executeBlockerScript(false));
    // Only lines that mention the blocker script are counted, so other errors caused by the same
    // unusable data root do not matter.
    const QStringList fatal = log.messages(QStringLiteral("FATAL")).filter(QStringLiteral("blocker script"));
    ASSERT_EQ(fatal.size(), 1) << log.text().toStdString();
    EXPECT_TRUE(fatal[0].startsWith(
        QStringLiteral("PolicyManager::executeBlockerScript: Failed to run blocker script: Could not create the path")))
        << fatal[0].toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Blocker script run, exit code")));
    // The failed start still counts as a run and is recorded as blocking, while the absent mark
    // shows that the script itself did nothing.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(storedStates().value(QStringLiteral("8")).toMap().value(QStringLiteral("is_active")).toBool());
    EXPECT_EQ(marks(), 0);
}

TEST_F(BlockerScriptTest, TheRecordChangesOnlyWithTheResultOrTheFileset)
{
    // The verdict hangs on this file, so the test can turn it without applying a new policy.
    const QString flag = dir.filePath(QStringLiteral("flag"));
    // Blocks while the flag file exists.
    const QByteArray body = "test -e '" + QFile::encodeName(flag) + "' && exit 1\nexit 0";
    apply({blocker(body)});
    ASSERT_TRUE(vttest::writeFile(flag, ""));
    EXPECT_TRUE(manager->executeBlockerScript(true));
    EXPECT_EQ(changes, 1);
    const QByteArray first = vttest::readFile(PolicyManager::policyStatePath());
    const QFileInfo before(PolicyManager::policyStatePath());

    // The same result for the same fileset: nothing saved, nothing signalled.
    clock.set(kStart.addSecs(60));
    EXPECT_TRUE(manager->executeBlockerScript(true));
    EXPECT_EQ(changes, 1);
    // Both forced calls ran the script. What is skipped for an equal result is the saving, not the
    // run.
    EXPECT_EQ(runs, 2);
    // The clock has moved 60 seconds, so a record written anew would carry another last_update and
    // the bytes would differ.
    EXPECT_EQ(vttest::readFile(PolicyManager::policyStatePath()), first);
    EXPECT_EQ(QFileInfo(PolicyManager::policyStatePath()).lastModified(), before.lastModified());

    // Another result: the record's time moves, the file is saved.
    QFile::remove(flag);
    clock.set(kStart.addSecs(120));
    // Forced because just one minute has passed since the last run, inside the five for which a
    // verdict is kept.
    EXPECT_FALSE(manager->executeBlockerScript(true));
    EXPECT_EQ(changes, 2);
    QVariantMap record = storedStates().value(QStringLiteral("8")).toMap();
    EXPECT_EQ(record.value(QStringLiteral("is_active")), QVariant(false));
    EXPECT_EQ(record.value(QStringLiteral("last_update")).toDateTime().toUTC(), kStart.addSecs(120));

    // The payload moves to another fileset: a new, whole record beside the
    // earlier one.
    apply({blocker(body, 9)});
    changes = 0;
    // Unforced, since the new policy has already voided the cached verdict. The result is false as
    // before, but the new fileset id still makes a record and so one change.
    EXPECT_FALSE(manager->executeBlockerScript(false));
    EXPECT_EQ(changes, 1);
    const QVariantMap states = storedStates();
    EXPECT_EQ(states.keys(), (QStringList{QStringLiteral("8"), QStringLiteral("9")}));
    record = states.value(QStringLiteral("9")).toMap();
    EXPECT_EQ(record.value(QStringLiteral("payload")).toString(), QStringLiteral("Blocker script"));
    EXPECT_EQ(record.value(QStringLiteral("fileset_id")).toInt(), 9);
    EXPECT_EQ(record.value(QStringLiteral("is_active")), QVariant(false));
}

// The runner's 30-second wait: the script and what it started are gone
// afterwards, and the check blocks.
TEST_F(BlockerScriptTest, AScriptThatOutlivesItsWaitIsKilledAndBlocks)
{
    const QString childPid = dir.filePath(QStringLiteral("child.pid"));
    // The shell starts sleep in the background, notes its pid and waits for it, so ending the
    // shell alone would leave the child running.
    apply({blocker("sleep 600 &\necho $! > '" + QFile::encodeName(childPid) + "'\nwait")});
    const vttest::LogCapture log;
    EXPECT_TRUE(manager->executeBlockerScript(false));
    // -1001 marks a script stopped at its time limit, as against -1000 for the one that killed
    // itself in the first test.
    EXPECT_TRUE(log.contains(QStringLiteral("Blocker script run, exit code = -1001")));
    EXPECT_TRUE(leftScripts().isEmpty()) << leftScripts().join(' ').toStdString();
    const pid_t child = pid_t(vttest::readFile(childPid).trimmed().toInt());
    // An empty or unreadable pid file gives 0, and kill with pid 0 would address the test's own
    // process group.
    ASSERT_GT(child, 0);
    // Signal 0 delivers nothing and only asks whether the process is there. The wait allows for a
    // killed child that keeps its entry until it is reaped.
    EXPECT_TRUE(vttest::waitUntil([&] { return ::kill(child, 0) != 0; }, 20000)) << "the script's child lives on";
}

} // namespace
