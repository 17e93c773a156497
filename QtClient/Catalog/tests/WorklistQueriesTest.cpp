/*
 * Checks that a catalog's worklist stays ordered and searchable while actions are added, replaced,
 * withdrawn and saved. The tests fill the catalog with actions built by action(), query it, and
 * compare the (type, revision) pairs that keys() extracts with a list worked out by hand. The
 * fixture gives each test its own root and catalog, so nothing carries over from one test to the
 * next.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using VT::ActionContainer;
using VT::ActionContainerPtr;
using VT::ActionRecord;

using catalogtest::action;

class WorklistQueries : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // Built only once the root has proved valid: a failed assertion above leaves SetUp with
        // the optional still empty.
        m_catalog.emplace();
    }
    // (type, revision) of each action in worklist order.
    static QList<std::pair<int, quint32>> keys(const QList<ActionContainerPtr> &actions)
    {
        QList<std::pair<int, quint32>> out;
        for (const ActionContainerPtr &a : actions)
            out.append({a->type, a->revisionId});
        return out;
    }

    CatalogTestRoot m_root;
    // Declared after m_root so that it is destroyed first, while the root is still there.
    std::optional<VT::Catalog> m_catalog;
};

TEST_F(WorklistQueries, QueriesAnswerInWorklistOrder)
{
    // The first arguments arrive as 50, 10, 20, 0, 90, so the ascending order expected below comes
    // from sortWorklist, not from insertion.
    m_catalog->addAction(action(50, ActionRecord::ActivateFiles, 7, {{8, 1, 0}, {9, 2, 0}}));
    m_catalog->addAction(action(10, ActionRecord::DownloadFiles, 7, {{9, 2, 0}}));
    m_catalog->addAction(action(20, ActionRecord::DownloadFiles, 5));
    m_catalog->addAction(action(0, ActionRecord::CheckRequirements, 7));
    m_catalog->addAction(action(90, ActionRecord::DeleteFiles, 7, {{8, 1, 0}}));
    m_catalog->sortWorklist();

    using K = std::pair<int, quint32>;
    EXPECT_EQ(keys(m_catalog->actionsOfRevision(7)), (QList<K>{{0, 7}, {1, 7}, {2, 7}, {4, 7}}));
    EXPECT_EQ(keys(m_catalog->actionsOfType(ActionRecord::DownloadFiles)), (QList<K>{{1, 7}, {1, 5}}));
    EXPECT_EQ(keys(m_catalog->actionsOfRevisionAndType(7, ActionRecord::DeleteFiles)), (QList<K>{{4, 7}}));
    EXPECT_TRUE(m_catalog->actionsOfRevisionAndType(5, ActionRecord::DeleteFiles).isEmpty());
    // The second argument is matched against the first number of each dependency: 8 occurs in the
    // activate and delete actions, 9 in the download and activate ones.
    EXPECT_EQ(keys(m_catalog->actionsOfRevisionWithDependency(7, 8)), (QList<K>{{2, 7}, {4, 7}}));
    EXPECT_EQ(keys(m_catalog->actionsOfRevisionWithDependency(7, 9)), (QList<K>{{1, 7}, {2, 7}}));
    EXPECT_TRUE(m_catalog->actionsOfRevisionWithDependency(5, 9).isEmpty());
}

TEST_F(WorklistQueries, WithdrawalsKeepTheIndexAndCountDownloadsAndActivations)
{
    // One action of each type 0 to 6 for 300 revisions, 2100 in all.
    for (quint32 revision = 1; revision <= 300; ++revision)
        for (int type = 0; type <= 6; ++type)
            m_catalog->addAction(action(revision, ActionRecord::ActionType(type), revision));
    // Zeroed after the filling, so the counts checked below come from the withdrawals alone.
    m_catalog->resetDownloadCounter();
    m_catalog->resetActivationCounter();

    for (quint32 revision = 1; revision <= 300; revision += 2)
        m_catalog->removeActionsOfRevision(revision);
    for (quint32 revision = 2; revision <= 300; revision += 4)
        m_catalog->removeActionsOfRevisionAndType(revision, ActionRecord::DownloadFiles);
    // The 150 odd revisions lose a download and an activation each; revisions 2, 6, ... 298, 75 of
    // them, lose only a download.
    EXPECT_EQ(m_catalog->downloadCounter(), 150 + 75);
    EXPECT_EQ(m_catalog->activationCounter(), 150);

    // Lookups between withdrawals answer without closing the gaps first.
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DownloadFiles, 1), nullptr);
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DownloadFiles, 2), nullptr);
    ASSERT_NE(m_catalog->findAction(ActionRecord::DownloadFiles, 4), nullptr);
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DownloadFiles, 4)->revisionId, 4u);
    EXPECT_EQ(m_catalog->actionsOfRevision(4).size(), 7);
    // 6 % 4 is 2, so revision 6 has lost its download, while revision 4 keeps all seven actions.
    EXPECT_EQ(m_catalog->actionsOfRevision(6).size(), 6);
    const ActionContainerPtr replacement = action(1, ActionRecord::ActivateFiles, 6);
    m_catalog->addAction(replacement);

    // The list read whole: every action left once, in its old order, and the
    // index follows the closed-up positions.
    const QList<ActionContainerPtr> &list = m_catalog->worklist();
    ASSERT_EQ(list.size(), 150 * 7 - 75);
    QList<std::pair<int, quint32>> expected;
    for (quint32 revision = 2; revision <= 300; revision += 2)
        for (int type = 0; type <= 6; ++type)
            if (!(type == ActionRecord::DownloadFiles && revision % 4 == 2))
                expected.append({type, revision});
    EXPECT_EQ(keys(list), expected);
    // Revision 2 fills positions 0 to 5, revision 4 fills 6 to 12, and revision 6 has type 0 at
    // 13, so its activation must be at 14.
    EXPECT_EQ(list.at(expected.indexOf(std::pair<int, quint32>{ActionRecord::ActivateFiles, 6})), replacement)
        << "revision 6's activateFiles replaced in place";
    m_catalog->addAction(action(1, ActionRecord::UpdateFileset, 300));
    EXPECT_EQ(m_catalog->worklist().size(), 150 * 7 - 75) << "a replacement, not an append";
    // Revision 301 has no action yet, so this one goes to the end; no sort has run since.
    m_catalog->addAction(action(1, ActionRecord::UpdateFileset, 301));
    EXPECT_EQ(m_catalog->worklist().last()->revisionId, 301u);

    // Removal goes by object, not by type and revision, so a look-alike removes nothing and leaves
    // the counter alone.
    EXPECT_FALSE(m_catalog->removeAction(action(1, ActionRecord::DownloadFiles, 4))) << "an equal action is not it";
    EXPECT_EQ(m_catalog->downloadCounter(), 225);
}

TEST_F(WorklistQueries, WithdrawalsSurviveASaveAndARead)
{
    m_catalog.emplace(VT::Catalog::Access::ReadWrite);
    for (quint32 revision = 1; revision <= 20; ++revision)
        m_catalog->addAction(action(revision, ActionRecord::DownloadFiles, revision));
    ASSERT_TRUE(m_catalog->saveCatalog());
    // Withdraws 1, 4, ... 19, seven of the 20 revisions, which leaves the 13 expected below.
    for (quint32 revision = 1; revision <= 20; revision += 3)
        m_catalog->removeActionsOfRevision(revision);
    ASSERT_TRUE(m_catalog->saveCatalog());

    // A second catalog reads the saved state, so a withdrawal that existed only in memory would
    // show up as a difference.
    VT::Catalog again;
    EXPECT_EQ(canonical(again.fileContent()), canonical(m_catalog->fileContent()));
    EXPECT_EQ(again.worklist().size(), 13);
}

} // namespace
