/*
 * Pins down the action table, the action record and the catalog's worklist. The first two tests
 * need no catalog; the Worklist tests start with an empty one and fill it through addAction.
 * Several of them change an action through a shared pointer they kept, relying on the worklist
 * holding that same object rather than a copy.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/LogCapture.h"

#include <optional>

#include <gtest/gtest.h>

namespace {

using VT::ActionContainer;
using VT::ActionContainerPtr;
using VT::ActionRecord;

using catalogtest::action;

TEST(ActionTypes, TheWholeTable)
{
    struct Row
    {
        int type;
        const char *name;
        int priority;
        bool timeslots;
    };
    // Priority is not the type number: deleteFiles (type 4, priority 4) comes before
    // makeFilesPassive (type 3, priority 5), and updateFilesetDependencies, the highest type, has
    // priority 2.
    const Row rows[] = {
        {0, "checkRequirements", 1, true},          {1, "downloadFiles", 3, true}, {2, "activateFiles", 6, true},
        {3, "makeFilesPassive", 5, false},          {4, "deleteFiles", 4, false},  {5, "updateFileset", 7, false},
        {6, "updateFilesetDependencies", 2, false},
    };
    for (const Row &row : rows) {
        // Names the type in any failure message, as the checks are shared by all rows.
        SCOPED_TRACE(row.type);
        EXPECT_EQ(ActionRecord::actionTypeName(row.type), QLatin1String(row.name));
        EXPECT_EQ(ActionRecord::sortPriority(row.type), row.priority);
        EXPECT_EQ(ActionRecord::isSubjectToTimeslots(row.type), row.timeslots);
        EXPECT_TRUE(ActionRecord::isKnownType(row.type));
    }
    // -1 and 7 lie just outside the known range of 0 to 6. Unknown types must give an empty name
    // and false rather than read past the table.
    for (int outside : {-1, 7, 0x7fff}) {
        EXPECT_EQ(ActionRecord::actionTypeName(outside), QString());
        EXPECT_FALSE(ActionRecord::isKnownType(outside));
        EXPECT_FALSE(ActionRecord::isSubjectToTimeslots(outside));
    }
}

TEST(ActionContainer, ConstructionDescriptionAndDependencies)
{
    // Reboot deadline, association and distance get the distinct values 11, 12 and 13, so that
    // mixing up these neighbouring integers shows.
    ActionContainer a(1700000000, ActionRecord::ActivateFiles, 70, 3, 7, QStringLiteral("Editor"), QStringLiteral("r2"),
                      {{80, 1, 8}, {90, 2, 9}}, false, 11, 12, 13, "X");
    EXPECT_EQ(a.initialTime, 1700000000u);
    EXPECT_FALSE(a.waitingForTornel);
    EXPECT_FALSE(a.updateSelf);
    EXPECT_EQ(a.rebootDeadline, 11u);
    EXPECT_EQ(a.associationId, 12u);
    EXPECT_EQ(a.distanceToTarget, 13u);
    EXPECT_EQ(a.description(),
              QStringLiteral("ActionContainer: type 2/activateFiles, time = 1700000000, fs ID = 7, fs Revision ID = "
                             "70, fs Version = 3, name = Editor, revision name = r2, dependencies = [80, 90]"));
    a.time = 1800000000;
    EXPECT_EQ(a.initialTime, 1700000000u) << "postponing keeps the initial time";

    // Type 9 has no name, so nothing follows the slash. The fileset name "%1" must come out as it
    // is, which would fail if later values were substituted into text that already holds the name.
    ActionContainer none(0, ActionRecord::ActionType(9), 5, 1, 2, QStringLiteral("%1"), QString(), {}, true, 0, 0, 0,
                         "");
    EXPECT_TRUE(none.description().endsWith(QLatin1String("name = %1, revision name = , dependencies = []")))
        << none.description().toStdString();
    EXPECT_TRUE(none.description().startsWith(QLatin1String("ActionContainer: type 9/, time = 0")));

    const VT::ActionDependency d{80, 1, 8};
    // Equality covers revision and version only, so a dependency still matches when its fileset ID
    // differs.
    EXPECT_EQ(d, (VT::ActionDependency{80, 1, 99})) << "the fileset ID is not compared";
    EXPECT_NE(d, (VT::ActionDependency{80, 2, 8}));
    EXPECT_NE(d, (VT::ActionDependency{81, 1, 8}));
    EXPECT_EQ(d.text(), QStringLiteral("{filesetRevisionID=80, version=1}"));
}

class Worklist : public ::testing::Test
{
protected:
    // The catalog is built here rather than with the fixture, so that the root is checked first.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_catalog.emplace();
    }

    QList<quint32> revisions() const
    {
        QList<quint32> out;
        for (const ActionContainerPtr &a : m_catalog->worklist())
            out.append(a->revisionId);
        return out;
    }

    // Declared before the catalog, so the root is destroyed after it.
    CatalogTestRoot m_root;
    std::optional<VT::Catalog> m_catalog;
};

// Type and revision together identify an action. Adding a second download for revision 7 takes
// over index 1, while the activation of revision 7 and the download of revision 8 stay where they
// are.
TEST_F(Worklist, AddReplacesTheFirstOfTypeAndRevisionInPlace)
{
    // Set to debug level before the first add, because the messages checked below are written
    // during addAction.
    vttest::LogCapture log(VT::Log::Debug);
    m_catalog->addAction(action(0, ActionRecord::CheckRequirements, 5));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 7));
    m_catalog->addAction(action(0, ActionRecord::ActivateFiles, 7));
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 8));

    // Held by its own pointer, so the old action can still be compared and offered for removal
    // after it has left the worklist.
    const ActionContainerPtr replaced = m_catalog->worklist().at(1);
    const ActionContainerPtr newer = action(99, ActionRecord::DownloadFiles, 7);
    m_catalog->addAction(newer);

    ASSERT_EQ(m_catalog->worklist().size(), 4);
    EXPECT_EQ(m_catalog->worklist().at(1), newer);
    EXPECT_EQ(m_catalog->worklist().at(2)->type, ActionRecord::ActivateFiles);
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DownloadFiles, 7), newer);
    EXPECT_EQ(m_catalog->actionsOfRevision(7).size(), 2);
    EXPECT_FALSE(m_catalog->actionsOfRevision(7).contains(replaced));
    EXPECT_EQ(m_catalog->findAction(ActionRecord::DeleteFiles, 7), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("replaced action at index 1, ") + newer->description()));
    EXPECT_TRUE(log.contains(QStringLiteral("adding action ") + m_catalog->worklist().at(3)->description()));

    // The index follows removals: the positions after the removed one move.
    EXPECT_TRUE(m_catalog->removeAction(m_catalog->worklist().at(0)));
    // Removal goes by the object itself: an action with the same type and revision is in the list,
    // yet the replaced one is not found.
    EXPECT_FALSE(m_catalog->removeAction(replaced));
    // Removing index 0 moved the download of revision 8 from 3 to 2. Had the index kept the old
    // position, this add would miss it, and the size or the last entry would be wrong.
    const ActionContainerPtr last = action(5, ActionRecord::DownloadFiles, 8);
    m_catalog->addAction(last);
    ASSERT_EQ(m_catalog->worklist().size(), 3);
    EXPECT_EQ(m_catalog->worklist().at(2), last);
}

// The order is time first, then type priority, then revision. The actions are added out of order,
// and most share time 100 so that the later criteria decide.
TEST_F(Worklist, SortOrder)
{
    m_catalog->addAction(action(100, ActionRecord::ActivateFiles, 3));
    m_catalog->addAction(action(100, ActionRecord::CheckRequirements, 9));
    m_catalog->addAction(action(100, ActionRecord::ActivateFiles, 2));
    m_catalog->addAction(action(0, ActionRecord::UpdateFileset, 50));
    m_catalog->addAction(action(100, ActionRecord::UpdateFilesetDependencies, 1));
    m_catalog->addAction(action(100, ActionRecord::MakeFilesPassive, 1));
    m_catalog->addAction(action(100, ActionRecord::DeleteFiles, 1));
    m_catalog->addAction(action(100, ActionRecord::DownloadFiles, 1));
    m_catalog->addAction(action(100, ActionRecord::UpdateFileset, 1));
    // The largest time also checks that times compare as unsigned: read as a signed number it
    // would be -16 and sort ahead of 0.
    m_catalog->addAction(action(0xFFFFFFF0u, ActionRecord::CheckRequirements, 1));
    m_catalog->sortWorklist();

    QList<int> types;
    for (const ActionContainerPtr &a : m_catalog->worklist())
        types.append(a->type);
    // Revision 50 leads because of time 0, despite having the lowest-ranked type. The two
    // activations at time 100 fall back to revision order, 2 before 3.
    EXPECT_EQ(revisions(), (QList<quint32>{50, 9, 1, 1, 1, 1, 2, 3, 1, 1}));
    EXPECT_EQ(types, (QList<int>{5, 0, 6, 1, 4, 3, 2, 2, 5, 0}));
    // The index follows the new positions.
    const ActionContainerPtr again = action(1, ActionRecord::ActivateFiles, 3);
    // Time 1 would sort near the front, but adding does not sort: the action takes the place of
    // the old activation of revision 3, at index 7.
    m_catalog->addAction(again);
    EXPECT_EQ(m_catalog->worklist().at(7), again);
}

TEST_F(Worklist, TornelWaitAndInitiallyDueActivation)
{
    const ActionContainerPtr past = action(1, ActionRecord::ActivateFiles, 3);
    m_catalog->addAction(past);
    m_catalog->addAction(action(0xFFFFFFF0u, ActionRecord::ActivateFiles, 4));
    m_catalog->addAction(action(1, ActionRecord::DownloadFiles, 5));
    // Changes the action already in the worklist, as the catalog holds the same object.
    past->time = 0xFFFFFFF0u; // a postponement leaves the initial time

    // Revision 3 counts as due because its initial time is still 1, even though its current time
    // is far ahead. Revision 4 began in the future, 5 has only a download, and 6 has no action.
    EXPECT_TRUE(m_catalog->isActivationInitiallyDue(3));
    EXPECT_FALSE(m_catalog->isActivationInitiallyDue(4));
    EXPECT_FALSE(m_catalog->isActivationInitiallyDue(5));
    EXPECT_FALSE(m_catalog->isActivationInitiallyDue(6));

    EXPECT_FALSE(m_catalog->isAnyActionWaitingForTornel());
    // One waiting action of any type is enough; this one is the download of revision 5.
    m_catalog->worklist().at(2)->waitingForTornel = true;
    EXPECT_TRUE(m_catalog->isAnyActionWaitingForTornel());
}

TEST_F(Worklist, AnActionRemovedWhileHeldStaysAlive)
{
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 7));
    const ActionContainerPtr held = m_catalog->worklist().at(0);
    // A weak pointer observes the object without keeping it alive, so only the held pointer can do
    // that once the worklist lets go.
    std::weak_ptr<ActionContainer> watch = held;
    // The same type and revision, so this add replaces the held action in the worklist. Code that
    // is working on an action may therefore go on using its own pointer.
    m_catalog->addAction(action(0, ActionRecord::DownloadFiles, 7));
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held->revisionId, 7u);
}

} // namespace
