// Downloading and activating filesets as the catalog's actions do it, run
// through worklist passes: containers and files from the binary-protocol
// stand-in, real requirement scripts, a clock that stands still.
#include "QtClient/Catalog/tests/ActionScene.h"
#include "core/PrefManager.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"
#include "testing/TestSupport.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>

namespace {

using catalogtest::dependencyOn;
using catalogtest::filesetDescription;
using catalogtest::requirementScriptExiting;
using VT::ActionRecord;

// Whether the statuses appear in this order among the reports.
bool inOrder(const QStringList &reports, const QStringList &wanted)
{
    // The search resumes one past each match, so other reports may lie between the wanted ones,
    // and a status wanted twice needs two reports. With reports 310:1024, 310:3, 310:3, 310:4 and
    // the wanted list 310:1024, 310:3, 310:4, the matches fall at indexes 0, 1 and 3.
    qsizetype at = 0;
    for (const QString &w : wanted) {
        at = reports.indexOf(w, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

// The reports without the repetitions of one status in a row.
QStringList distinct(QStringList reports)
{
    // std::unique drops only equal neighbours: 95, 95, 220, 95 becomes 95, 220, 95. A status that
    // comes back after another one therefore still shows up. The list is taken by value, so the
    // caller's reports stay whole.
    reports.erase(std::unique(reports.begin(), reports.end()), reports.end());
    return reports;
}

class DownloadActivation : public catalogtest::ActionScene
{ };

TEST_F(DownloadActivation, AnAssignedFilesetIsCheckedDownloadedAndActivated)
{
    serve(filesetDescription(310, {{1, "one"}, {2, "two"}}));
    assign(310);
    // A single pass has to carry the assignment from the check to the activation, because the
    // clock is not advanced and no second pass follows.
    catalog->processWorklist();

    EXPECT_TRUE(catalog->worklist().isEmpty());
    EXPECT_TRUE(inOrder(reportsOf(310), {"310:1024", "310:3", "310:4"})) << reportsOf(310).join(' ').toStdString();
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
    EXPECT_EQ(vttest::readFile(target(310, 2)), "two");
    // Fatal on a null container, since the next line dereferences it.
    ASSERT_TRUE(catalog->container(310));
    EXPECT_EQ(catalog->container(310)->status(), VT::kStatusActive);
}

TEST_F(DownloadActivation, DependenciesComeFirstAndRecordTheirDependent)
{
    serve(filesetDescription(310, {{1, "own"}}));
    serve(filesetDescription(330, {{3, "shared"}}));
    // Revision 330 is not assigned itself; it reaches the catalog only as a dependency of 310,
    // which is why its container must name 310 as a dependent.
    assign(310, {dependencyOn(330)});
    catalog->processWorklist();

    EXPECT_TRUE(catalog->worklist().isEmpty());
    EXPECT_TRUE(inOrder(reportsOf(330), {"330:1024", "330:3"})) << reportsOf(330).join(' ').toStdString();
    EXPECT_EQ(vttest::readFile(target(330, 3)), "shared");
    EXPECT_EQ(vttest::readFile(target(310, 1)), "own");
    EXPECT_EQ(catalog->container(330)->dependents(), QSet<quint32>{310});
}

// What a requirement script's exit code makes of an assignment.
TEST_F(DownloadActivation, RequirementScriptsSkipStopOrRetry)
{
    // 210: the fileset is skipped, its dependency still installed.
    serve(filesetDescription(310, {{1, "skipped"}}, requirementScriptExiting(210)));
    // The three cases share one scene and one clock, so each uses revisions of its own and the
    // reports of one do not count in another.
    serve(filesetDescription(330, {{3, "dependency"}}));
    assign(310, {dependencyOn(330)});
    catalog->processWorklist();
    EXPECT_TRUE(catalog->worklist().isEmpty());
    EXPECT_TRUE(reportsOf(310).contains("310:210"));
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    EXPECT_EQ(vttest::readFile(target(330, 3)), "dependency");
    EXPECT_EQ(catalog->container(330)->status(), VT::kStatusActive);

    // 220: reported, never tried again.
    serve(filesetDescription(410, {{4, "never"}}, requirementScriptExiting(220)));
    assign(410);
    // The capture starts before the first pass and stays open over the one an hour later. A count
    // of 1 at the end thus means that the script ran in the first pass and not again.
    vttest::LogCapture scripts;
    catalog->processWorklist();
    EXPECT_EQ(distinct(reportsOf(410)), QStringList{"410:220"});
    EXPECT_TRUE(catalog->worklist().isEmpty());
    advance(3600);
    catalog->processWorklist();
    EXPECT_EQ(scripts.count("returned exit code 220"), 1);

    // Any other failure: 95, retried every 120 seconds.
    serve(filesetDescription(510, {{5, "later"}}, requirementScriptExiting(1)));
    assign(510);
    catalog->processWorklist();
    EXPECT_EQ(distinct(reportsOf(510)), QStringList{"510:95"});
    // The pointer is kept over the passes below. The retry must move the time of this same action:
    // if it put a new one on the worklist, the last comparison would still see the old due time.
    const VT::ActionContainerPtr check = catalog->findAction(ActionRecord::CheckRequirements, 510);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->time, now() + 120);
    // The activation is put off together with the check, so it does not come due before the
    // requirement has been tested again.
    EXPECT_EQ(catalog->findAction(ActionRecord::ActivateFiles, 510)->time, now() + 120);

    // A fresh capture leaves out the script run above. With that failure at time T, the check is
    // due at T+120: the pass at T+119 must not mention the script, the one at T+120 must, and the
    // new due time is T+240.
    vttest::LogCapture log;
    advance(119);
    catalog->processWorklist();
    EXPECT_EQ(log.count("/opt/check.sh"), 0) << "not before its time";
    advance(1);
    catalog->processWorklist();
    EXPECT_GT(log.count("/opt/check.sh"), 0);
    EXPECT_EQ(check->time, now() + 120);
    EXPECT_FALSE(QFileInfo::exists(target(510, 5)));
}

TEST_F(DownloadActivation, AMarginAboveTheFreeSpaceGivesDiskFullOnceAndWaitsHalfAnHour)
{
    serve(filesetDescription(310, {{1, "big enough"}}));
    // No disk can have more free space than the largest qint64, so a fileset with any content
    // fails the space check whatever machine runs the test.
    setFreeSpaceMargin(std::numeric_limits<qint64>::max());
    assign(310);
    vttest::LogCapture log;
    catalog->processWorklist();
    // filter() matches substrings, so this would also pick up 310:95 or 310:99. A size of 1 means
    // one disk full report and neither of those.
    EXPECT_EQ(reportsOf(310).filter("310:9").size(), 1);
    EXPECT_EQ(log.count("disk full!"), 1);
    const VT::ActionContainerPtr download = catalog->findAction(ActionRecord::DownloadFiles, 310);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->time, now() + 1800);

    advance(1799);
    catalog->processWorklist();
    EXPECT_EQ(log.count("disk full!"), 1) << "no retry before 1800 s";
    // The time is still the one set by the failure: due at T+1800 and looked at from T+1799, one
    // second is left. A pass that comes too early must not push the action further back.
    EXPECT_EQ(download->time, now() + 1);
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
}

TEST_F(DownloadActivation, AnEmptyFilesetPassesAnyMargin)
{
    serve(filesetDescription(310, {}));
    setFreeSpaceMargin(std::numeric_limits<qint64>::max());
    // The actions are called directly, without a worklist, so their own results can be seen. With
    // no files there is nothing to make room for, and both return 0 even under the margin that
    // fails every other download.
    EXPECT_EQ(catalog->actionDownloadFilesetContainer(310, 1, 31, QString(), QString(), 0, 0, 0), 0);
    EXPECT_EQ(catalog->actionDownloadFilesetFiles(310, 1), 0);
}

TEST_F(DownloadActivation, AHigherPriorityFilesetOnItsWayHoldsAnActivationBack)
{
    serve(filesetDescription(310, {{1, "low"}}, {{"priority", 5}}));
    serve(filesetDescription(320, {{2, "high"}}, {{"priority", 10}}));
    ASSERT_EQ(catalog->actionDownloadFilesetContainer(310, 1, 31, QString(), QString(), 0, 0, 0), 0);
    ASSERT_EQ(catalog->actionDownloadFilesetFiles(310, 1), 0);
    ASSERT_EQ(catalog->actionDownloadFilesetContainer(320, 1, 32, QString(), QString(), 0, 0, 0), 0);
    // Only the container of 320 has been fetched, not its files. The status is set by hand to hold
    // it in the middle of its download, with priority 10 against the 5 of 310.
    catalog->container(320)->setStatus(VT::kStatusDownloading);
    catalog->addAction(catalogtest::action(0, ActionRecord::ActivateFiles, 320));
    const VT::ActionContainerPtr low = catalogtest::action(0, ActionRecord::ActivateFiles, 310);
    catalog->addAction(low);

    EXPECT_EQ(catalog->actionActivateFileset(310, false, 0), 99);
    // The same call with the dependency flag set goes through at once, although 320 is still
    // downloading.
    EXPECT_EQ(catalog->actionActivateFileset(310, true, 0), 0) << "a dependency does not wait";
    // The call above succeeded in activating 310, so the status is put back to let the later steps
    // start from a fileset that is downloaded but not active.
    catalog->container(310)->setStatus(VT::kStatusDownloaded);

    // Through the pass: 99 is reported and the activation waits 5 seconds.
    QList<quint32> waiting;
    // The result is handed in as a pass would do it. The action is the very object put on the
    // worklist above, so its new time can be read through the local pointer.
    catalog->handleActionResult(waiting, low, 99);
    EXPECT_EQ(low->time, now() + 5);
    EXPECT_TRUE(reportsOf(310).contains("310:99"));

    // The status of 320 alone ends the wait: its activation has not been run here, yet the same
    // call for 310 now returns 0 instead of 99.
    catalog->container(320)->setStatus(VT::kStatusActive);
    EXPECT_EQ(catalog->actionActivateFileset(310, false, 0), 0);
}

TEST_F(DownloadActivation, DependenciesActivateInOrderAndAMissingOneWaits)
{
    // Revision 340 is left out on purpose. It is named as a dependency below, but the catalog
    // holds no container for it.
    for (quint32 r : {310u, 330u, 350u})
        serve(filesetDescription(r, {{int(r / 10), "x"}}));
    for (quint32 r : {310u, 330u, 350u}) {
        ASSERT_EQ(catalog->actionDownloadFilesetContainer(r, 1, r / 10, QString(), QString(), 0, 0, 0), 0);
        ASSERT_EQ(catalog->actionDownloadFilesetFiles(r, 1), 0);
        catalog->container(r)->setStatus(VT::kStatusDownloaded);
    }
    const VT::ActionContainerPtr activate = catalogtest::action(
        0, ActionRecord::ActivateFiles, 310, {dependencyOn(330), dependencyOn(340), dependencyOn(350)});
    // The dependencies are taken in list order: 330 is activated, 340 is missing and stops the run
    // with -2, and 350 stays downloaded although it is ready.
    EXPECT_EQ(catalog->doActivateFiles(activate), -2);
    EXPECT_EQ(catalog->container(330)->status(), VT::kStatusActive);
    EXPECT_EQ(catalog->container(350)->status(), VT::kStatusDownloaded);
    // Finished dependencies are removed from the action itself, so 330, 340, 350 shrinks to 340,
    // 350. The check is fatal because first() needs an entry.
    ASSERT_EQ(activate->dependencies.size(), 2);
    EXPECT_EQ(activate->dependencies.first().revisionId, 340u) << "the next pass starts with the missing one";
}

TEST_F(DownloadActivation, ARebootWithNobodyLoggedInIsRequestedOnce)
{
    serve(filesetDescription(310, {{1, "needs reboot"}}, {{"reboot", true}}));
    assign(310);
    QList<bool> reboots;
    // The slot appends to a local list by reference, so the list has to live as long as passes can
    // emit the signal. It must be connected before the pass, or the request would be missed.
    QObject::connect(&*catalog, &VT::Catalog::rebootRequested, &*catalog,
                     [&reboots](bool authenticated) { reboots.append(authenticated); });
    vttest::LogCapture log;
    catalog->processWorklist();
    EXPECT_EQ(reboots.size(), 1);
    EXPECT_EQ(log.count("Requesting reboot, there are 1 rebooting filesets"), 1);
    EXPECT_EQ(vttest::readFile(target(310, 1)), "needs reboot");
}

TEST_F(DownloadActivation, ARebootWhileSomeoneIsLoggedInWaitsForTheLogout)
{
    serve(filesetDescription(310, {{1, "needs reboot"}}, {{"reboot", true}}));
    // One session under the user ID of the test process stands for somebody being logged in. It
    // has to be in place before the pass that reaches the activation.
    m_logins.list = {{"1", ::getuid(), "x11"}};
    assign(310);
    QList<bool> reboots;
    QObject::connect(&*catalog, &VT::Catalog::rebootRequested, &*catalog,
                     [&reboots](bool authenticated) { reboots.append(authenticated); });
    catalog->processWorklist();
    EXPECT_EQ(reportsOf(310).filter("310:-51").size(), 1);
    EXPECT_TRUE(reboots.isEmpty());
    const VT::ActionContainerPtr activate = catalog->findAction(ActionRecord::ActivateFiles, 310);
    ASSERT_TRUE(activate);
    EXPECT_EQ(activate->time, now() + 10);

    // Ten seconds bring the activation exactly to its due time, so this pass does look at it
    // again. The reports add up over the passes, and a size still at 1 shows that the second wait
    // was silent.
    advance(10);
    catalog->processWorklist();
    EXPECT_EQ(reportsOf(310).filter("310:-51").size(), 1) << "not reported again while waiting";
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));

    // The logout alone triggers nothing; the activation goes on when its next ten seconds are over
    // and a pass runs.
    m_logins.list.clear();
    advance(10);
    catalog->processWorklist();
    EXPECT_EQ(reboots.size(), 1);
    EXPECT_EQ(vttest::readFile(target(310, 1)), "needs reboot");
}

TEST_F(DownloadActivation, RequirementRulesOfTheProperties)
{
    // The architectures in a list are alternatives: 32Bit alone gives 98 here, while 32Bit with
    // 64Bit gives 0. The sub types 22, 25 and 44 fail by themselves, without any requirements
    // entry.
    const struct
    {
        QVariantMap properties;
        int result;
    } cases[] = {
        {{{"requirements", QStringList{"archCheck", "32Bit"}}}, 98},
        {{{"requirements", QStringList{"archCheck", "32Bit", "64Bit"}}}, 0},
        {{{"requirements", QStringList{"minimumMemory", "999999999"}}}, 96},
        {{{"requirements", QStringList{"systemCheck"}}}, 97},
        {{{"subType", 22}}, 97},
        {{{"subType", 25}}, 97},
        {{{"subType", 44}}, 94},
        {{{"requirements", QStringList{"platformCheck", "windows"}}}, 0},
    };
    // The container only serves the checks as an argument and is not added to the catalog, so the
    // rows leave no installed revision behind.
    VT::FilesetContainer runner(&*catalog, 310, 1, 31, QString(), QString(), 0, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(QVariant(c.properties).toString().toStdString() + " " + std::to_string(c.result));
        EXPECT_EQ(catalog->checkRequirements(310, c.properties, runner), c.result);
    }
}

TEST_F(DownloadActivation, TheKioskOffersOnlyFilesetsWhoseRequirementsHold)
{
    const auto record = [](quint32 id, const QByteArray &plist, bool found = true) {
        gpb_server::FilesetProperty p;
        p.set_id(id);
        p.set_version(1);
        p.set_found(found);
        p.set_plist_data(plist.toStdString());
        return p;
    };
    const QByteArray met = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    const QByteArray unmet = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>requirements</key><array>"
                             "<string>systemCheck</string></array></dict></plist>";
    const auto notInstalled = [] { return false; };
    // The start value is none of the expected results, so the 0 checked below must have been
    // written by the call.
    int result = -1;
    EXPECT_TRUE(catalog->checkKioskFilesetRequirements(record(310, met), 31, {}, notInstalled, result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(catalog->checkKioskFilesetRequirements(
        record(310, met), 31, {}, [] { return true; }, result));
    EXPECT_FALSE(catalog->checkKioskFilesetRequirements(record(310, met, false), 31, {}, notInstalled, result));
    // The fileset itself has no requirements, but its dependency 330 fails with 97. That refuses
    // the offer and comes back as the result.
    EXPECT_FALSE(
        catalog->checkKioskFilesetRequirements(record(310, met), 31, {record(330, unmet)}, notInstalled, result));
    EXPECT_EQ(result, 97);
    EXPECT_TRUE(catalog->filesetsNotMeetingRequirements().isEmpty()) << "a dependency's failure is not kept";
    // Here the fileset's own requirement fails, and only this kind of failure enters the list,
    // with the result as the status of the entry.
    EXPECT_FALSE(catalog->checkKioskFilesetRequirements(record(320, unmet), 32, {}, notInstalled, result));
    ASSERT_EQ(catalog->filesetsNotMeetingRequirements().size(), 1);
    EXPECT_EQ(catalog->filesetsNotMeetingRequirements().first()->status(), 97);
}

} // namespace
