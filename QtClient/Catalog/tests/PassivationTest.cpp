// Making filesets passive, deleting them and updating them to new versions,
// as the catalog's actions do it: real containers from the fixture writer,
// their targets below a temporary file-system root (as root), and the
// binary-protocol stand-in as the management server that serves containers
// and files and receives the statuses.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
#include "core/Paths.h"
#include "testing/ContainerFixture.h"
#include "testing/FakeLoginManager.h"
#include "testing/LogCapture.h"
#include "testing/QtPrinters.h"
#include "testing/SystemRootFolder.h"
#include "transfer/ServerConnection.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using VT::ActionDependency;
using VT::ActionRecord;
using VT::FilesetContainerPtr;

// The value needs more than 32 bits: 3 in the upper half and 42 in the lower give 12884901930. Cut
// to 32 bits it would become 42. The cast comes before the shift because shifting a plain int by
// 32 is undefined.
constexpr quint64 kUserId = (quint64(3) << 32) | 42u;

// A fileset of revision r (fileset r / 10) with one folder "/set<r>" and
// files "f<id>.txt" holding the given texts.
QJsonObject fileset(quint32 revision, quint32 version, const QList<std::pair<int, const char *>> &files,
                    const QJsonObject &properties = {})
{
    return catalogtest::filesetDescription(revision, files, properties, version);
}

// The fileset ID follows from the revision by integer division, as in the containers of these
// tests: revision 330 belongs to fileset 33. The version is the one the dependent wants, so
// dependency(330, 2) asks for version 2 even while version 1 is installed.
ActionDependency dependency(quint32 revision, quint32 version = 1)
{
    return ActionDependency{revision, version, revision / 10};
}

// A test puts revisions into effect with install(), offers newer containers with serve(), and then
// calls one of the catalog's actions directly instead of running the worklist. The outcome is read
// from four places: the inventory, the targets below m_root, the passive copies and container
// files in the data root, and the statuses the server received. Installing comes first and
// resetReports() after it wherever a test compares the full list of reports, so that nothing from
// the preparation is counted.
class PassivationTest : public catalogtest::ServerScene
{
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before the catalog is started, and the test framework then does
        // not run the test's body. A failed ASSERT below has the same effect.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        ASSERT_TRUE(s_ready);
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_store.isValid());
        // The server serves from m_store and has a prepared answer for "ssV2", the request whose
        // payloads reports() reads back. The script is set before the catalog starts, so requests
        // made during the start already meet it.
        world().server->setScript(
            QJsonObject{{QStringLiteral("store"), m_store.path()},
                        {QStringLiteral("replies"),
                         QJsonObject{{QStringLiteral("ssV2"), QJsonArray{catalogtest::statusAnswer("ssV2")}}}}});
        startCatalog(kUserId);
    }
    // The revision as activation leaves it: container read, files at their
    // targets, in the inventory.
    FilesetContainerPtr install(const QJsonObject &description)
    {
        // Revision and version are taken from the description, so the container object cannot
        // disagree with the files written from it. The checks here are EXPECT and not ASSERT
        // because the method returns a value, and a fatal assertion can stand only in a function
        // returning void.
        const quint32 revision = quint32(description.value(QStringLiteral("revisionId")).toInt());
        const quint32 version = quint32(description.value(QStringLiteral("version")).toInt());
        EXPECT_TRUE(vttest::writeFilesetStore(description, world().dataRoot()));
        const FilesetContainerPtr c =
            FilesetContainerPtr::create(&*catalog, revision, version, revision / 10,
                                        QStringLiteral("Set %1").arg(revision), QString(), VT::kStatusDownloaded, 0);
        // An association ID that can be told from the revision: 310 gets 5310. The test of the
        // update in place relies on it to see that the new version takes over the old one's
        // association.
        c->setAssociationId(revision + 5000);
        // The container has to be read before activation, since that is how the object learns
        // which files it has. It also enters the inventory before its files are activated.
        EXPECT_EQ(c->processFilesetContainer(), 0);
        catalog->inventoryRecords().insert(revision, c);
        EXPECT_EQ(c->activateAllFiles(), 0);
        EXPECT_EQ(c->status(), VT::kStatusActive);
        return c;
    }
    // The server's copy of a revision: its container and the files' data.
    void serve(const QJsonObject &description) { ASSERT_TRUE(vttest::writeFilesetStore(description, m_store.path())); }

    // File 1 of revision 310 is expected at "/set310/f1.txt" below the temporary root. This must
    // match the folder and file names the descriptions are built with, or the checks for a missing
    // file would pass for the wrong reason.
    QString target(quint32 revision, int fileId) const
    {
        return m_root.path() + QStringLiteral("/set%1/f%2.txt").arg(revision).arg(fileId);
    }
    static QString containerFile(quint32 revision, quint32 version)
    {
        return VT::Paths::filesetContainerFile(revision, version);
    }
    // Passive data is found by file ID and not by revision. Two filesets using the same file ID
    // would therefore share a copy, which is why the filesets of a test have different IDs unless
    // two versions of one revision are meant to share a file.
    static QString passiveCopy(int fileId) { return VT::Paths::filesetFolder(quint32(fileId)); }

    // "revision:status:version" of every status the server received, in order.
    QStringList reports() const
    {
        // Each payload is parsed back into a status message, so the strings show what went over
        // the wire and not what the catalog believes it sent. Status 5 for version 1 of revision
        // 330 becomes "330:5:1".
        QStringList sent;
        for (const vttest::BinaryRequestRecord &request : requestsOf(QStringLiteral("ssV2"))) {
            gpb_client::FilesetStatus status;
            EXPECT_TRUE(status.ParseFromString(request.payload.toStdString()));
            sent.append(
                QStringLiteral("%1:%2:%3").arg(status.fs_revision_id()).arg(status.status()).arg(status.version()));
        }
        return sent;
    }
    QStringList reportsOf(quint32 revision) const
    {
        // The start anchor and the colon make the match exact: "^310:" does not accept a report of
        // revision 1310, nor one where 310 is a status or a version.
        return reports().filter(QRegularExpression(QStringLiteral("^%1:").arg(revision)));
    }

    static VT::ActionContainerPtr action(ActionRecord::ActionType type, quint32 revision,
                                         const VT::ActionDependencies &dependencies = {})
    {
        // The time is 0, and no version is given. Tests that need a certain version, such as the
        // target of an update, set it on the returned action afterwards.
        return catalogtest::action(0, type, revision, dependencies);
    }

    vttest::SystemRootFolder m_root;
    // The server's side is kept apart from the catalog's data root. A container or a file can thus
    // be present on one side and missing on the other, which several tests use to make a fetch
    // necessary or impossible.
    QTemporaryDir m_store;
};

TEST_F(PassivationTest, ADependencyOfTwoFilesetsGoesPassiveWithTheLastOfThem)
{
    install(fileset(310, 1, {{1, "a"}}));
    install(fileset(320, 1, {{2, "b"}}));
    const FilesetContainerPtr shared = install(fileset(330, 1, {{3, "c"}}));
    // The dependents are set by hand because install() links no filesets. The first call below
    // takes 310 out of the set, and the remaining 320 still holds the revision; the second call
    // then takes 330 out of effect together with 320.
    shared->dependents() = {310, 320};
    resetReports();

    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 310, {dependency(330)})), 0);
    EXPECT_EQ(catalog->container(310)->status(), VT::kStatusPassive);
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    // The content has left its target but is kept in the store. That separates passivation from
    // deletion, where this copy goes as well.
    EXPECT_EQ(vttest::readFile(passiveCopy(1)), "a");
    EXPECT_EQ(shared->status(), VT::kStatusActive) << "320 still needs it";
    EXPECT_EQ(shared->dependents(), QSet<quint32>{320});
    EXPECT_TRUE(QFileInfo::exists(target(330, 3)));

    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 320, {dependency(330)})), 0);
    EXPECT_EQ(catalog->container(320)->status(), VT::kStatusPassive);
    EXPECT_EQ(shared->status(), VT::kStatusPassive);
    EXPECT_FALSE(QFileInfo::exists(target(330, 3)));
    // The comparison is with the full list, so it also proves that the first call reported nothing
    // about 330 while it stayed active.
    EXPECT_EQ(reportsOf(330), QStringList{QStringLiteral("330:5:1")});
    EXPECT_TRUE(catalog->container(330)) << "a passive revision stays in the inventory";
}

TEST_F(PassivationTest, ARevisionNeededByAHigherRankedFilesetStaysActive)
{
    // 340 is nearer to its target than 330, so it ranks higher.
    VT::ManifestRecordTable table;
    // The record's fileset ID is derived as elsewhere, 330 giving 33. The two revisions differ in
    // their distance, 2 against 1, which is what has to decide the rank.
    for (const auto &[revision, distance] : {std::pair{330u, 2u}, std::pair{340u, 1u}}) {
        gpb_client::UserManifestFileset record;
        record.set_revision_id(revision);
        record.set_id(revision / 10);
        record.set_association_id(revision);
        record.set_distance_to_target(distance);
        table.insert(revision, record);
    }
    catalog->resolveConflictingActivationPeriods(table);
    // This guards the premise of the test: without a rank of 330 below that of 340, the result
    // further down would say nothing about ranks.
    ASSERT_LT(catalog->conflictRankOf(330), catalog->conflictRankOf(340));

    const FilesetContainerPtr needed = install(fileset(330, 1, {{3, "c"}}));
    needed->dependents() = {340};
    // The call answers 0 although the revision is left in effect, so a caller cannot tell from the
    // result whether anything became passive. The status and the target have to be looked at.
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 330)), 0);
    EXPECT_EQ(needed->status(), VT::kStatusActive);
    EXPECT_TRUE(QFileInfo::exists(target(330, 3)));

    // A lower-ranked dependent does not hold it.
    needed->dependents() = {350};
    // Revision 350 does not occur in the manifest table above, and it does not outrank 330. The
    // same action that left the revision alone before now takes it passive.
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 330)), 0);
    EXPECT_EQ(needed->status(), VT::kStatusPassive);
}

TEST_F(PassivationTest, InstallersAndSkippedRevisionsAreNotTakenOutOfEffect)
{
    const FilesetContainerPtr installer = install(fileset(310, 1, {{1, "pkg"}}));
    // The flag is set after the installation, so the file already lies at its target and a wrong
    // passivation would be visible there.
    installer->setInstallerFlag(true);
    vttest::LogCapture log;
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 310)), 0);
    EXPECT_EQ(installer->status(), VT::kStatusActive);
    EXPECT_TRUE(QFileInfo::exists(target(310, 1)));
    EXPECT_TRUE(log.contains(QStringLiteral("will not be made passive because it is a package fileset")));

    const FilesetContainerPtr skipped = install(fileset(320, 1, {{2, "b"}}));
    skipped->setStatus(VT::kStatusSkipped);
    // Both actions answer 210 for a skipped revision but treat the inventory differently:
    // passivation leaves the entry, deletion drops it. Neither touches the disk, so the target and
    // the container file are still there at the end.
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 320)), 210);
    EXPECT_TRUE(catalog->container(320));
    EXPECT_EQ(catalog->doDeleteFiles(action(ActionRecord::DeleteFiles, 320)), 210);
    EXPECT_FALSE(catalog->container(320)) << "forgotten";
    EXPECT_TRUE(QFileInfo::exists(target(320, 2)));
    EXPECT_TRUE(QFileInfo::exists(containerFile(320, 1)));
}

TEST_F(PassivationTest, NothingIsTakenOutOfEffectWhileADownloadWaitsForATornel)
{
    const FilesetContainerPtr c = install(fileset(310, 1, {{1, "a"}}));
    // The waiting download belongs to revision 990, which has nothing to do with 310. Its flag
    // alone is enough to hold back both actions.
    VT::ActionContainerPtr waiting = action(ActionRecord::DownloadFiles, 990);
    waiting->waitingForTornel = true;
    catalog->addAction(waiting);
    // The answer -2 comes with the revision unchanged, so the deletion on the next line still
    // meets it active and in the inventory.
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 310)), -2);
    EXPECT_EQ(catalog->doDeleteFiles(action(ActionRecord::DeleteFiles, 310)), -2);
    EXPECT_EQ(c->status(), VT::kStatusActive);
}

TEST_F(PassivationTest, DeletingReportsDeletedAndThenTheKioskOffer)
{
    struct Case
    {
        const char *name;
        // A plain function pointer is enough because the lambdas capture nothing. Each receives
        // the catalog and the revision and prepares the state that decides which reports follow
        // the deletion.
        void (*scene)(VT::Catalog &, quint32);
        QStringList reports;
    };
    // The expected lists hold the status numbers alone. In the two kiosk cases the index operator
    // is used for its side effect: it creates an entry for the revision with default contents, and
    // its presence is what adds 25 or 26 after 5 and 6.
    const Case cases[] = {
        {"plain", [](VT::Catalog &, quint32) {}, {QStringLiteral("5"), QStringLiteral("6")}},
        {"kiosk",
         [](VT::Catalog &c, quint32 r) { c.kioskFilesetsForTest()[r]; },
         {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("25")}},
        {"not offered",
         [](VT::Catalog &c, quint32 r) { c.unavailableKioskFilesetsForTest()[r]; },
         {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("26")}},
        // Neither passive nor deleted is said of a superseded configuration.
        {"superseded",
         [](VT::Catalog &c, quint32 r) {
             // With this entry the list shrinks to the single status 138, while the files, the
             // container and the inventory entry are removed as in the other cases.
             c.supersededConfigurationsForTest()[r] = {1, 77};
         },
         {QStringLiteral("138")}},
    };
    quint32 revision = 400;
    int fileId = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Revision and file ID move on together, 410 with file 41, 420 with file 42 and so on.
        // What one case leaves behind can therefore neither satisfy nor spoil the checks of the
        // next.
        revision += 10;
        ++fileId;
        const FilesetContainerPtr installed = install(fileset(revision, 1, {{fileId, "k"}}));
        // The revision is also put among those not meeting their requirements, so that the check
        // for an empty list below proves that deletion clears this entry and did not just find
        // nothing.
        catalog->addNotMeetingForTest(installed);
        c.scene(*catalog, revision);
        resetReports();
        EXPECT_EQ(catalog->doDeleteFiles(action(ActionRecord::DeleteFiles, revision)), 0);
        QStringList statuses;
        // The middle field is the status: "410:5:1" gives "5". Revision and version are left out
        // because the table is the same for whatever revision a case happens to get.
        for (const QString &report : reportsOf(revision))
            statuses.append(report.section(QLatin1Char(':'), 1, 1));
        EXPECT_EQ(statuses, c.reports);
        EXPECT_FALSE(catalog->container(revision));
        EXPECT_TRUE(catalog->filesetsNotMeetingRequirements().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(target(revision, fileId)));
        EXPECT_FALSE(QFileInfo::exists(passiveCopy(fileId)));
        EXPECT_FALSE(QFileInfo::exists(containerFile(revision, 1)));
    }
}

TEST_F(PassivationTest, AnUnknownRevisionIsHandledFromTheServersContainer)
{
    // Its files lie passive in the store; the container comes from the server.
    const QJsonObject description = fileset(310, 2, {{1, "a"}});
    serve(description);
    ASSERT_TRUE(vttest::writeFilesetStore(description, world().dataRoot()));
    // The store was written in full just before, so removing the container file leaves the data of
    // file 1 in place. The catalog then has the content but must ask the server which files the
    // revision has.
    ASSERT_TRUE(QFile::remove(containerFile(310, 2)));

    EXPECT_EQ(catalog->actionMakeFilesetPassive(310, 2, 31), 0);
    EXPECT_EQ(reportsOf(310), QStringList{QStringLiteral("310:5:2")});
    EXPECT_FALSE(catalog->container(310)) << "a temporary container is never kept";

    VT::ActionContainerPtr remove = action(ActionRecord::DeleteFiles, 310);
    // The version must be named here, since no inventory entry can supply it and the server holds
    // version 2.
    remove->version = 2;
    EXPECT_EQ(catalog->doDeleteFiles(remove), 0);
    // The reports were not reset after the passivation, so its "310:5:2" is still in the list and
    // the last entry is the one to compare.
    EXPECT_EQ(reportsOf(310).last(), QStringLiteral("310:6:2"));
    EXPECT_FALSE(QFileInfo::exists(passiveCopy(1)));
    EXPECT_FALSE(QFileInfo::exists(containerFile(310, 2)));
    EXPECT_FALSE(catalog->container(310));
}

TEST_F(PassivationTest, WithoutAContainerNothingIsDeletedAndTheFailureIsReported)
{
    // Neither in the inventory nor on the server.
    catalog->kioskFilesetsForTest()[310];
    EXPECT_EQ(catalog->doDeleteFiles(action(ActionRecord::DeleteFiles, 310)), 0);
    // The failure carries version 0, as the action names no version and no container could be
    // read. The action still answers 0, and the kiosk offer follows the failure; 320 below has no
    // kiosk entry and gets the 19 alone.
    EXPECT_EQ(reportsOf(310), (QStringList{QStringLiteral("310:19:0"), QStringLiteral("310:25:1")}));
    resetReports();
    EXPECT_EQ(catalog->doMakeFilesPassive(action(ActionRecord::MakeFilesPassive, 320)), 0);
    EXPECT_EQ(reportsOf(320), QStringList{QStringLiteral("320:19:0")});

    // In the inventory, but its container file is gone here and there: the
    // revision stays, with 19, for the deletion to be planned again.
    const QJsonObject description = fileset(330, 1, {{3, "c"}});
    ASSERT_TRUE(vttest::writeFilesetStore(description, world().dataRoot()));
    ASSERT_TRUE(QFile::remove(containerFile(330, 1)));
    // This container goes into the inventory without processFilesetContainer(), so the deletion
    // still has to read it and finds its file neither in the data root nor on the server.
    const FilesetContainerPtr unread =
        FilesetContainerPtr::create(&*catalog, 330, 1, 33, QStringLiteral("Set"), QString(), VT::kStatusActive, 0);
    catalog->inventoryRecords().insert(330, unread);
    resetReports();
    EXPECT_EQ(catalog->doDeleteFiles(action(ActionRecord::DeleteFiles, 330)), 0);
    EXPECT_EQ(reportsOf(330), QStringList{QStringLiteral("330:19:1")});
    ASSERT_TRUE(catalog->container(330));
    EXPECT_EQ(catalog->container(330)->status(), VT::kStatusUninstallFailed);
    // Without the container the catalog does not know which files belong to the revision, and the
    // data of file 3 stays in the store.
    EXPECT_TRUE(QFileInfo::exists(passiveCopy(3)));
}

TEST_F(PassivationTest, AnUpdateInPlaceTouchesOnlyWhatChanged)
{
    const FilesetContainerPtr old = install(fileset(310, 1, {{1, "same"}, {2, "dropped"}}));
    // The inode is remembered to see whether the unchanged file was left alone. Comparing the
    // content would not do, because a file removed and written again would hold the same text.
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(target(310, 1)).constData(), &before), 0);
    // Requirements that fail do not matter without "applyToActive".
    const QJsonObject next =
        fileset(310, 2, {{1, "same"}, {3, "added"}},
                {{QStringLiteral("requirements"), QJsonArray{QStringLiteral("archCheck"), QStringLiteral("32Bit")}}});
    serve(next);
    // The unchanged file is not on the server: fetching it would fail.
    ASSERT_TRUE(QFile::remove(m_store.filePath(QStringLiteral("VT1"))));

    // The version of an update action is the one to reach, not the installed one. Version 2 keeps
    // file 1, drops file 2 and adds file 3, so that one call shows all three treatments.
    VT::ActionContainerPtr update = action(ActionRecord::UpdateFileset, 310);
    update->version = 2;
    EXPECT_EQ(catalog->doUpdateFileset(update), 0);
    const FilesetContainerPtr now = catalog->container(310);
    ASSERT_TRUE(now);
    // The update puts a new container object under the same revision instead of changing the old
    // one. What has to survive is carried over, as the association ID 5310 from install() shows.
    EXPECT_NE(now, old);
    EXPECT_EQ(now->version(), 2u);
    EXPECT_EQ(now->status(), VT::kStatusActive);
    EXPECT_EQ(now->associationId(), 5310u);
    struct stat after = {};
    ASSERT_EQ(::stat(QFile::encodeName(target(310, 1)).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(QFileInfo::exists(target(310, 2)));
    EXPECT_EQ(vttest::readFile(target(310, 3)), "added");
    // The container file of the old version goes too; its name contains the version, so the new
    // one does not overwrite it.
    EXPECT_FALSE(QFileInfo::exists(containerFile(310, 1)));
    EXPECT_TRUE(QFileInfo::exists(containerFile(310, 2)));
}

TEST_F(PassivationTest, ANewVersionFailingItsRequirementsWithApplyToActiveRemovesTheOldOne)
{
    install(fileset(310, 1, {{1, "old"}}));
    serve(
        fileset(310, 2, {{1, "old"}},
                {{QStringLiteral("applyToActive"), true},
                 {QStringLiteral("requirements"), QJsonArray{QStringLiteral("archCheck"), QStringLiteral("32Bit")}}}));
    vttest::LogCapture log;
    // The result 98 is the code of the failed requirement, the same number the log names. Here the
    // update turns into a deletion: the target and the passive copy both vanish, although version
    // 2 still lists the same file.
    EXPECT_EQ(catalog->actionUpdateFilesetToNewVersion(310, 2, 31), 98);
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    EXPECT_FALSE(QFileInfo::exists(passiveCopy(1)));
    EXPECT_FALSE(catalog->container(310));
    ASSERT_EQ(catalog->filesetsNotMeetingRequirements().size(), 1);
    EXPECT_EQ(catalog->filesetsNotMeetingRequirements().first()->revisionId(), 310u);
    // The version in the report is 1, that of the revision actually removed, and not the version 2
    // whose requirements failed.
    EXPECT_EQ(reportsOf(310).last(), QStringLiteral("310:6:1"));
    EXPECT_TRUE(log.contains(QStringLiteral("failed requirements (code 98)")));

    // A revision the inventory does not hold is not updated.
    EXPECT_EQ(catalog->actionUpdateFilesetToNewVersion(320, 2, 32), 11);
}

TEST_F(PassivationTest, AnUpdateWhoseNewContainerCannotBeHadKeepsTheOldRevision)
{
    const FilesetContainerPtr old = install(fileset(310, 1, {{1, "old"}}));
    // Nothing was served, so the container of version 2 cannot be fetched. Which error comes back
    // is left open; what counts is that it is not 0 and that the old revision is untouched.
    EXPECT_NE(catalog->actionUpdateFilesetToNewVersion(310, 2, 31), 0);
    // This compares the pointers: the entry is still the same object, not a copy read again from
    // disk.
    EXPECT_EQ(catalog->container(310), old);
    EXPECT_EQ(vttest::readFile(target(310, 1)), "old");
    EXPECT_TRUE(QFileInfo::exists(containerFile(310, 1)));
}

TEST_F(PassivationTest, DependenciesAreUpdatedInPlaceOrInstalled)
{
    // 310 depends on the installed 330 (now at version 2) and on the new 340.
    install(fileset(310, 1, {{1, "own"}}));
    install(fileset(330, 1, {{3, "dependency v1"}}));
    // Version 2 of 330 has file 4 in place of file 3, so the removal of the old file and the
    // arrival of the new one can be checked separately.
    serve(fileset(330, 2, {{4, "dependency v2"}}));
    serve(fileset(340, 1, {{5, "new dependency"}}));

    VT::ActionContainerPtr update = action(ActionRecord::UpdateFileset, 310, {dependency(330, 2), dependency(340)});
    update->version = 2;
    // With this off, the action handles its dependencies and leaves 310 at version 1. No version 2
    // of 310 is served, so an attempt to update it would have no container to work with.
    update->updateSelf = false;
    EXPECT_EQ(catalog->doUpdateFileset(update), 0);
    EXPECT_EQ(catalog->container(330)->version(), 2u);
    EXPECT_FALSE(QFileInfo::exists(target(330, 3)));
    EXPECT_EQ(vttest::readFile(target(330, 4)), "dependency v2");
    ASSERT_TRUE(catalog->container(340));
    EXPECT_EQ(catalog->container(340)->status(), VT::kStatusActive);
    EXPECT_EQ(vttest::readFile(target(340, 5)), "new dependency");
    EXPECT_EQ(catalog->container(310)->version(), 1u) << "only the dependencies were to be updated";
    // A new dependency passes through several statuses, so the check is that 1024 is among the
    // reports and not that it is the last.
    EXPECT_TRUE(reportsOf(340).contains(QStringLiteral("340:1024:1")));
}

TEST_F(PassivationTest, AFailedDependencyUpdateGives135WhileUsersMustLogOutElse134)
{
    install(fileset(310, 1, {{1, "own"}}));
    // A new dependency that needs a reboot while a user is logged in.
    serve(fileset(340, 1, {{5, "x"}}, {{QStringLiteral("reboot"), true}}));
    // The faked login lasts until the end of the test. The second part therefore gets 134 with a
    // user still logged in, which shows that the result follows the kind of failure and not the
    // login itself.
    vttest::FakeLoginManager logins;
    logins.list = {{"1", ::getuid(), "x11"}};
    EXPECT_EQ(
        catalog->doUpdateFilesetDependencies(action(ActionRecord::UpdateFilesetDependencies, 310, {dependency(340)})),
        135);
    // The dependency is already in the inventory while it waits, with a status that tells what it
    // is waiting for.
    EXPECT_EQ(catalog->container(340)->status(), VT::kStatusWaitingForLogout);

    // A dependency the server does not have.
    resetReports();
    // The server has neither 350 nor 360. The reports tell how far the walk got: the first is
    // reported as failed, and nothing is ever said about the second.
    EXPECT_EQ(catalog->doUpdateFilesetDependencies(
                  action(ActionRecord::UpdateFilesetDependencies, 310, {dependency(350), dependency(360)})),
              134);
    EXPECT_FALSE(reportsOf(350).isEmpty());
    EXPECT_TRUE(reportsOf(360).isEmpty()) << "the walk stops at the failure";
    EXPECT_EQ(catalog->container(310)->status(), VT::kStatusActive);
}

TEST_F(PassivationTest, AnInstalledDependencyWhoseNewVersionFailsWithApplyToActiveIsRemoved)
{
    install(fileset(310, 1, {{1, "own"}}));
    install(fileset(330, 1, {{3, "dependency v1"}}));
    serve(fileset(330, 2, {{3, "dependency v1"}},
                  {{QStringLiteral("applyToActive"), true},
                   {QStringLiteral("requirements"), QJsonArray{QStringLiteral("systemCheck")}}}));
    // The caller gets 134 for the failed dependency and not the code of the requirement. File 3 is
    // in both versions, yet it is removed from its target because version 1 goes as a whole.
    EXPECT_EQ(catalog->doUpdateFilesetDependencies(
                  action(ActionRecord::UpdateFilesetDependencies, 310, {dependency(330, 2)})),
              134);
    EXPECT_FALSE(catalog->container(330));
    ASSERT_EQ(catalog->filesetsNotMeetingRequirements().size(), 1);
    EXPECT_EQ(catalog->filesetsNotMeetingRequirements().first()->revisionId(), 330u);
    EXPECT_FALSE(QFileInfo::exists(target(330, 3)));
    // The last word is about version 2 and its failed check. When a revision itself is updated
    // with such a failure, the last report is instead the deletion of version 1.
    EXPECT_EQ(reportsOf(330).last(), QStringLiteral("330:97:2"));
}

TEST_F(PassivationTest, ASkippedRevisionTakesItsNewVersionWithoutTouchingFiles)
{
    const FilesetContainerPtr old = install(fileset(310, 1, {{1, "old"}}));
    // The status changes after activation, so the file of version 1 is at its target. It must
    // still hold "old" after the update, and file 2 of the new version must not appear.
    old->setStatus(VT::kStatusSkipped);
    serve(fileset(310, 2, {{2, "new"}}));
    EXPECT_EQ(catalog->actionUpdateFilesetToNewVersion(310, 2, 31), 210);
    ASSERT_TRUE(catalog->container(310));
    EXPECT_EQ(catalog->container(310)->version(), 2u);
    EXPECT_EQ(catalog->container(310)->status(), VT::kStatusSkipped);
    EXPECT_EQ(vttest::readFile(target(310, 1)), "old");
    EXPECT_FALSE(QFileInfo::exists(target(310, 2)));
}

TEST_F(PassivationTest, ObsoleteFilesetsAreThoseWhoseRequirementsFailNowWithApplyToActive)
{
    const QJsonObject failing{{QStringLiteral("applyToActive"), true},
                              {QStringLiteral("requirements"), QJsonArray{QStringLiteral("systemCheck")}}};
    // install() activates without asking for the requirements, so a revision whose check fails can
    // be in effect, as after a change of the machine. The later call is what judges it.
    install(fileset(310, 1, {{1, "obsolete"}}, failing));
    install(fileset(320, 1, {{2, "kept: no applyToActive"}},
                    {{QStringLiteral("requirements"), QJsonArray{QStringLiteral("systemCheck")}}}));
    install(fileset(330, 1, {{3, "kept: requirements met"}}, {{QStringLiteral("applyToActive"), true}}));
    QJsonObject imaging = failing;
    // The copy has the same failing requirements and applyToActive as 310 and differs in the
    // sub-type alone, so this value must be what keeps 340.
    imaging.insert(QStringLiteral("subType"), 32);
    install(fileset(340, 1, {{4, "kept: imaging"}}, imaging));

    catalog->checkForObsoleteFilesets();
    EXPECT_FALSE(catalog->container(310));
    ASSERT_EQ(catalog->filesetsNotMeetingRequirements().size(), 1);
    // The removed revision is kept in this list with the status it ended with, while the inventory
    // has no entry for it any more.
    EXPECT_EQ(catalog->filesetsNotMeetingRequirements().first()->status(), VT::kStatusDeleted);
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    for (quint32 revision : {320u, 330u, 340u}) {
        SCOPED_TRACE(revision);
        ASSERT_TRUE(catalog->container(revision));
        EXPECT_EQ(catalog->container(revision)->status(), VT::kStatusActive);
        // The file ID follows from the revision: 320 gives 2, 330 gives 3 and 340 gives 4,
        // matching the installations above.
        EXPECT_TRUE(QFileInfo::exists(target(revision, int(revision / 10 - 30))));
    }
}

} // namespace
