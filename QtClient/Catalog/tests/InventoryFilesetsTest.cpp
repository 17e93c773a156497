// The catalog's installed filesets as the inventory reports them, over real
// container files in a temporary data root.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/VariantUtils.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Seconds since the start of 1970 in UTC. The expected records hold the same moment as text, so
// the two have to be changed together.
constexpr qint64 kStatusTime = 1700000000;

// Everything but the status follows from the revision: 5 gives fileset 1005, version 2 and the
// name "Set 5". record() repeats these rules, so a change here needs the same change there.
VT::FilesetContainerPtr container(VT::Catalog &catalog, quint32 revision, FilesetStatusValue status)
{
    return VT::FilesetContainerPtr::create(&catalog, revision, 2, revision + 1000,
                                           QStringLiteral("Set %1").arg(revision), QString(), status, kStatusTime);
}

QVariantMap record(quint32 revision, qint64 size, bool kiosk)
{
    return {{QStringLiteral("fileset_id"), revision + 1000},
            {QStringLiteral("revision_id"), revision},
            {QStringLiteral("install_date"), QStringLiteral("2023-11-14T22:13:20Z")}, // kStatusTime
            {QStringLiteral("install_size"), size},
            {QStringLiteral("kiosk"), kiosk},
            {QStringLiteral("name"), QStringLiteral("Set %1").arg(revision)},
            {QStringLiteral("version"), 2}};
}

// The records without their identity hash, by revision.
QVariantMap byRevision(const std::vector<VTIFileset> &filesets)
{
    // Keys are the revision numbers as text, so the order in which the catalog lists its filesets
    // does not matter to the comparison. Of two records for one revision the later would replace
    // the earlier.
    QVariantMap out;
    for (const VTIFileset &fileset : filesets) {
        QVariantMap fields = fileset.data();
        // take() returns the hash and also removes it from the copied fields, so it is only
        // checked for not being empty and stays out of the comparison.
        EXPECT_FALSE(fields.take(QStringLiteral("unique_hash")).toString().isEmpty());
        out.insert(QString::number(fileset.revisionId()), fields);
    }
    return out;
}

TEST(InventoryFilesets, ActiveAndSkippedRevisionsWithTheirSizes)
{
    CatalogTestRoot root;
    ASSERT_TRUE(root.isValid());
    VT::Catalog catalog;
    // Revision 1's container holds forks of 100 + 20 and 50 bytes.
    const QJsonObject files{
        {QStringLiteral("revisionId"), 1},
        {QStringLiteral("version"), 2},
        {QStringLiteral("filesetId"), 1001},
        {QStringLiteral("properties"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Set 1")}}},
        {QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("fileId"), 1},
                                                         {QStringLiteral("dataSize"), 100},
                                                         {QStringLiteral("resourceSize"), 20},
                                                         {QStringLiteral("name"), QStringLiteral("a")}},
                                             QJsonObject{{QStringLiteral("fileId"), 2},
                                                         {QStringLiteral("dataSize"), 50},
                                                         {QStringLiteral("name"), QStringLiteral("b")}}}},
    };
    // Only revision 1 gets a container file; it is the one expected with a size other than 0.
    ASSERT_TRUE(vttest::writeFilesetStore(files, root.path(QString())));

    // Revisions 5 and 3 both carry the active flag, but only 5 is expected in the result: the flag
    // does not bring in a revision that waits for a logout.
    const VT::FilesetContainerPtr failed = container(catalog, 5, VT::kStatusInstallFailed);
    failed->setActiveFlag(true);
    const VT::FilesetContainerPtr waiting = container(catalog, 3, VT::kStatusWaitingForLogout);
    waiting->setActiveFlag(true);
    catalog.addRevisionForTest(container(catalog, 1, VT::kStatusActive), 1);
    catalog.addRevisionForTest(container(catalog, 2, VT::kStatusSkipped), 0);
    catalog.addRevisionForTest(waiting, 0);
    catalog.addRevisionForTest(container(catalog, 4, VT::kStatusPassive), 0);
    catalog.addRevisionForTest(failed, 0);
    // Revision 1 is a kiosk offer the user installed through the kiosk.
    catalog.kioskInstalled().insert(1);
    // The index operator creates the entry for key 1, which is then tied to revision 1.
    catalog.kioskFilesetsForTest()[1].set_fileset_revision_id(1);

    // Started before the first scan, because the counts below are totals over all scans since this
    // point.
    vttest::LogCapture log;
    // Revisions 3 and 4 are left out on purpose and must not be reported. The 170 is 100 + 20 +
    // 50, both forks of the first file and the data of the second.
    const QVariantMap expected = {
        {QStringLiteral("1"), record(1, 170, true)},
        {QStringLiteral("2"), record(2, 0, false)}, // skipped: no container on disk
        {QStringLiteral("5"), record(5, 0, false)}, // its active flag makes it active
    };
    // The scan in the message runs only when the check fails, so a passing check stands for
    // exactly one scan, as the count of 1 below requires.
    EXPECT_TRUE(VT::variantsEqual(byRevision(catalog.inventoryFilesets()), expected))
        << qPrintable(QJsonDocument::fromVariant(byRevision(catalog.inventoryFilesets())).toJson());
    // The path is that of revision 2, version 2, so a message about another revision's container
    // is not counted.
    const QString unreadable =
        QStringLiteral("Cannot open fileset container for reading: %1").arg(root.path(QStringLiteral("Fileset2v2")));
    EXPECT_EQ(log.count(unreadable), 1);

    // Known sizes are kept: neither a removed file nor the unreadable
    // container is read on the next scans.
    ASSERT_TRUE(QFile::remove(root.path(QStringLiteral("Fileset1v2"))));
    // Revision 1 still has to show 170 although its file is gone, and the count of messages for
    // revision 2 has to stay at 1 after three more scans.
    for (int scan = 0; scan < 3; ++scan)
        EXPECT_TRUE(VT::variantsEqual(byRevision(catalog.inventoryFilesets()), expected));
    EXPECT_EQ(log.count(unreadable), 1);

    // A new status is looked at afresh.
    catalog.container(2)->setStatus(VT::kStatusActive);
    // The result is not needed here; the scan is run for its attempt to open the container again,
    // which raises the total from 1 to 2.
    catalog.inventoryFilesets();
    EXPECT_EQ(log.count(unreadable), 2);
}

} // namespace
