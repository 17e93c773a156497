// Worklist passes: the gates of each action, the moves in time, the counts
// of pending work and the end of a pass; run against the binary-protocol
// stand-in with a clock that stands still.
#include "QtClient/Catalog/tests/ActionScene.h"
#include "core/Paths.h"
#include "core/Termination.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"
#include "testing/TestSupport.h"

#include <QFileInfo>

namespace {

using catalogtest::filesetDescription;
using VT::ActionRecord;

// A calendar whose only slot lies long in the past.
const std::string kPastSlot = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\n"
                              "DTSTART:20010101T000000\r\nDTEND:20010101T010000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Tests put actions straight into the worklist, or call assign() for the usual chain, and then run
// a whole pass or a single step such as handleActionResult(). As the clock stands still, times can
// be compared exactly with now() plus a delay. Settings such as the tickle interval and the debug
// level take effect through writePreferences(), so it follows each change of them.
class Processing : public catalogtest::ActionScene
{
protected:
    VT::ActionContainerPtr queue(quint32 time, ActionRecord::ActionType type, quint32 revision)
    {
        // The caller keeps a shared pointer to the queued action, so changes the catalog makes to
        // its time or flags can be read from it without searching the worklist.
        VT::ActionContainerPtr a = catalogtest::action(time, type, revision);
        catalog->addAction(a);
        return a;
    }
};

TEST(RetryDelay, EveryStatusOfTheTable)
{
    // The expected delays are in seconds, and 0 means that the status asks for no delay. The
    // status is printed with a failure because the rows share one check.
    const struct
    {
        int status;
        quint32 seconds;
    } table[] = {{9, 1800}, {99, 5}, {-149, 3600}, {-51, 10}, {-5, 30},  {0, 0},     {94, 0},
                 {96, 0},   {97, 0}, {98, 0},      {95, 120}, {22, 120}, {130, 120}, {-52, 120}};
    for (const auto &row : table)
        EXPECT_EQ(VT::Catalog::retryDelayForStatus(row.status), row.seconds) << row.status;
}

TEST_F(Processing, PostponingMovesLaterActionsAndRestartsOverdueOnes)
{
    const VT::ActionContainerPtr soon = queue(now() + 10, ActionRecord::ActivateFiles, 310);
    const VT::ActionContainerPtr overdue = queue(now() - 5, ActionRecord::ActivateFiles, 320);
    const VT::ActionContainerPtr atOnce = queue(0, ActionRecord::ActivateFiles, 330);
    const VT::ActionContainerPtr otherType = queue(now() + 10, ActionRecord::DownloadFiles, 310);
    for (quint32 r : {310u, 320u, 330u})
        catalog->postponeAction(ActionRecord::ActivateFiles, r, 60);
    // The delay is added to a time still ahead: 10 + 60 gives 70. An overdue action and one with
    // time 0 are counted from now instead, since adding 60 to a time of 0 would leave the action
    // due at once.
    EXPECT_EQ(soon->time, now() + 70);
    EXPECT_EQ(overdue->time, now() + 60);
    EXPECT_EQ(atOnce->time, now() + 60);
    EXPECT_EQ(otherType->time, now() + 10);
    EXPECT_EQ(atOnce->initialTime, 0u) << "the initial time stays";

    // This call goes by the revision and not by the type, so both actions of 310 move by 30: the
    // download from 10 to 40 and the activation from 70 to 100. They move although neither was due
    // yet.
    catalog->postponeDueActions(310, 30);
    EXPECT_EQ(otherType->time, now() + 40);
    EXPECT_EQ(soon->time, now() + 100);
}

TEST_F(Processing, PendingCountsUseAtLeastTwoMinutes)
{
    // An interval of 30 seconds is below the minimum, so the window is 120 seconds. Its end is
    // exclusive: the download at 119 counts and the one at exactly 120 does not. With 600 seconds
    // further down both are inside.
    m_tickleInterval = 30;
    writePreferences();
    queue(now() + 119, ActionRecord::DownloadFiles, 310);
    queue(now() + 120, ActionRecord::DownloadFiles, 320);
    queue(now(), ActionRecord::ActivateFiles, 330);
    catalog->updatePendingActionCounts();
    EXPECT_EQ(catalog->pendingDownloadCount(), 1);
    EXPECT_EQ(catalog->pendingActivationCount(), 1);

    m_tickleInterval = 600;
    writePreferences();
    catalog->updatePendingActionCounts();
    EXPECT_EQ(catalog->pendingDownloadCount(), 2);
}

TEST_F(Processing, TimeSlotsGateOnlyDownloadsChecksAndActivations)
{
    for (int type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        VT::ActionContainerPtr a = catalogtest::action(0, ActionRecord::ActionType(type), 310);
        a->allowedTimeslots = kPastSlot;
        // The answer -2 means the action was held back by its slot. The types from 3 to 6 carry
        // the same expired slot, pass that gate and end with -1.
        EXPECT_EQ(catalog->processAction(a, true), type <= 2 ? -2 : -1);
    }
    // A deletion ignores time slots, as the loop shows, but its own time still holds it back when
    // it lies 30 seconds ahead.
    VT::ActionContainerPtr later = catalogtest::action(now() + 30, ActionRecord::DeleteFiles, 310);
    EXPECT_EQ(catalog->processAction(later, true), -2);
}

TEST_F(Processing, ActionsNotDueAreLeftAloneAndNothingIsSaved)
{
    // The debug level is raised for the "not yet" message that is counted below.
    m_debugLevel = 99;
    writePreferences();
    queue(now() + 30, ActionRecord::CheckRequirements, 310);
    // The catalog is saved once so that there is a file to compare with. Equal bytes after the
    // pass show that a pass without due work writes nothing new.
    ASSERT_TRUE(catalog->saveCatalog());
    const QByteArray before = vttest::readFile(VT::Paths::catalogFile());
    vttest::LogCapture log;
    catalog->processWorklist();
    EXPECT_EQ(log.count("Not processing the action type 0 for Fileset fs, ID 31, revision rev, ID 310 yet. Still "
                        "waiting 30 seconds."),
              1);
    EXPECT_EQ(vttest::readFile(VT::Paths::catalogFile()), before);
    EXPECT_FALSE(log.contains("Installation(s) Completed."));
    EXPECT_TRUE(reports().isEmpty());
}

TEST_F(Processing, TheLastActionDoneCompletesTheInstallationsOnce)
{
    vttest::LogCapture log;
    // The worklist is empty here, so no action can be the last one done. The second of the two
    // passes below again starts empty, which is why the count stays at 1 and does not become 2.
    catalog->processWorklist();
    EXPECT_EQ(log.count("Installation(s) Completed."), 0) << "a pass that started empty";

    serve(filesetDescription(310, {{1, "one"}}));
    assign(310);
    catalog->processWorklist();
    catalog->processWorklist();
    EXPECT_EQ(log.count("Installation(s) Completed."), 1);
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
}

TEST_F(Processing, AnActionRemovedEarlierInThePassIsSkipped)
{
    // The requirement check ends the fileset for good (220 removes every
    // action of it), so the download in the snapshot never runs.
    m_debugLevel = 99;
    writePreferences();
    serve(filesetDescription(310, {{1, "one"}}, catalogtest::requirementScriptExiting(220)));
    // The check is queued ahead of the download, and both are due. The pass works on a snapshot,
    // so the download has to be recognised as removed when its turn comes.
    queue(0, ActionRecord::CheckRequirements, 310);
    queue(0, ActionRecord::DownloadFiles, 310);
    vttest::LogCapture log;
    catalog->processWorklist();
    EXPECT_TRUE(catalog->worklist().isEmpty());
    // One start is logged, that of the check. An empty worklist alone would not prove this,
    // because the download could have run and then been removed.
    EXPECT_EQ(log.count("Processing: start action"), 1);
}

TEST_F(Processing, AWaitingForTornelDelayMovesActivationsDueAtTheSameTime)
{
    const quint32 due = now() - 3;
    const VT::ActionContainerPtr download = queue(due, ActionRecord::DownloadFiles, 310);
    const VT::ActionContainerPtr together = queue(due, ActionRecord::ActivateFiles, 320);
    const VT::ActionContainerPtr other = queue(due + 1, ActionRecord::ActivateFiles, 330);
    QList<quint32> waiting;
    // The result is handed in directly, so the delay can be tested without a server refusing the
    // download. Both actions due three seconds ago move to now + 30, although they belong to
    // different revisions; the activation due one second later keeps its time.
    catalog->handleActionResult(waiting, download, VT::kStatusWaitingForTornel);
    EXPECT_EQ(download->time, now() + 30);
    EXPECT_TRUE(download->waitingForTornel);
    EXPECT_EQ(together->time, now() + 30);
    EXPECT_EQ(other->time, due + 1);
}

TEST_F(Processing, AnUpdateOfARevisionThatLeftTheInventoryBecomesANewInstallation)
{
    VT::ActionContainerPtr update = queue(0, ActionRecord::UpdateFileset, 310);
    update->allowedTimeslots = kPastSlot;
    QList<quint32> waiting;
    // Revision 310 was never put into the inventory, so there is nothing to update. The failed
    // update is replaced by the actions of an installation, which start after 120 seconds and
    // inherit the time slots.
    catalog->handleActionResult(waiting, update, VT::kStatusError);
    EXPECT_FALSE(catalog->findAction(ActionRecord::UpdateFileset, 310));
    QStringList types;
    for (const VT::ActionContainerPtr &a : catalog->actionsOfRevision(310)) {
        types.append(QString::number(a->type));
        EXPECT_EQ(a->time, now() + 120);
        EXPECT_EQ(a->allowedTimeslots, kPastSlot);
        EXPECT_TRUE(a->updateSelf);
    }
    // The order matters as well as the set: the requirement check comes first, and the download
    // precedes the activation.
    EXPECT_EQ(types, (QStringList{"0", "6", "1", "2"}));
}

// Ends the process's run: the termination flag is never cleared (ctest runs
// every test in a process of its own).
TEST_F(Processing, ATerminationRequestSavesAndStopsAfterTheRunningAction)
{
    serve(filesetDescription(310, {{1, "one"}}));
    assign(310);
    // The request arrives in the middle of the requirement check, as the slot runs while the
    // status is being set. The check may finish, but the download that follows it in the same pass
    // must not begin.
    QObject::connect(&*catalog, &VT::Catalog::filesetStatusChanged, &*catalog, [](quint32, qint32 status) {
        if (status == VT::kStatusRequirementsMet)
            VT::setTerminationRequested();
    });
    catalog->processWorklist();
    EXPECT_TRUE(catalog->findAction(ActionRecord::DownloadFiles, 310));
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    // The first catalog is gone before the second one is built, so the worklist below can come
    // from the saved file alone.
    catalog.reset();

    VT::Catalog reread;
    QStringList types;
    for (const VT::ActionContainerPtr &a : reread.worklist())
        types.append(QString::number(a->type));
    // The finished check is missing from the saved list, so a restart goes on with the download
    // and does not repeat the check.
    EXPECT_EQ(types, (QStringList{"1", "2"})) << "saved after the requirement check";
}

} // namespace
