// Manifest records turned into worklist actions, with "now" fixed, as tables
// of records, installed revisions and the resulting action lists.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "QtClient/Catalog/tests/ManifestRecords.h"
#include "core/PrefManager.h"
#include "servers/KioskServerController.h"
#include "testing/ContainerFixture.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"
#include "transfer/ServerConnection.h"

#include <QFile>
#include <QJsonObject>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace {

using VT::ActionContainerPtr;
using VT::ActionRecord;
using VT::Catalog;
using VT::FilesetContainerPtr;
using vttest::ManifestRecord;

// Fits quint32 with room for the offsets the cases add. Half of it, 900,000,000, is also the limit
// below which timeText prints a time as it is.
constexpr quint32 kNow = 1'800'000'000;

// A revision the inventory holds before the records are processed.
struct Installed
{
    quint32 revision;
    // With these defaults {{100}} in a table stands for revision 100 in version 1, active and
    // without a container file.
    quint32 version = 1;
    FilesetStatusValue status = VT::kStatusActive;
    // A value of 0 or more makes install() write a container file with this subtype, for the cases
    // whose outcome depends on the kind of fileset.
    int subType = -1; // -1: no container file
};

// Times near "now" relative to it; small ones as they are.
QString timeText(quint32 t)
{
    // Queued actions carry times such as 5 or 60, and 0 stands for "at once". Both are far below
    // the limit and stay readable as plain numbers.
    if (t < kNow / 2)
        return QString::number(t);
    // Widened to signed 64 bits before subtracting: a past time has to give a negative offset, and
    // 0xFFFFFFFF gives 2494967295, which a 32-bit int can't hold.
    const qint64 offset = qint64(t) - qint64(kNow);
    if (offset == 0)
        return QStringLiteral("now");
    // A plus sign is added by hand, while a negative offset brings its own minus: 500 seconds
    // ahead is "now+500", 10 seconds ago is "now-10".
    return QStringLiteral("now%1%2").arg(offset > 0 ? QStringLiteral("+") : QString()).arg(offset);
}

// "type revision vVersion @time [dep/version,...]" and, where they are not
// the usual, " self=0", " rd=<time>", " a=<association>/<distance>", " slot",
// " name=<name>/<revision name>" (usual: those of the record, "fs<revision>"
// and "r<revision>").
QString actionText(const ActionContainerPtr &a)
{
    // The action type is the index, so the order must match the numeric values of the types, and a
    // new type needs its name at the right place here.
    static const char *const kNames[] = {"check", "download", "activate", "passive", "delete", "update", "updateDeps"};
    QStringList dependencies;
    for (const VT::ActionDependency &d : a->dependencies)
        dependencies.append(QStringLiteral("%1/%2").arg(d.revisionId).arg(d.version));
    // The last arg() fills the time and the dependency list in one pass. Dependencies keep the
    // order they have in the action, so a changed order fails a comparison.
    QString text = QStringLiteral("%1 %2 v%3 @%4 [%5]")
                       .arg(QLatin1String(kNames[a->type]))
                       .arg(a->revisionId)
                       .arg(a->version)
                       .arg(timeText(a->time), dependencies.join(QLatin1Char(',')));
    // This and the following parts appear for unusual values alone. Expected texts stay short, and
    // a value that nobody expected still shows up as an extra suffix and fails the test.
    if (!a->updateSelf)
        text += QStringLiteral(" self=0");
    if (a->rebootDeadline != 0)
        text += QStringLiteral(" rd=") + timeText(a->rebootDeadline);
    if (a->associationId != 0 || a->distanceToTarget != 0)
        text += QStringLiteral(" a=%1/%2").arg(a->associationId).arg(a->distanceToTarget);
    if (!a->allowedTimeslots.empty())
        text += QStringLiteral(" slot");
    // Actions that the tests queue themselves are named "fs" and "rev". A result ending in "
    // name=fs/rev" is therefore an action that survived, and one without it was built anew from
    // the record's names.
    if (a->name != QStringLiteral("fs%1").arg(a->revisionId) || a->revisionName != QStringLiteral("r%1").arg(a->revisionId))
        text += QStringLiteral(" name=%1/%2").arg(a->name, a->revisionName);
    return text;
}

// Sets up a catalog on a test root with a fixed clock, lets a test fill it through install() and
// addAction(), and runs the worklist creation through create(). What comes out is read back as
// text with actions() and as statuses with reported(). The tests with tables rebuild the catalog
// for each case but share the other members, so create() empties the two output tables itself.
// Inventory and queued actions have to be in place before create(), as it decides by comparing the
// records with them.
class WorklistCreation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The root has to be usable before a catalog is built on it. A fatal failure here makes
        // GoogleTest skip the test body, though TearDown() still runs.
        ASSERT_TRUE(m_root.isValid());
        m_catalog.emplace();
    }
    // The management mode lives in a process-wide singleton, so a mode set by one test would
    // otherwise carry over into the tests after it.
    void TearDown() override { VT::PrefManager::instance()->managementMode = m_mode; }

    void setInventoryOnly(bool on)
    {
        VT::PrefManager::instance()->managementMode =
            on ? VT::ManagementMode::InventoryOnly : VT::ManagementMode::Managed;
    }

    // The fileset id is the revision divided by 10, rounded down: 100 and 105 are two revisions of
    // fileset 10, while 90 belongs to fileset 9. The kiosk cases rely on this.
    FilesetContainerPtr install(const Installed &i)
    {
        const FilesetContainerPtr c = FilesetContainerPtr::create(
            &*m_catalog, i.revision, i.version, i.revision / 10, QStringLiteral("fs%1").arg(i.revision),
            QStringLiteral("r%1").arg(i.revision), i.status, 0);
        // The path comes from the container, so the container has to exist first. Without the
        // removal, a case with subType -1 could find a file with the subtype of another case.
        QFile::remove(c->containerFolder()); // left by an earlier case
        if (i.subType >= 0) {
            const QByteArray bytes = vttest::makeFilesetContainer(
                QJsonObject{{QStringLiteral("revisionId"), qint64(i.revision)},
                            {QStringLiteral("version"), qint64(i.version)},
                            {QStringLiteral("filesetId"), qint64(i.revision / 10)},
                            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("subType"), i.subType}}}});
            // Writing is checked so that a broken setup is reported as such and not as a puzzling
            // action list. The file is closed at the end of this block, before the catalog gets
            // the revision.
            QFile file(c->containerFolder());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) > 0);
        }
        m_catalog->addRevisionForTest(c, 0);
        return c;
    }

    // Runs the worklist creation as manifest intake does, on emptied tables.
    void create(const QList<ManifestRecord> &records, const Catalog::InstalledKioskMap &installedKiosk = {},
                QSet<quint32> *licenceSnapshot = nullptr)
    {
        // The table is keyed by the revision id taken from the record itself, which keeps key and
        // record in agreement.
        VT::ManifestRecordTable table;
        for (const ManifestRecord &r : records)
            table.insert(r.record().revision_id(), r.record());
        // Both tables are members and outlive a case, even when the catalog is rebuilt. Left as
        // they were, they would mix the entries of one case into the comparison of the next.
        m_processed.clear();
        m_kioskStatuses.clear();
        m_catalog->createWorklistEntries(table, m_processed, installedKiosk, m_kioskStatuses, licenceSnapshot);
    }

    // The worklist by revision and type.
    QStringList actions() const
    {
        QList<ActionContainerPtr> list = m_catalog->worklist();
        // Sorting makes the expected lists independent of the order within the worklist, which
        // these tests therefore don't check. The sort is stable, so two actions of one type for
        // one revision keep their worklist order.
        std::stable_sort(list.begin(), list.end(), [](const ActionContainerPtr &x, const ActionContainerPtr &y) {
            return std::pair(x->revisionId, int(x->type)) < std::pair(y->revisionId, int(y->type));
        });
        QStringList texts;
        for (const ActionContainerPtr &a : list)
            texts.append(actionText(a));
        return texts;
    }

    // The statuses that wait to be sent, by revision.
    QMap<quint32, FilesetStatusValue> reported() const
    {
        // Reduced to plain statuses by revision, so that a test can compare the complete set and
        // notice a report it didn't expect.
        QMap<quint32, FilesetStatusValue> out;
        const auto &pending = m_catalog->serverConnection()->pendingStatuses();
        for (auto it = pending.cbegin(); it != pending.cend(); ++it)
            out.insert(it.key(), it->status());
        return out;
    }

    // Declared first and so destroyed last: the catalog further down must be gone before its files
    // are.
    CatalogTestRoot m_root;
    // The clock must be declared before the override that refers to it, and both before the
    // catalog. Destruction runs the other way round, so the catalog never outlives the time it
    // works with.
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC)};
    VT::Clock::Override m_clockOverride{m_clock};
    // Read when the fixture is constructed, before a test can change the mode, which makes it the
    // right value for TearDown() to restore.
    VT::ManagementMode m_mode = VT::PrefManager::instance()->managementMode;
    // Optional so that emplace() can give a case a fresh catalog. It destroys the old one before
    // building the new one, so two catalogs never share the root.
    std::optional<Catalog> m_catalog;
    QSet<quint32> m_processed;
    Catalog::KioskStatusTable m_kioskStatuses;
};

// One row of a table: the state before, the records that arrive, and the complete worklist
// afterwards. An empty expected list claims that no action is left, including the queued ones.
struct Case
{
    const char *name;
    QList<ManifestRecord> records;
    QList<Installed> installed;
    QList<ActionContainerPtr> queued; // in the worklist before
    QStringList expected;
};

// For revisions not in the inventory. A missing or past download time becomes 0. An activation not
// later than a future download moves to one second after it: download at now+1000 and activation
// at now+500 give now+1001. A passive time before the activation moves behind it likewise, so
// download now+100 and passive now+50 give 100, 101 and 102. A delete time of now+1800 before a
// passive time of now+3600 becomes now+3601.
TEST_F(WorklistCreation, NewRevisions)
{
    // A passive time that is past, or exactly now, gives no actions at all if there is no download
    // or activation time. With an activation ahead, just the passive action is dropped.
    // Dependencies 200/2, 300/1, 200/2 are listed once each in order of first appearance. With 300
    // installed in version 3, the record's version 1 differs and brings an updateDeps action for
    // 300 alone, while 200 already matches.
    const Case cases[] = {
        {"download past, activation ahead",
         {ManifestRecord(100).download(kNow - 100).activate(kNow + 500).rebootDeadline(kNow + 7200)},
         {},
         {},
         {"check 100 v1 @0 [] rd=now+7200", "download 100 v1 @0 []", "activate 100 v1 @now+500 []"}},
        {"activation before download",
         {ManifestRecord(100).download(kNow + 1000).activate(kNow + 500)},
         {},
         {},
         {"check 100 v1 @now+1000 []", "download 100 v1 @now+1000 []", "activate 100 v1 @now+1001 []"}},
        {"no download or activation time, passive time past", {ManifestRecord(100).passive(kNow - 10)}, {}, {}, {}},
        {"passive time now counts as past", {ManifestRecord(100).passive(kNow)}, {}, {}, {}},
        {"no download or activation time, delete time past", {ManifestRecord(100).remove(kNow - 10)}, {}, {}, {}},
        {"delete before passive",
         {ManifestRecord(100).passive(kNow + 3600).remove(kNow + 1800)},
         {},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @0 []", "passive 100 v1 @now+3600 []",
          "delete 100 v1 @now+3601 []"}},
        {"passive before the shifted activation",
         {ManifestRecord(100).download(kNow + 100).passive(kNow + 50)},
         {},
         {},
         {"check 100 v1 @now+100 []", "download 100 v1 @now+100 []", "activate 100 v1 @now+101 []",
          "passive 100 v1 @now+102 []"}},
        {"delete after the passive time it preceded",
         {ManifestRecord(100).download(kNow + 100).activate(kNow + 50).passive(kNow + 200).remove(kNow + 150)},
         {},
         {},
         {"check 100 v1 @now+100 []", "download 100 v1 @now+100 []", "activate 100 v1 @now+101 []",
          "passive 100 v1 @now+200 []", "delete 100 v1 @now+201 []"}},
        {"activation ahead, passive time past: no passive action",
         {ManifestRecord(100).activate(kNow + 500).passive(kNow - 5)},
         {},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @now+500 []"}},
        {"the last second wraps to 0",
         {ManifestRecord(100).download(0xFFFFFFFFu)},
         {},
         {},
         {"check 100 v1 @now+2494967295 []", "download 100 v1 @now+2494967295 []", "activate 100 v1 @0 []"}},
        {"dependencies once each; an installed one of another version is updated",
         {ManifestRecord(100).dependsOn({{200, 2}, {300, 1}, {200, 2}}).association(7, 3).timeslot("BEGIN:VCALENDAR")},
         {{300, 3}, {200, 2}},
         {},
         {"check 100 v1 @0 [200/2,300/1] a=7/3 slot", "download 100 v1 @0 [200/2,300/1] a=7/3 slot",
          "activate 100 v1 @0 [200/2,300/1] a=7/3 slot", "updateDeps 100 v1 @0 [300/1] a=7/3 slot"}},
        {"queued updates of the revision are withdrawn, others stay",
         {ManifestRecord(100)},
         {},
         {catalogtest::action(5, ActionRecord::UpdateFileset, 100),
          catalogtest::action(5, ActionRecord::UpdateFilesetDependencies, 100),
          catalogtest::action(5, ActionRecord::DeleteFiles, 100)},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @0 []", "delete 100 v1 @5 [] name=fs/rev"}},
        {"a cycle of two and a revision depending on itself",
         {ManifestRecord(100).dependsOn({{200}}), ManifestRecord(200).dependsOn({{100}}),
          ManifestRecord(300).dependsOn({{300}})},
         {},
         {},
         {"check 100 v1 @0 [200/1]", "download 100 v1 @0 [200/1]", "activate 100 v1 @0 [200/1]",
          "check 200 v1 @0 [100/1]", "download 200 v1 @0 [100/1]", "activate 200 v1 @0 [100/1]",
          "check 300 v1 @0 [300/1]", "download 300 v1 @0 [300/1]", "activate 300 v1 @0 [300/1]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new catalog for each case, because the inventory and worklist of the case before would
        // change the outcome.
        m_catalog.emplace();
        for (const Installed &i : c.installed)
            install(i);
        for (const ActionContainerPtr &a : c.queued)
            m_catalog->addAction(a);
        create(c.records);
        // The whole list is compared, so a surplus action fails as well. In the cycle case this
        // proves that 100 and 200, which need each other, and 300, which needs itself, get exactly
        // one chain each.
        EXPECT_EQ(actions(), c.expected);
    }
}

// For revisions already in the inventory. A raised version gives a single update if nothing is
// queued, but the full chain with the record's times if a download is still waiting. If just a
// dependency changed, as from 200/1 to 200/2, the update carries self=0 because the revision
// itself is unchanged, and an updateDeps action goes with it.
TEST_F(WorklistCreation, InstalledRevisions)
{
    using VT::ActionDependency;
    // A queued activation of revision 100 that already lists the dependency. It serves to probe a
    // limit of 300 seconds: due at now+299 it is left to do its work, due at now+300 it is
    // withdrawn and the missing dependency is fetched by an update at once.
    const auto activation = [](quint32 time, quint32 dependency) {
        return catalogtest::action(time, ActionRecord::ActivateFiles, 100, {ActionDependency{dependency, 1, 0}});
    };
    // The stored status decides how much of the chain is repeated. Downloaded needs the activation
    // alone, a download error with its dependencies present needs download and activation, and a
    // network error or a passive revision with a missing dependency starts again at the
    // requirements check. After a final failure the subtype counts: 48 is retried in the no-retry
    // status, while the same status without a container file gives nothing.
    const Case cases[] = {
        {"version raised while the download is queued: the full chain for the new version",
         {ManifestRecord(100).version(2).download(kNow + 10).activate(kNow + 20)},
         {{100, 1, VT::kStatusDownloaded}},
         {catalogtest::action(3, ActionRecord::DownloadFiles, 100)},
         {"check 100 v2 @now+10 []", "download 100 v2 @now+10 []", "activate 100 v2 @now+20 []"}},
        {"version raised, nothing queued: one update", {ManifestRecord(100).version(2)}, {{100}}, {},
         {"update 100 v2 @0 []"}},
        {"a dependency's version changed",
         {ManifestRecord(100).dependsOn({{200, 2}})},
         {{100}, {200}},
         {},
         {"update 100 v1 @0 [200/2] self=0", "updateDeps 100 v1 @0 [200/2]"}},
        {"a missing dependency that a due activation already lists is not fetched",
         {ManifestRecord(100).dependsOn({{200}})},
         {{100}},
         {activation(kNow + 299, 200)},
         {"activate 100 v1 @now+299 [200/1] name=fs/rev"}},
        {"a missing dependency whose activation is further off is fetched, the activation withdrawn",
         {ManifestRecord(100).dependsOn({{200}})},
         {{100}},
         {activation(kNow + 300, 200)},
         {"update 100 v1 @0 [200/1] self=0", "updateDeps 100 v1 @0 [200/1]"}},
        {"a profile fileset in 8 is retried",
         {ManifestRecord(100).activate(kNow + 60)},
         {{100, 1, VT::kStatusInstallFailed, 22}},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @now+60 []"}},
        {"a software update in 220 is retried",
         {ManifestRecord(100)},
         {{100, 1, VT::kStatusRequirementsNotMetNoRetry, 48}},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @0 []"}},
        {"a plain fileset in 220 is not", {ManifestRecord(100)}, {{100, 1, VT::kStatusRequirementsNotMetNoRetry}},
         {}, {}},
        {"active with no passive or delete time loses those actions",
         {ManifestRecord(100)},
         {{100}},
         {catalogtest::action(50, ActionRecord::MakeFilesPassive, 100),
          catalogtest::action(60, ActionRecord::DeleteFiles, 100)},
         {}},
        {"active with a delete time before the passive time",
         {ManifestRecord(100).passive(kNow + 100).remove(kNow + 50)},
         {{100}},
         {},
         {"passive 100 v1 @now+100 []", "delete 100 v1 @now+101 []"}},
        {"already passive: no second passive action",
         {ManifestRecord(100).passive(kNow + 100)},
         {{100, 1, VT::kStatusPassive}},
         {catalogtest::action(60, ActionRecord::DeleteFiles, 100)},
         {}},
        {"a network error is retried, the requirements too for a missing dependency",
         {ManifestRecord(100).dependsOn({{200}}).download(kNow + 5).activate(kNow + 6)},
         {{100, 1, VT::kStatusNetworkError}},
         {activation(kNow, 200), catalogtest::action(60, ActionRecord::DeleteFiles, 100)},
         {"check 100 v1 @now+5 [200/1]", "download 100 v1 @now+5 [200/1]", "activate 100 v1 @now+6 [200/1]"}},
        {"a download error with its dependencies installed is retried without requirements",
         {ManifestRecord(100).dependsOn({{200}})},
         {{100, 1, VT::kStatusDownloadError}, {200}},
         {},
         {"download 100 v1 @0 [200/1]", "activate 100 v1 @0 [200/1]"}},
        {"downloaded: activated again",
         {ManifestRecord(100).activate(kNow + 30)},
         {{100, 1, VT::kStatusDownloaded}},
         {catalogtest::action(60, ActionRecord::MakeFilesPassive, 100)},
         {"activate 100 v1 @now+30 []"}},
        {"passive with a missing dependency: fetched and activated again",
         {ManifestRecord(100).dependsOn({{200}})},
         {{100, 1, VT::kStatusPassive}},
         {activation(kNow, 200)},
         {"check 100 v1 @0 [200/1]", "download 100 v1 @0 [200/1]", "activate 100 v1 @0 [200/1]"}},
        {"requirements failed, version raised: set aside and the full chain",
         {ManifestRecord(100).version(2)},
         {{100, 1, VT::kStatusRequirementsNotMetSystemVersion}},
         {catalogtest::action(3, ActionRecord::DownloadFiles, 100)},
         {"check 100 v2 @0 []", "download 100 v2 @0 []", "activate 100 v2 @0 []"}},
        {"installed revisions depending on each other",
         {ManifestRecord(100).dependsOn({{200}}), ManifestRecord(200).dependsOn({{100}}),
          ManifestRecord(300).dependsOn({{300}})},
         {{100}, {200}, {300}},
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Inventory and queue are filled before the records are processed, since the same record
        // leads to different actions depending on both.
        m_catalog.emplace();
        for (const Installed &i : c.installed)
            install(i);
        for (const ActionContainerPtr &a : c.queued)
            m_catalog->addAction(a);
        create(c.records);
        // Several rows expect an empty list although they queue actions. For an active revision
        // whose record has no passive or delete time, the queued actions at 50 and 60 must both
        // disappear.
        EXPECT_EQ(actions(), c.expected);
    }
}

// Checks the side effects of the worklist creation that the action lists don't show: which
// container the catalog holds afterwards, with which fields, and what is waiting to be reported.
// The four revisions take different paths and are processed in one run.
TEST_F(WorklistCreation, InstalledRevisionsTheirContainersAndStatuses)
{
    // A queued download of an older version: a new container takes over.
    const FilesetContainerPtr old = install({100, 1, VT::kStatusDownloaded});
    // Requirements failed: set aside.
    install({110, 1, VT::kStatusRequirementsNotMetArchitecture});
    // A network error: -32, not saved.
    install({120, 1, VT::kStatusNetworkError});
    // Association changed: the container takes it and reports again.
    install({130, 1, VT::kStatusActive});
    // Set beforehand so that the later check of the cleared mark proves something. The pointer
    // held here keeps the old container readable after the catalog has dropped it.
    old->setMarked(true);
    // The waiting download is what makes the raised version of 100 lead to a new container with a
    // full chain.
    m_catalog->addAction(catalogtest::action(3, ActionRecord::DownloadFiles, 100));
    create({ManifestRecord(100).version(2).association(5, 2).rebootDeadline(kNow + 90),
            ManifestRecord(110).version(2), ManifestRecord(120), ManifestRecord(130).association(8, 1)});

    // Looked up again, because the old pointer no longer names the container in the catalog. The
    // new one takes version, association, distance and reboot deadline from the record but keeps
    // the status Downloaded of its predecessor.
    const FilesetContainerPtr replaced = m_catalog->container(100);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, old);
    EXPECT_EQ(replaced->version(), 2u);
    EXPECT_EQ(replaced->status(), VT::kStatusDownloaded);
    EXPECT_EQ(replaced->associationId(), 5u);
    EXPECT_EQ(replaced->distanceToTarget(), 2u);
    EXPECT_EQ(replaced->rebootDeadline(), kNow + 90);
    EXPECT_FALSE(old->isMarked()) << "the mark is cleared";

    EXPECT_FALSE(m_catalog->container(110));
    // The size is asserted first because first() must not be called on an empty list.
    ASSERT_EQ(m_catalog->filesetsNotMeetingRequirements().size(), 1);
    EXPECT_EQ(m_catalog->filesetsNotMeetingRequirements().first()->revisionId(), 110u);

    EXPECT_EQ(m_catalog->container(120)->status(), VT::kStatusNetworkErrorTryLater);
    EXPECT_EQ(m_catalog->container(130)->associationId(), 8u);
    EXPECT_EQ(m_catalog->container(130)->distanceToTarget(), 1u);
    const auto &pending = m_catalog->serverConnection()->pendingStatuses();
    // value() returns a default record for a missing key, so the presence of 130 is settled before
    // its fields are compared.
    ASSERT_TRUE(pending.contains(130));
    EXPECT_EQ(pending.value(130).status(), VT::kStatusActive);
    EXPECT_EQ(pending.value(130).trigger_association_id(), 8u);
    EXPECT_EQ(pending.value(120).status(), VT::kStatusNetworkErrorTryLater);
    // Revision 110 counts as processed too, although its container has left the inventory.
    EXPECT_EQ(m_processed, (QSet<quint32>{100, 110, 120, 130}));
}

TEST_F(WorklistCreation, DependencyTablesAndSelections)
{
    // 100 and 400 have records and leave the snapshot. 600 has none and must stay, and 300 has a
    // record without having been in the snapshot, which does no harm.
    QSet<quint32> licenceSnapshot{100, 400, 600};
    // 200 is listed twice with the selection flag set and has no record of its own, 300 is both a
    // record and a dependency, and 400 is a kiosk offer that isn't installed. Together they cover
    // the ways in which a revision can enter the tables.
    create({ManifestRecord(100).dependsOn({{200, 1, 0, true}, {300}, {200, 1, 0, true}}),
            ManifestRecord(300).selectedByDefault(), ManifestRecord(400).kiosk().dependsOn({{500, 1, 0, true}})},
           {}, &licenceSnapshot);
    EXPECT_EQ(licenceSnapshot, QSet<quint32>{600}) << "every record's revision leaves the snapshot";

    // A record of its own makes a revision assigned directly, being listed by another makes it
    // needed as a dependency, and 300 is both. The relation to 500 is recorded even though 400 is
    // merely offered.
    const QHash<quint32, VT::DependencyRecord> &table = m_catalog->dependencyTableForTest();
    EXPECT_TRUE(table.value(100).assignedDirectly);
    EXPECT_FALSE(table.value(100).neededAsDependency);
    EXPECT_EQ(table.value(100).dependencies, (QList<quint32>{200, 300}));
    EXPECT_TRUE(table.value(200).neededAsDependency);
    EXPECT_FALSE(table.value(200).assignedDirectly);
    EXPECT_EQ(table.value(200).dependents, (QSet<quint32>{100}));
    EXPECT_TRUE(table.value(300).assignedDirectly && table.value(300).neededAsDependency);
    EXPECT_EQ(table.value(500).dependents, (QSet<quint32>{400}));
    EXPECT_EQ(m_catalog->dependencyMaps().dependencyMap.value(100), (QSet<quint32>{200, 300}));
    // A kiosk offer nobody installed marks no dependency selected.
    EXPECT_EQ(m_catalog->selectedByDefaultForTest(), (QSet<quint32>{200, 300}));
    // 200 counts as processed because a regular record needs it. The offer 400 and its dependency
    // 500 don't.
    EXPECT_EQ(m_processed, (QSet<quint32>{100, 200, 300}));
}

TEST_F(WorklistCreation, LicenceRecordsOfAppStoreRecords)
{
    // A settled association assigned the same way is not asked for again
    // (no request reaches the App Store service); another type of item is
    // no licensed application.
    m_catalog->licenseAssociationsForTest().insert(110, {7, VT::kStatusLicenseAssociated, 2, false});
    // Built by hand instead of through create(), because the link fields are set directly on the
    // message that the builder produces.
    VT::ManifestRecordTable table;
    for (quint32 revision : {100, 110}) {
        gpb_client::UserManifestFileset record = ManifestRecord(revision).kiosk().record();
        record.set_applink_id(revision == 100 ? 5 : 8);
        record.set_applink_type(revision == 100 ? 1 : 3);
        record.set_license_assignment(gpb_server::LicenseAssignmentType(2));
        table.insert(revision, record);
    }
    m_catalog->createWorklistEntries(table, m_processed, {}, m_kioskStatuses);
    const VT::LicenseAssociation fresh = m_catalog->licenseAssociationsForTest().value(100);
    EXPECT_EQ(fresh.applinkId, 5u);
    EXPECT_EQ(fresh.status, VT::kStatusNotALicensedApplication);
    EXPECT_EQ(fresh.licenseAssignment, 2);
    EXPECT_TRUE(fresh.kiosk);
    const VT::LicenseAssociation settled = m_catalog->licenseAssociationsForTest().value(110);
    EXPECT_EQ(settled.applinkId, 7u);
    EXPECT_EQ(settled.status, VT::kStatusLicenseAssociated);
    // The kiosk offers carry the licence statuses.
    EXPECT_EQ(m_kioskStatuses, (Catalog::KioskStatusTable{{100, VT::kStatusNotALicensedApplication},
                                                          {110, VT::kStatusLicenseAssociated}}));
}

// For two revisions of one fileset, the regular assignment wins over the kiosk offer whichever has
// the lower revision number. The exception is an offer inside its active period: activated at
// now-10 and deleted at now+10 it stays available. With the delete time exactly at now, the period
// has ended and the offer gives way.
TEST_F(WorklistCreation, KioskAndNonKioskRecordsOfOneFileset)
{
    // Offers store the status in the kiosk's own form, while the table of kiosk statuses holds the
    // client's values. Expected offer statuses are therefore converted by the same function.
    const auto kioskStatus = [](FilesetStatusValue s) { return KioskServerController::toKioskFilesetStatus(s); };
    struct KioskCase
    {
        const char *name;
        QList<ManifestRecord> records;
        QList<Installed> installed;
        // Maps a fileset id to the revision installed from the kiosk. The entry {10, 90} makes
        // revision 90 the installed one for the fileset of revision 100, although install() files
        // 90 under fileset 9.
        Catalog::InstalledKioskMap installedKiosk;
        QList<quint32> offered, unavailable;
        Catalog::KioskStatusTable statuses;
        QStringList expected;
    };
    // The last two rows differ in whether the installed revision 90 is still among the records. If
    // it isn't, 100 replaces it with a full chain. If it is, 100 is offered but gets no actions.
    // Revisions handled as installed through the kiosk leave the status table empty.
    const KioskCase cases[] = {
        {"a kiosk offer alone", {ManifestRecord(100).kiosk().dependsOn({{300}})}, {}, {}, {100}, {},
         {{100, VT::kStatusAvailableInKiosk}}, {}},
        {"the kiosk revision first gives way to the non-kiosk one",
         {ManifestRecord(100).kiosk(), ManifestRecord(105)},
         {},
         {},
         {},
         {100},
         {},
         {"check 105 v1 @0 []", "download 105 v1 @0 []", "activate 105 v1 @0 []"}},
        {"the non-kiosk revision first",
         {ManifestRecord(100), ManifestRecord(105).kiosk()},
         {},
         {},
         {},
         {105},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @0 []"}},
        {"a kiosk offer inside its active period stays",
         {ManifestRecord(100).kiosk().activate(kNow - 10).remove(kNow + 10), ManifestRecord(105)},
         {},
         {},
         {100},
         {},
         {{100, VT::kStatusAvailableInKiosk}},
         {"check 105 v1 @0 []", "download 105 v1 @0 []", "activate 105 v1 @0 []"}},
        {"a kiosk offer past its delete time gives way",
         {ManifestRecord(100).kiosk().activate(kNow - 10).remove(kNow), ManifestRecord(105)},
         {},
         {},
         {},
         {100},
         {},
         {"check 105 v1 @0 []", "download 105 v1 @0 []", "activate 105 v1 @0 []"}},
        {"installed and active through the kiosk: handled like any assignment",
         {ManifestRecord(100).kiosk().passive(kNow + 50)},
         {{100}},
         {{10, 100}},
         {100},
         {},
         {},
         {"passive 100 v1 @now+50 []"}},
        {"a newer kiosk revision replaces the installed one",
         {ManifestRecord(100).kiosk()},
         {{90, 1, VT::kStatusActive}},
         {{10, 90}},
         {100},
         {},
         {},
         {"check 100 v1 @0 []", "download 100 v1 @0 []", "activate 100 v1 @0 []"}},
        {"the installed kiosk revision is still assigned: nothing for the other",
         {ManifestRecord(90).kiosk(), ManifestRecord(100).kiosk()},
         {{90, 1, VT::kStatusActive}},
         {{9, 90}, {10, 90}},
         {90, 100},
         {},
         {},
         {}},
    };
    for (const KioskCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_catalog.emplace();
        for (const Installed &i : c.installed)
            install(i);
        create(c.records, c.installedKiosk);
        // The keys are compared as a list, so their order counts: the row with two offers expects
        // 90 before 100.
        EXPECT_EQ(m_catalog->kioskFilesetsForTest().keys(), c.offered);
        EXPECT_EQ(m_catalog->unavailableKioskFilesetsForTest().keys(), c.unavailable);
        // Being listed as unavailable isn't enough, the entry must also give the reason that the
        // kiosk shows.
        for (quint32 revision : c.unavailable)
            EXPECT_EQ(m_catalog->unavailableKioskFilesetsForTest().value(revision).status(),
                      kioskStatus(VT::kStatusNotInKioskNonKioskInstalled));
        EXPECT_EQ(m_kioskStatuses, c.statuses);
        EXPECT_EQ(actions(), c.expected);
    }

    // The offer carries the record's fields.
    m_catalog.emplace();
    create({ManifestRecord(100).kiosk().version(3).association(6, 2).rebootDeadline(kNow + 5).dependsOn({{300, 4}})});
    const gpb_kiosk::KioskFileset offer = m_catalog->kioskFilesetsForTest().value(100);
    EXPECT_EQ(offer.fileset_id(), 10u);
    EXPECT_EQ(offer.version(), 3u);
    EXPECT_EQ(offer.kiosk_info().title(), "fs100");
    EXPECT_EQ(offer.status(), kioskStatus(VT::kStatusAvailableInKiosk));
    EXPECT_EQ(offer.trigger_association_id(), 6u);
    EXPECT_EQ(offer.distance(), 2u);
    EXPECT_EQ(offer.reboot_deadline_date(), kNow + 5);
    // Asserted before the entry is read, as index 0 of an empty repeated field must not be
    // accessed.
    ASSERT_EQ(offer.dependencies_size(), 1);
    EXPECT_EQ(offer.dependencies(0).fileset_revision_id(), 300u);
    EXPECT_EQ(offer.dependencies(0).version(), 4u);
    EXPECT_EQ(offer.dependencies(0).fileset_id(), 30u);

    // The newer kiosk revision is marked as installed through the kiosk.
    m_catalog.emplace();
    install({90});
    create({ManifestRecord(100).kiosk()}, {{10, 90}});
    // Revision 100 is marked when its actions are created, before it has been downloaded, so it
    // already counts as a kiosk installation while its chain is waiting.
    EXPECT_TRUE(m_catalog->kioskInstalled().contains(100));
}

// The regular revision 105 belongs to the same fileset 10 and displaces the offer 100. Since 100
// had been installed through the kiosk, it is deleted and not merely withdrawn from the offers.
TEST_F(WorklistCreation, AnUnavailableKioskRevisionInstalledThroughTheKioskIsRemoved)
{
    install({100});
    install({200});
    // Dependency 200 is deliberately not marked as a kiosk installation. With the mark, it would
    // be kept and not be listed in the deletion.
    m_catalog->kioskInstalled().insert(100);
    m_catalog->addAction(catalogtest::action(5, ActionRecord::ActivateFiles, 100));
    create({ManifestRecord(100).kiosk().dependsOn({{200}}), ManifestRecord(105)}, {{10, 100}});
    // The kiosk revision's pending activation goes, its deletion comes with the
    // dependency only it needed.
    EXPECT_EQ(actions(), (QStringList{"delete 100 v1 @0 [200/1] name=fs100/", "check 105 v1 @0 []", "download 105 v1 @0 []",
                                      "activate 105 v1 @0 []"}));
    EXPECT_EQ(m_catalog->unavailableKioskFilesetsForTest().keys(), (QList<quint32>{100}));
}

// The deletion may take along just those dependencies that nothing else needs. A stays because X
// needs it, B goes because K alone does, so the list is [300/3]. The version 3 comes from the
// kiosk's description, not from the installed version 1.
TEST_F(WorklistCreation, RemovingAKioskFileset)
{
    // K (100) needs A (200) and B (300); B needs A; X (400) needs A.
    for (quint32 revision : {100, 200, 300, 400})
        install({revision});
    // Enters the relations without creating worklist entries, so the worklist holds nothing but
    // the actions queued here.
    m_catalog->recordDependencies(ManifestRecord(100).dependsOn({{200}, {300}}));
    m_catalog->recordDependencies(ManifestRecord(300).dependsOn({{200}}));
    m_catalog->recordDependencies(ManifestRecord(400).dependsOn({{200}}));
    m_catalog->addAction(catalogtest::action(5, ActionRecord::DownloadFiles, 100));
    m_catalog->addAction(catalogtest::action(5, ActionRecord::ActivateFiles, 100));
    // Queued to show the limit of the withdrawal: download and activation of the revision go, the
    // requirements check stays with its time 5.
    m_catalog->addAction(catalogtest::action(5, ActionRecord::CheckRequirements, 100));

    EXPECT_TRUE(m_catalog->removeKioskFileset(vttest::kioskFileset(100, {{200}, {300, 3}})));
    EXPECT_EQ(actions(), (QStringList{"check 100 v1 @5 [] name=fs/rev", "delete 100 v1 @0 [300/3] name=kiosk100/"}));
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DeleteFiles, 100)->name, QStringLiteral("kiosk100"));

    // A dependency installed through the kiosk stays.
    m_catalog->kioskInstalled().insert(300);
    EXPECT_TRUE(m_catalog->removeKioskFileset(vttest::kioskFileset(100, {{200}, {300, 3}})));
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DeleteFiles, 100)->dependencies, VT::ActionDependencies{});

    // Not installed: only the withdrawals.
    m_catalog->addAction(catalogtest::action(5, ActionRecord::DownloadFiles, 500));
    // The result tells whether the fileset was installed. It is false here, and yet the queued
    // download of 500 has to be gone.
    EXPECT_FALSE(m_catalog->removeKioskFileset(vttest::kioskFileset(500)));
    EXPECT_TRUE(m_catalog->actionsOfRevision(500).isEmpty());
}

// In this mode a critical record alone gets its chain. 100 is reported as inventory only and loses
// its queued deletion, 110 isn't updated to version 2 but has its status changed, and the kiosk
// record 120 is no offer and appears in the kiosk status table instead of the pending reports.
TEST_F(WorklistCreation, InventoryOnlyClient)
{
    // Set after SetUp() has built the catalog, so the test depends on the mode being looked up
    // when the records are processed.
    setInventoryOnly(true);
    install({110, 1, VT::kStatusActive});
    m_catalog->addAction(catalogtest::action(5, ActionRecord::DeleteFiles, 100));
    create({ManifestRecord(100), ManifestRecord(105).critical(), ManifestRecord(110).version(2),
            ManifestRecord(120).kiosk()});
    EXPECT_EQ(actions(), (QStringList{"check 105 v1 @0 []", "download 105 v1 @0 []", "activate 105 v1 @0 []"}));
    EXPECT_EQ(reported(), (QMap<quint32, FilesetStatusValue>{{100, VT::kStatusInventoryOnly},
                                                             {110, VT::kStatusInventoryOnly}}));
    EXPECT_EQ(m_catalog->container(110)->status(), VT::kStatusInventoryOnly);
    EXPECT_TRUE(m_catalog->kioskFilesetsForTest().isEmpty()) << "no kiosk offers";
    EXPECT_EQ(m_kioskStatuses, (Catalog::KioskStatusTable{{120, VT::kStatusInventoryOnly}}));
}

// Reinstalling drops the containers of the revision and its dependencies and queues one chain for
// the top revision, which lists the dependencies. The actions carry the current time, not the 0
// used for records that are due.
TEST_F(WorklistCreation, ReinstallRequests)
{
    install({100, 3, VT::kStatusActive});
    install({200, 4, VT::kStatusActive});
    install({300, 1, VT::kStatusActive});
    install({500, 1, VT::kStatusDownloaded});
    // The container is dropped in the process, so these values must be copied from it into the new
    // actions, where they appear as rd=now+70 and a=9/0.
    m_catalog->container(100)->setRebootDeadline(kNow + 70);
    m_catalog->container(100)->setAssociationId(9);
    // The queued update is for version 5 while 3 is installed, and the chain must use 5. For the
    // dependencies the higher version counts: 200 is installed as 4 and queued as 6, giving 6, and
    // 300 is installed as 1 and queued as 0, giving 1.
    m_catalog->addAction(std::make_shared<VT::ActionContainer>(
        0, ActionRecord::UpdateFileset, 100, 5, 10, QStringLiteral("fs"), QStringLiteral("r"),
        VT::ActionDependencies{{200, 6, 20}, {300, 0, 30}}, true, 0, 0, 0, ""));
    // The first request for 100 holds, and the second is ignored, not merged. 400 isn't installed,
    // 300 names the unknown 600, and 500 is merely downloaded, which rules out a reinstall.
    m_catalog->addReinstallRequestForTest({100, {200, 300}});
    m_catalog->addReinstallRequestForTest({100, {300}});
    m_catalog->addReinstallRequestForTest({400, {}});
    m_catalog->addReinstallRequestForTest({300, {600}});
    m_catalog->addReinstallRequestForTest({500, {}});

    // Must exist before the call to catch its messages, and at debug level because the message
    // about the top fileset isn't among those listed as INFO.
    vttest::LogCapture log(VT::Log::Debug);
    m_catalog->processReactivationRequests();

    // The last queued update gives the version and raises dependency versions.
    EXPECT_EQ(actions(), (QStringList{"check 100 v5 @now [200/6,300/1] rd=now+70 a=9/0",
                                      "download 100 v5 @now [200/6,300/1] rd=now+70 a=9/0",
                                      "activate 100 v5 @now [200/6,300/1] rd=now+70 a=9/0"}));
    EXPECT_FALSE(m_catalog->container(100));
    EXPECT_FALSE(m_catalog->container(200));
    EXPECT_FALSE(m_catalog->container(300));
    // A refused request leaves the inventory alone, so 500 keeps its container.
    EXPECT_TRUE(m_catalog->container(500));
    // Refused and ignored requests are used up as well, so they aren't tried again at the next
    // call.
    EXPECT_TRUE(m_catalog->reinstallRequestsForTest().isEmpty());
    // The complete list is compared, in the order in which the requests were added: the repeated
    // 100, then 400, 300 and 500.
    EXPECT_EQ(log.messages(QStringLiteral("INFO")),
              (QStringList{QStringLiteral("Reinstall: there is a previous request for fileset 100, with dependencies "
                                          "[200, 300]. This request has dependencies [300] and will be ignored"),
                           QStringLiteral("Attempted to reactivate fileset id: 400 with dependencies  (not in inventory)"),
                           QStringLiteral("Attempted to reactivate fileset id: 300 with dependencies 600 (not in inventory)"),
                           QStringLiteral("Will not reactivate fileset because its status is currently Passive, "
                                          "Downloaded or Downloading: fs500 (ID 500). Status: 3")}));
    EXPECT_TRUE(log.contains(QStringLiteral("Top FS 100\tDependencies: [200, 300]")));
}

} // namespace
