// The consistency check over a scene of inventory revisions and queued
// actions: what it forgets, what it withdraws and what it logs.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/LogCapture.h"

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace {

using VT::ActionRecord;
using VT::FilesetContainerPtr;
using catalogtest::action;

// A catalog on a temporary root, with helpers that put revisions into its inventory and read back
// sorted ids, so that the expectations don't depend on the order inside the catalog.
class Consistency : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Built only after the root has proved valid, since a failed assertion leaves SetUp first.
        m_catalog.emplace();
    }
    // The fileset is the revision divided by ten: 120 belongs to fileset 12, and 160 and 161 share
    // fileset 16. The scenes use this to queue an action for another revision of the same fileset.
    FilesetContainerPtr container(quint32 revision, FilesetStatusValue status)
    {
        return FilesetContainerPtr::create(&*m_catalog, revision, 1, revision / 10, QStringLiteral("fs"),
                                           QStringLiteral("r"), status, 0);
    }
    void install(quint32 revision, FilesetStatusValue status) { m_catalog->addRevisionForTest(container(revision, status), 0); }
    QList<quint32> inventory() const
    {
        QList<quint32> ids;
        for (const FilesetContainerPtr &c : m_catalog->inventory())
            ids.append(c->revisionId());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Gives a revision once however many actions it has, so a missing id means that all its
    // actions are gone.
    QList<quint32> revisionsWithActions() const
    {
        QList<quint32> ids;
        for (const VT::ActionContainerPtr &a : m_catalog->worklist())
            if (!ids.contains(a->revisionId))
                ids.append(a->revisionId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Stands before the catalog so that the folder outlives it.
    CatalogTestRoot m_root;
    std::optional<VT::Catalog> m_catalog;
};

// One scene for all the rules, because they meet: the check looks at revisions being downloaded,
// then at those being activated, and then withdraws blocked downloads. The warnings below appear
// in that order.
TEST_F(Consistency, ForgetsHalfDoneRevisionsAndWithdrawsBlockedDownloads)
{
    install(100, VT::kStatusDownloading); // its download is queued: stays
    install(110, VT::kStatusDownloading); // nothing of its fileset queued: forgotten
    install(120, VT::kStatusDownloaded);  // only a dependency of 130's activation: stays
    install(130, VT::kStatusActive);
    install(140, VT::kStatusScriptFailure); // listed twice, stays
    install(150, VT::kStatusDownloaded);    // nothing queued: forgotten, from both maps
    m_catalog->addNotMeetingForTest(container(150, VT::kStatusDownloaded));
    install(160, VT::kStatusDownloading); // its delete is of a fileset with a queued download (161)
    install(170, VT::kStatusDownloading); // only a delete of its own fileset: forgotten
    install(220, VT::kStatusActive);      // a download its status blocks

    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 100));
    // A dependency is written as revision, version and fileset. This entry is all that keeps 120.
    m_catalog->addAction(action(0, ActionRecord::ActivateFiles, 130, {{120, 1, 12}}));
    m_catalog->addAction(action(0, ActionRecord::DeleteFiles, 160));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 161)); // not installed: blocked
    m_catalog->addAction(action(0, ActionRecord::DeleteFiles, 170));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 200)); // not installed: blocked
    m_catalog->addAction(action(0, ActionRecord::ActivateFiles, 200));
    m_catalog->addAction(action(0, ActionRecord::CheckRequirements, 210)); // requirements first: never blocked
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 210));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 220));

    // Starts after the scene is built, so that messages from queueing the actions are not among
    // those compared.
    vttest::LogCapture log(VT::Log::Debug);
    // True tells the caller that something had to be corrected.
    EXPECT_TRUE(m_catalog->consistencyCheckForDownloadingAndActivatingFilesets());

    // 110, 150 and 170 are gone. 160 stays although the download of 161 that kept it is itself
    // withdrawn by the same check.
    EXPECT_EQ(inventory(), (QList<quint32>{100, 120, 130, 140, 160, 220}));
    EXPECT_TRUE(m_catalog->filesetsNotMeetingRequirements().isEmpty());
    // Withdrawing takes the whole revision: 200 loses its activation along with the blocked
    // download. 170 keeps its delete even though it has left the inventory.
    EXPECT_EQ(revisionsWithActions(), (QList<quint32>{100, 130, 160, 170, 210}));
    // These are the first lines of the warnings; the ids follow on a line of their own and are
    // checked in the full text.
    EXPECT_EQ(log.messages(QStringLiteral("WARN")),
              (QStringList{QStringLiteral("Consistency check: filesets being downloaded but with no download action "
                                          "found. Fileset IDs removed from the inventory:"),
                           QStringLiteral("Consistency check: filesets being activated but with no activation action "
                                          "found. Fileset IDs removed from the inventory:"),
                           QStringLiteral("Consistency check: filesets being downloaded but blocked due to their "
                                          "state. Fileset IDs whose actions were removed:")}));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("Fileset IDs removed from the inventory:\n110, 140, 170\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Fileset IDs removed from the inventory:\n140, 150\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("Fileset IDs whose actions were removed:\n161, 200, 220\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("bool VT::Catalog::consistencyCheckForDownloadingAndActivatingFilesets() "
                                             "called")));
    // Logged when an action rescues a dependency from removal: 130's activation names 120.
    EXPECT_TRUE(text.contains(QStringLiteral(
        "consistencyRemoveFromInventoryIfBlocked: remove fileset ID 13, revision ID 130, version 1 \ndependencies "
        "{filesetRevisionID=120, version=1} from list, which is used to delete from _inventory.")));
    // The line for a consistent catalog must not appear next to corrections.
    EXPECT_FALSE(log.contains(QStringLiteral("[OK]")));
}

// Calls a single step of the check directly, with the test for downloadable filesets as its
// filter.
TEST_F(Consistency, AnUpdateKeepsItsRevisionAndDependencies)
{
    install(100, VT::kStatusDownloading);
    install(110, VT::kStatusDownloaded);
    // No download is queued at all, so 100, which is still downloading, depends on this update
    // alone to be kept.
    m_catalog->addAction(action(0, ActionRecord::UpdateFileset, 300, {{100, 1, 10}, {110, 1, 11}}));
    const QSet<quint32> downloading = m_catalog->consistencyRemoveFromInventoryIfBlocked(
        ActionRecord::DownloadFiles, [](const FilesetContainerPtr &c) { return VT::Catalog::canDownload(c); });
    // The returned set holds the revisions found without an action; an empty one goes with an
    // untouched inventory.
    EXPECT_TRUE(downloading.isEmpty());
    EXPECT_EQ(inventory(), (QList<quint32>{100, 110}));
}

// The counterpart of the big scene: finished revisions need no action, and a queued requirements
// check protects a download whether it stands before it or, as for 130, after it.
TEST_F(Consistency, NothingToCorrect)
{
    install(100, VT::kStatusActive);
    install(110, VT::kStatusPassive);
    install(120, VT::kStatusDownloading);
    m_catalog->addAction(action(0, ActionRecord::CheckRequirements, 120));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 120));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 130)); // requirements not checked yet: not blocked
    m_catalog->addAction(action(0, ActionRecord::CheckRequirements, 130));

    vttest::LogCapture log(VT::Log::Info);
    EXPECT_FALSE(m_catalog->consistencyCheckForDownloadingAndActivatingFilesets());
    // Compares all messages from Info upwards, so one stray warning would fail the test as well.
    EXPECT_EQ(log.messages(),
              QStringList{QStringLiteral("Consistency check: no downloading / activating inconsistent filesets found [OK]")});
    EXPECT_EQ(inventory(), (QList<quint32>{100, 110, 120}));
    // Both actions of 120 and both of 130 are still queued.
    EXPECT_EQ(m_catalog->worklist().size(), 4);
}

} // namespace
