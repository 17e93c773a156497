/*
 * Exercises the item model that presents a rule tree, both through the rows it reports and through
 * the signals it sends. The invalid index stands for the root rule, whose children are the
 * top-level rows, and a logical rule below it has its own children as rows. The tests build small
 * trees, change them through the model and compare the rules found at the indexes by pointer. A
 * log of the row signals is emptied between steps, so each check sees only the change just made.
 */
#include "expression/ExpressionRule.h"
#include "expression/LogicalRule.h"
#include "expression/RuleModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <utility>

namespace {

QSharedPointer<Rule> nameRule(const QString &name)
{
    auto rule = QSharedPointer<ExpressionRule>::create(ExpressionField::ClientName, ExpressionOperator::Equal);
    rule->setValue(name);
    return rule;
}

// The position in the list becomes the row below this rule's index, so the tests can derive row
// numbers from the order given here.
QSharedPointer<Rule> logical(LogicalOperator::Type type, const QList<QSharedPointer<Rule>> &children)
{
    auto rule = QSharedPointer<LogicalRule>::create(type);
    rule->setChildren(children);
    return rule;
}

// The row notifications of a model, removals before insertions: each
// about-to signal and its completion as "remove 1-1 under root" and
// "removed 1-1 under root".
class RowLog
{
public:
    // Recording starts here; changes made to the model before this point do not appear in the log.
    explicit RowLog(RuleModel &model)
        : m_remove(&model, &QAbstractItemModel::rowsAboutToBeRemoved)
        , m_removed(&model, &QAbstractItemModel::rowsRemoved)
        , m_insert(&model, &QAbstractItemModel::rowsAboutToBeInserted)
        , m_inserted(&model, &QAbstractItemModel::rowsInserted)
    { }

    // Hands out what was recorded since the last call and clears it. Entries are grouped by signal
    // and not by time: two appended rules give both "insert" entries first and then both
    // "inserted" entries. Within one kind the order is that of sending.
    QStringList take()
    {
        QStringList entries;
        const std::pair<QSignalSpy *, const char *> spies[] = {
            {&m_remove, "remove"}, {&m_removed, "removed"}, {&m_insert, "insert"}, {&m_inserted, "inserted"}};
        for (const auto &[spy, what] : spies) {
            // Iterating over the spy as const keeps the loop from detaching the list it walks.
            for (const QList<QVariant> &arguments : std::as_const(*spy)) {
                // The recorded index still holds the row its parent had when the signal was sent.
                // Only that row is printed, so "under 0" does not tell how deep the parent lies.
                const QModelIndex parent = arguments.at(0).value<QModelIndex>();
                entries.append(QStringLiteral("%1 %2-%3 under %4")
                                   .arg(QLatin1String(what))
                                   .arg(arguments.at(1).toInt())
                                   .arg(arguments.at(2).toInt())
                                   .arg(parent.isValid() ? QString::number(parent.row()) : QStringLiteral("root")));
            }
            spy->clear();
        }
        return entries;
    }

private:
    QSignalSpy m_remove;
    QSignalSpy m_removed;
    QSignalSpy m_insert;
    QSignalSpy m_inserted;
};

// Qt's tester checks the model's structure now and after every change.
class RuleModelTest : public ::testing::Test
{
protected:
    // Must stay the first member: the tester and the log are built from it, and members are
    // constructed in the order of their declaration and destroyed in reverse.
    RuleModel model;
    // With the fatal mode an inconsistency ends the whole test program instead of failing one
    // expectation.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    RowLog log{model};
};

TEST_F(RuleModelTest, NewModelIsAnEmptyAllRule)
{
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.hasRules());
    EXPECT_FALSE(model.rootFlag());
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant(QStringLiteral("Expression")));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    const auto *root = dynamic_cast<LogicalRule *>(model.ruleFromIndex(QModelIndex()));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ruleOperator()->type(), LogicalOperator::And);
    // The flag is set on the rule itself and not through the model, which shows that rootFlag
    // reads the root rule's current state.
    model.ruleFromIndex(QModelIndex())->setFlag(true);
    EXPECT_TRUE(model.rootFlag());
}

TEST_F(RuleModelTest, RowsFollowTheTree)
{
    const auto first = nameRule("a");
    const auto inner1 = nameRule("b");
    const auto inner2 = nameRule("c");
    const auto group = logical(LogicalOperator::Or, {inner1, inner2});
    ASSERT_TRUE(model.appendRule(first));
    ASSERT_TRUE(model.appendRule(group));
    EXPECT_EQ(log.take(), (QStringList{"insert 0-0 under root", "insert 1-1 under root", "inserted 0-0 under root",
                                       "inserted 1-1 under root"}));
    EXPECT_TRUE(model.hasRules());

    const QModelIndex a = model.index(0, 0);
    EXPECT_EQ(model.ruleFromIndex(a), first.data());
    EXPECT_FALSE(model.parent(a).isValid());
    EXPECT_EQ(model.rowCount(a), 0);
    // The model gives out no data for a rule, whatever the role here; a view or delegate gets at
    // the content through ruleFromIndex.
    for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::UserRole})
        EXPECT_FALSE(model.data(a, role).isValid()) << role;
    EXPECT_TRUE(model.setData(a, QStringLiteral("changed")));
    EXPECT_FALSE(model.data(a).isValid());

    const QModelIndex g = model.index(1, 0);
    EXPECT_EQ(model.rowCount(g), 2);
    for (int row : {0, 1}) {
        const QModelIndex child = model.index(row, 0, g);
        EXPECT_EQ(model.ruleFromIndex(child), (row ? inner2 : inner1).data());
        // The parent index has to be rebuilt from the rule tree: row 1 is the group's place among
        // the root's children, and the internal pointer is the group's rule.
        const QModelIndex parent = model.parent(child);
        EXPECT_EQ(parent.row(), 1);
        EXPECT_EQ(parent.column(), 0);
        EXPECT_EQ(parent.internalPointer(), group.data());
    }

    // Columns are not checked against the column count.
    const QModelIndex wide = model.index(0, 3);
    EXPECT_TRUE(wide.isValid());
    EXPECT_EQ(wide.column(), 3);
    // Rows hang below column 0 only. The same group has two rows when asked through column 0 and
    // none through column 3.
    EXPECT_EQ(model.rowCount(model.index(1, 3)), 0);
    EXPECT_FALSE(model.index(2, 0).isValid());
    EXPECT_FALSE(model.index(-1, 0).isValid());
    EXPECT_FALSE(model.index(0, -1).isValid());
    EXPECT_FALSE(model.index(0, 0, a).isValid());
}

TEST_F(RuleModelTest, RemovingRows)
{
    const auto first = nameRule("a");
    model.appendRule(first);
    log.take();

    // With one row present, a range must start at an existing row, hold at least one row and end
    // inside the list. {0, 2} runs one past the end. For {INT_MAX, 1} the sum of row and count
    // does not fit an int, so a bounds check must not depend on it.
    const struct
    {
        int row;
        int count;
    } refused[] = {{0, 2}, {1, 1}, {-1, 1}, {-1, 2}, {0, 0}, {0, -1}, {1, 0}, {0, INT_MAX}, {INT_MAX, 1}};
    for (const auto &r : refused) {
        EXPECT_FALSE(model.removeRows(r.row, r.count)) << r.row << " " << r.count;
        EXPECT_FALSE(model.removeRows(r.row, r.count, QModelIndex()));
    }
    // An expression rule has no rows to remove.
    EXPECT_FALSE(model.removeRows(0, 1, model.index(0, 0)));
    // A refusal has to come before the first signal. A view told of a removal that never follows
    // would no longer match the model.
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(model.rowCount(), 1);

    EXPECT_TRUE(model.removeRows(0, 1));
    EXPECT_EQ(log.take(), (QStringList{"remove 0-0 under root", "removed 0-0 under root"}));
    EXPECT_EQ(model.rowCount(), 0);
    // The test's own pointer keeps the removed rule alive, so it can be seen that the rule no
    // longer refers to its former parent.
    EXPECT_EQ(first->parent(), nullptr);

    const auto b = nameRule("b");
    const auto c = nameRule("c");
    const auto d = nameRule("d");
    model.appendRule(logical(LogicalOperator::And, {b, c, d}));
    log.take();
    const QModelIndex group = model.index(0, 0);
    // Adjacent rows go in one step with a single pair of signals, 0-1, and the remaining rule d
    // moves from row 2 to row 0.
    EXPECT_TRUE(model.removeRows(0, 2, group));
    EXPECT_EQ(log.take(), (QStringList{"remove 0-1 under 0", "removed 0-1 under 0"}));
    EXPECT_EQ(model.ruleFromIndex(model.index(0, 0, group)), d.data());
}

TEST_F(RuleModelTest, ReplacingARule)
{
    const auto a = nameRule("a");
    const auto b = nameRule("b");
    const auto c = nameRule("c");
    for (const auto &rule : {a, b, c})
        model.appendRule(rule);
    log.take();

    const auto replacement = nameRule("new");
    // A replacement reaches the views as a removal and an insertion at the same row, so an index
    // held for the old rule does not carry over to the new one.
    EXPECT_TRUE(model.replaceRule(model.index(1, 0), replacement));
    EXPECT_EQ(log.take(), (QStringList{"remove 1-1 under root", "removed 1-1 under root", "insert 1-1 under root",
                                       "inserted 1-1 under root"}));
    EXPECT_EQ(model.ruleFromIndex(model.index(1, 0)), replacement.data());
    EXPECT_FALSE(model.parent(model.index(1, 0)).isValid());
    // The rule's parent is the root object, while the model reports the same parent as an invalid
    // index.
    EXPECT_EQ(replacement->parent(), model.ruleFromIndex(QModelIndex()));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(model.rowCount(), 3);

    // The last row is put back at the end.
    const auto last = nameRule("last");
    // Once the old row 2 is gone only rows 0 and 1 are left, so the insertion position equals the
    // row count and must still be accepted.
    EXPECT_TRUE(model.replaceRule(model.index(2, 0), last));
    EXPECT_EQ(model.ruleFromIndex(model.index(2, 0)), last.data());
    log.take();

    // Inside a group.
    const auto x = nameRule("x");
    const auto y = nameRule("y");
    model.appendRule(logical(LogicalOperator::Or, {x, y}));
    log.take();
    const QModelIndex group = model.index(3, 0);
    const auto z = nameRule("z");
    EXPECT_TRUE(model.replaceRule(model.index(0, 0, group), z));
    EXPECT_EQ(log.take(),
              (QStringList{"remove 0-0 under 3", "removed 0-0 under 3", "insert 0-0 under 3", "inserted 0-0 under 3"}));
    EXPECT_EQ(model.ruleFromIndex(model.index(0, 0, group)), z.data());
    EXPECT_EQ(model.ruleFromIndex(model.index(1, 0, group)), y.data());

    // The root has no row of its own and cannot be replaced, and a null rule is refused. Neither
    // attempt may send a signal.
    EXPECT_FALSE(model.replaceRule(QModelIndex(), nameRule("root")));
    EXPECT_FALSE(model.replaceRule(model.index(0, 0), nullptr));
    EXPECT_FALSE(model.appendRule(QSharedPointer<Rule>()));
    EXPECT_TRUE(log.take().isEmpty());
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(RuleModelTest, RemovingARuleLooksAtTopLevelRowsOnly)
{
    const auto a = nameRule("a");
    const auto deep = nameRule("deep");
    const auto group = logical(LogicalOperator::And, {deep});
    model.appendRule(a);
    model.appendRule(group);
    model.appendRule(new LogicalRule(LogicalOperator::Or));
    log.take();

    model.removeRule(deep.data());
    EXPECT_TRUE(log.take().isEmpty());
    // The nested rule is still in its group. Taking it out needs removeRows with the group's index
    // as parent.
    EXPECT_EQ(model.rowCount(model.index(1, 0)), 1);

    model.removeRule(group.data());
    EXPECT_EQ(log.take(), (QStringList{"remove 1-1 under root", "removed 1-1 under root"}));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.ruleFromIndex(model.index(0, 0)), a.data());

    model.removeRule(nullptr);
    EXPECT_TRUE(log.take().isEmpty());
}

} // namespace
