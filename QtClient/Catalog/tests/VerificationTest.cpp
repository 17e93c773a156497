// The verification of all filesets: real containers from the fixture writer
// with their targets below a temporary file-system root (as root), the
// user manifest written to the data root, and the binary-protocol stand-in
// as the management server that serves the files again and receives the
// statuses.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
#include "QtClient/Catalog/tests/ManifestRecords.h"
#include "core/Paths.h"
#include "servers/StatusServer.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/ManifestFiles.h"
#include "testing/QtPrinters.h"
#include "testing/SystemRootFolder.h"
#include "transfer/ServerConnection.h"

#include <QDataStream>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>
#include <utime.h>

namespace {

using VT::FilesetContainerPtr;
using vttest::ManifestRecord;

// The catalog is started with this ID and assign() writes the user manifest for the same one.
constexpr quint64 kUserId = (quint64(5) << 32) | 77u;
// Part of the user manifest's path and of its content, and set as the catalog's model in SetUp. If
// these differed, the catalog would look for another file than the one assign() writes.
constexpr quint32 kModel = 12;
constexpr qint64 kFileTime = 1600000000; // seconds since the epoch

// Revision r of fileset r / 10: one folder "/v<r>" below the root with the
// files "f<id>" holding the given texts.
QJsonObject revision(quint32 r, const QList<std::pair<int, const char *>> &files, const QJsonObject &properties = {})
{
    // Each file refers to folder 300, the one folder described below, so both places have to keep
    // the same ID.
    QJsonArray records;
    for (const auto &[id, text] : files)
        records.append(QJsonObject{{QStringLiteral("fileId"), id},
                                   {QStringLiteral("folderId"), 300},
                                   {QStringLiteral("name"), QStringLiteral("f%1").arg(id)},
                                   {QStringLiteral("data"), QString::fromLatin1(text)},
                                   {QStringLiteral("modified"), kFileTime}});
    return QJsonObject{
        {QStringLiteral("revisionId"), qint64(r)},
        {QStringLiteral("version"), 1},
        {QStringLiteral("filesetId"), qint64(r / 10)},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("folders"), QJsonArray{QJsonObject{{QStringLiteral("folderId"), 300},
                                                           {QStringLiteral("parentId"), 99},
                                                           {QStringLiteral("name"), QStringLiteral("v%1").arg(r)}}}},
        {QStringLiteral("files"), records}};
}

class VerificationTest : public catalogtest::ServerScene
{
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp before a catalog is started, but GoogleTest still calls TearDown
        // afterwards.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        ASSERT_TRUE(s_ready);
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_store.isValid());
        world().server->setScript(QJsonObject{
            {QStringLiteral("store"), m_store.path()},
            {QStringLiteral("replies"),
             QJsonObject{{QStringLiteral("ssV2"), QJsonArray{catalogtest::statusAnswer("ssV2")}},
                         {QStringLiteral("fsV2"), QJsonArray{catalogtest::statusAnswer("fsV2")}}}}});
        startCatalog(kUserId);
        catalog->setModelNumberForTest(kModel);
        // The lock belongs to a process-wide object. While it is set, checkAllFilesets() only logs
        // a refusal, so it has to be released before each test.
        VT::StatusServer::instance()->setClientLock(false);
    }
    void TearDown() override
    {
        // Lock and management mode live in singletons and would outlast the fixture, so both are
        // put back here for the tests that follow in the same process.
        VT::StatusServer::instance()->setClientLock(true);
        VT::PrefManager::instance()->managementMode = VT::ManagementMode::Managed;
        ServerScene::TearDown();
    }

    // The revision installed and active, its container and files also at
    // the server, as a container read from the catalog file has it: no
    // connection of its own.
    FilesetContainerPtr install(const QJsonObject &description)
    {
        const quint32 r = quint32(description.value(QStringLiteral("revisionId")).toInt());
        EXPECT_TRUE(vttest::writeFilesetStore(description, world().dataRoot()));
        // A repair can only bring back the original text because the server's store holds the same
        // description as the data root.
        EXPECT_TRUE(vttest::writeFilesetStore(description, m_store.path()));
        const FilesetContainerPtr c = FilesetContainerPtr::create(&*catalog, r, 1, r / 10, QStringLiteral("Set %1").arg(r),
                                                                  QString(), VT::kStatusDownloaded, 0);
        c->setAssociationId(r + 5000);
        // The container is processed before its files are activated, and both calls report success
        // as 0.
        EXPECT_EQ(c->processFilesetContainer(), 0);
        catalog->inventoryRecords().insert(r, c);
        // Moves the revision from Downloaded to Active and puts its files at the paths target()
        // returns, where the tests then change or remove them.
        EXPECT_EQ(c->activateAllFiles(), 0);
        EXPECT_EQ(c->status(), VT::kStatusActive);
        return c;
    }
    // The user manifest of the current model assigning the revisions.
    static void assign(const QList<gpb_client::UserManifestFileset> &records)
    {
        ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::userManifestFile(kModel),
                                              vttest::userManifest(qint32(kModel), kUserId, records)));
    }
    QString target(quint32 r, int fileId) const { return m_root.path() + QStringLiteral("/v%1/f%2").arg(r).arg(fileId); }
    // A file that no longer matches the container: other content, another date.
    static void change(const QString &path)
    {
        ASSERT_TRUE(vttest::writeFile(path, "changed"));
        // The date is set after writing, because writing would replace it with the current time.
        // It is five days later than the container's: 1600000000 + 432000 = 1600432000.
        const struct utimbuf times{kFileTime + 5 * 86400, kFileTime + 5 * 86400};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }
    QStringList requestCodes() const
    {
        QStringList codes;
        const QList<vttest::BinaryRequestRecord> all = world().server->requests();
        for (qsizetype i = m_first; i < all.size(); ++i)
            codes.append(all[i].code);
        return codes;
    }
    static qsizetype indexOf(const QStringList &lines, const QString &text, qsizetype from = 0)
    {
        for (qsizetype i = from; i < lines.size(); ++i)
            if (lines[i].contains(text))
                return i;
        return -1;
    }

    // Stands in for the file-system root, so that paths such as "/v310" or "/Users" end up in a
    // temporary folder.
    vttest::SystemRootFolder m_root;
    QTemporaryDir m_store;
};

TEST_F(VerificationTest, AVerificationRestoresFilesChecksConsistencyAndPlansTheManifestsAgain)
{
    // One test covers four outcomes: 310 is damaged and repaired, 320 is intact and stays so, 330
    // is dropped from the inventory and 340 is planned for download.
    install(revision(310, {{1, "one"}, {2, "two"}}));
    install(revision(320, {{3, "three"}}));
    // Downloading with no action that would finish it: the consistency
    // check forgets it.
    catalog->inventoryRecords().insert(
        330, FilesetContainerPtr::create(&*catalog, 330, 1, 33, QString(), QString(), VT::kStatusDownloading, 0));
    // 340 is assigned but not installed: the manifests plan it again.
    assign({ManifestRecord(310).association(1), ManifestRecord(320).association(1), ManifestRecord(340).association(1)});
    // File 1 is wrong in content and date, file 2 is missing altogether; both must come back with
    // their original text.
    change(target(310, 1));
    ASSERT_TRUE(QFile::remove(target(310, 2)));
    // A leftover folder that belongs to no fileset. The run has to remove "All Users" together
    // with what is in it.
    ASSERT_TRUE(QDir().mkpath(m_root.path() + QStringLiteral("/Users/All Users/left")));

    vttest::LogCapture log;
    catalog->checkAllFilesets(false, true, true);
    // Sent by the test itself after the check has returned, so the repaired files are already in
    // place when the statuses are collected.
    catalog->sendFullStatus();

    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
    EXPECT_EQ(vttest::readFile(target(310, 2)), "two");
    EXPECT_EQ(vttest::readFile(target(320, 3)), "three");
    EXPECT_FALSE(catalog->container(330)) << qPrintable(log.text());
    // The test ends with the action being planned; it doesn't wait for 340 to be downloaded.
    EXPECT_TRUE(catalog->findAction(VT::ActionRecord::DownloadFiles, 340)) << qPrintable(log.text());
    EXPECT_FALSE(QFileInfo::exists(m_root.path() + QStringLiteral("/Users/All Users")));

    const QStringList lines = log.lines();
    // Each search starts at the line found before it, which turns the four positions into a check
    // of the order: start, failed file, manifests, end.
    const qsizetype start = indexOf(lines, QStringLiteral("Start checking all files..."));
    const qsizetype failed = indexOf(lines, QStringLiteral("failed verification"), start);
    const qsizetype intake = indexOf(lines, QStringLiteral("processManifestFiles"), failed);
    const qsizetype done = indexOf(lines, QStringLiteral("Done checking all files..."), intake);
    EXPECT_TRUE(start >= 0 && failed > start && intake > failed && done > intake) << qPrintable(log.text());
    EXPECT_EQ(VT::StatusServer::instance()->statusText(), QStringLiteral("Running.."));

    // The files came back before the full status, which shows them active.
    const QStringList codes = requestCodes();
    // The last full status is the one sent above; an earlier one could have gone out before it.
    const qsizetype full = codes.lastIndexOf(QStringLiteral("fsV2"));
    ASSERT_GE(full, 0) << qPrintable(codes.join(' '));
    const QStringList before = codes.mid(0, full);
    // Any one of these three requests is accepted as proof that file data was asked for, so the
    // test doesn't depend on which of them the catalog chooses.
    EXPECT_TRUE(before.contains(QStringLiteral("gFIN")) || before.contains(QStringLiteral("dlFI"))
                || before.contains(QStringLiteral("dLAF")))
        << qPrintable(codes.join(' '));
    gpb_client::FilesetStatusList list;
    // The position found in the shortened list is shifted by m_first to reach the request itself.
    ASSERT_TRUE(list.ParseFromString(world().server->requests()[m_first + full].payload.toStdString()));
    QStringList statuses;
    for (const gpb_client::FilesetStatus &status : list.filesetstatus())
        statuses.append(QStringLiteral("%1:%2").arg(status.fs_revision_id()).arg(status.status()));
    // Although 310 failed verification in this run, it is reported as active (4) again, just like
    // the untouched 320.
    EXPECT_TRUE(statuses.contains(QStringLiteral("310:4"))) << qPrintable(statuses.join(' '));
    EXPECT_TRUE(statuses.contains(QStringLiteral("320:4"))) << qPrintable(statuses.join(' '));
}

TEST_F(VerificationTest, ALockedClientVerifiesNothing)
{
    install(revision(310, {{1, "one"}}));
    assign({ManifestRecord(310).association(1)});
    ASSERT_TRUE(QFile::remove(target(310, 1)));
    // Set only after install(), so the revision is active and its file is really missing when the
    // check is refused.
    VT::StatusServer::instance()->setClientLock(true);
    // Moves the starting point past the requests made during installation. The empty list at the
    // end then means that the refused check contacted the server for nothing at all, not even a
    // status.
    m_first = world().server->requests().size();

    vttest::LogCapture log;
    catalog->checkAllFilesets(false, true, false);
    EXPECT_TRUE(log.contains(QStringLiteral("Can't start checking all files, because this client is locked")));
    EXPECT_FALSE(log.contains(QStringLiteral("Start checking all files...")));
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    EXPECT_TRUE(requestCodes().isEmpty()) << qPrintable(requestCodes().join(' '));
}

TEST_F(VerificationTest, AnInventoryOnlyClientVerifiesOnlyCriticalFilesets)
{
    install(revision(310, {{1, "one"}}));
    // The container of 320 carries the critical property and its manifest record below says so as
    // well; 310 has neither.
    install(revision(320, {{2, "two"}}, {{QStringLiteral("isCritical"), true}}));
    assign({ManifestRecord(310).association(1), ManifestRecord(320).association(1).critical()});
    ASSERT_TRUE(QFile::remove(target(310, 1)));
    ASSERT_TRUE(QFile::remove(target(320, 2)));
    // Switched after both revisions are installed and damaged, so the mode affects only the check
    // itself.
    VT::PrefManager::instance()->managementMode = VT::ManagementMode::InventoryOnly;

    vttest::LogCapture log;
    catalog->checkAllFilesets(false, true, false);
    // The missing file of 310 is left missing, while the one of 320 is fetched again. Both were
    // removed in the same way, so the difference comes from the critical mark.
    EXPECT_FALSE(QFileInfo::exists(target(310, 1)));
    EXPECT_EQ(vttest::readFile(target(320, 2)), "two");
    EXPECT_TRUE(log.contains(QStringLiteral("[checkAllFilesets] Inventory Only Client: skipping non critical")));
}

// Runs the check twice on the same inventory, first for profiles only and then for all filesets,
// and compares the last progress text of each run.
TEST_F(VerificationTest, AProfileCheckCountsOnlyProfilesAgainstTheWholeInventory)
{
    install(revision(310, {{1, "one"}}));
    install(revision(320, {{2, "two"}}));
    assign({ManifestRecord(310).association(1), ManifestRecord(320).association(1)});
    ASSERT_TRUE(QFile::remove(target(310, 1)));

    catalog->checkAllFilesets(true, false, false);
    // Neither revision is a profile, so the text ends at "1 of 2": the first number moves on only
    // for filesets that take part, while the second is the size of the inventory.
    EXPECT_EQ(VT::StatusServer::instance()->detailText(), QStringLiteral("Verifying 1 of 2 filesets"));
    EXPECT_FALSE(QFileInfo::exists(target(310, 1))) << "no profile, so no file was verified";

    // With the first argument false both revisions take part. The text reaches "2 of 2" and the
    // file that the profile check left alone is restored.
    catalog->checkAllFilesets(false, false, false);
    EXPECT_EQ(VT::StatusServer::instance()->detailText(), QStringLiteral("Verifying 2 of 2 filesets"));
    EXPECT_EQ(vttest::readFile(target(310, 1)), "one");
}

TEST_F(VerificationTest, DiskFullFilesetsAreQueuedWithTheirDependenciesInOneLogLine)
{
    // These containers have no files, since only their status matters here. 320 is active and lies
    // between the other two, so it shows that the selection goes by status.
    for (quint32 r : {310u, 320u, 330u})
        catalog->inventoryRecords().insert(
            r, FilesetContainerPtr::create(&*catalog, r, 1, r / 10, QString(), QString(),
                                           r == 320 ? VT::kStatusActive : VT::kStatusDiskFull, 0));
    // The dependency must be recorded before the reactivation, which copies it into the request
    // for 330. Nothing is recorded for 310, so its request has an empty list.
    catalog->recordDependencies(ManifestRecord(330).dependsOn({{311}}));

    vttest::LogCapture log;
    catalog->reactivateDiskFullFilesets();
    const QList<VT::Catalog::ReinstallRequest> &queued = catalog->reinstallRequestsForTest();
    ASSERT_EQ(queued.size(), 2);
    EXPECT_EQ(queued[0].revisionId, 310u);
    EXPECT_TRUE(queued[0].dependencies.isEmpty());
    EXPECT_EQ(queued[1].revisionId, 330u);
    EXPECT_EQ(queued[1].dependencies, QList<quint32>{311});
    EXPECT_TRUE(log.text().contains(QStringLiteral("\"Disk Full!\" status check: filesets have status \"Disk Full!\" "
                                                   "and will be reactivated. IDs of reactivated filesets:\n310, 330")))
        << qPrintable(log.text());
    // The text above could also be found if a second message followed; the count rules that out.
    EXPECT_EQ(log.text().count(QStringLiteral("IDs of reactivated filesets")), 1);
}

TEST_F(VerificationTest, ARepeatedReinstallRequestCountsTwiceAndQueuesOnce)
{
    // The first request counts 310, 311 and 312 once each. The second adds one to 310 and 311
    // only, which gives 2, 2 and 1, while the queue keeps its single entry for 310.
    catalog->requestReinstall(310, {311, 312});
    catalog->requestReinstall(310, {311});
    const QList<VT::Catalog::ReinstallRequest> &queued = catalog->reinstallRequestsForTest();
    ASSERT_EQ(queued.size(), 1);
    EXPECT_EQ(queued[0].revisionId, 310u);
    // Sorted in a copy because the order of the dependencies within a request isn't part of what
    // is tested.
    QList<quint32> first = queued[0].dependencies;
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (QList<quint32>{311, 312}));
    const QMap<quint32, qint32> expected{{310, 2}, {311, 2}, {312, 1}};
    EXPECT_EQ(catalog->reinstallCounters(), expected);

    // The counters outlive the catalog; a client the server does not allow
    // counts nothing.
    catalog.emplace(VT::Catalog::Access::ReadWrite);
    EXPECT_EQ(catalog->reinstallCounters(), expected);
    catalog->serverConnection()->setUserAllowed(false);
    vttest::LogCapture log;
    catalog->requestReinstall(310, {});
    EXPECT_EQ(catalog->reinstallCounters(), expected);
    // The queue, unlike the counters, isn't carried over to the new catalog, and the refused
    // request adds nothing to it.
    EXPECT_TRUE(catalog->reinstallRequestsForTest().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Reinstall request: client not allowed, ignoring")));
}

TEST_F(VerificationTest, SmartFilterManifestsOfNullIdentitiesAreLeftOut)
{
    // The identities reply as the server sends it: the count, then each
    // match's smart filter ID, ucgID and date.
    const QList<VT::SmartFilterMatch> matches{{5, 1, 17}, {0, 1, 18}, {6, 1, 0}, {7, 1, 19}};
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << quint32(matches.size());
    // The casts fix ID and date at 32 bits each. The fields must be written in this order and
    // width, as the receiver reads them back without any names or separators.
    for (const VT::SmartFilterMatch &m : matches)
        out << quint32(m.smartFilterId) << m.ucgId << quint32(m.date);
    world().server->setReplies(QStringLiteral("FSsi"),
                                QJsonArray{vttest::BinaryProtocolStandin::serverReplyAnswer(
                                    QStringLiteral("FSsi"), QJsonArray{0, int(payload.size())}, payload)});
    // Has to come first, because it fills the matches from which the manifest files are derived.
    ASSERT_TRUE(catalog->serverConnection()->fetchAndSendIdentities());
    // All four matches are kept, including the null ones, so it is smartFilterManifestFiles() that
    // leaves them out.
    ASSERT_EQ(catalog->serverConnection()->smartFilterMatches(), matches);

    vttest::LogCapture log;
    // The files are named by the third value of the remaining matches, 17 and 19, in the order in
    // which the server sent them.
    EXPECT_EQ(catalog->smartFilterManifestFiles(),
              (QStringList{VT::Paths::smartFilterManifestFile(17), VT::Paths::smartFilterManifestFile(19)}));
    // One message for each skipped match, those with 18 and 0 as their third value.
    EXPECT_EQ(log.text().count(QStringLiteral("Server sent null identity, skipping")), 2);
}

} // namespace
