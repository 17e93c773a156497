/*
 * Maps item-model positions onto a tree of rules through one helper, ruleFromIndex, which turns an
 * invalid index into the root, so top-level and nested rows take the same path. Downward steps
 * read a logical rule's child list, upward steps follow the rules' back pointers. Edits check
 * their arguments first, then change the list between the begin and end calls of the base class,
 * since views must not be told of rows that don't change.
 */
#include "expression/RuleModel.h"

#include "expression/LogicalRule.h"

RuleModel::RuleModel(QObject *parent)
    : QAbstractItemModel(parent)
{
    resetRoot();
}

RuleModel::~RuleModel() = default;

void RuleModel::resetRoot()
{
    m_root = QSharedPointer<LogicalRule>::create(LogicalOperator::And);
}

Rule *RuleModel::ruleFromIndex(const QModelIndex &index) const
{
    if (index.row() < 0 || index.column() < 0 || !index.model())
        return m_root.data();
    // The cast from void pointer is sound because createIndex is handed a Rule pointer in both
    // index() and parent(), not a pointer to a derived class.
    return static_cast<Rule *>(index.internalPointer());
}

QModelIndex RuleModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0)
        return {};
    const auto *logical = dynamic_cast<const LogicalRule *>(ruleFromIndex(parent));
    if (!logical || row >= logical->children().size())
        return {};
    Rule *child = logical->children().at(row).data();
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex RuleModel::parent(const QModelIndex &child) const
{
    const Rule *rule = ruleFromIndex(child);
    Rule *parentRule = rule ? rule->parent() : nullptr;
    Rule *grandparent = parentRule ? parentRule->parent() : nullptr;
    const auto *logical = dynamic_cast<const LogicalRule *>(grandparent);
    // A top-level rule has the root as parent and no grandparent, so it ends here with the invalid
    // index, which stands for the root.
    if (!logical)
        return {};
    return createIndex(logical->indexOf(parentRule), 0, parentRule);
}

int RuleModel::rowCount(const QModelIndex &parent) const
{
    // index() gives valid indexes for columns above 0 too; without this test the same children
    // would appear again under them.
    if (parent.column() > 0)
        return 0;
    const auto *logical = dynamic_cast<const LogicalRule *>(ruleFromIndex(parent));
    return logical ? int(logical->children().size()) : 0;
}

int RuleModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant RuleModel::data(const QModelIndex &, int) const
{
    return {};
}

bool RuleModel::setData(const QModelIndex &, const QVariant &, int)
{
    return true;
}

QVariant RuleModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Expression");
    return {};
}

bool RuleModel::removeRows(int row, int count, const QModelIndex &parent)
{
    auto *logical = dynamic_cast<LogicalRule *>(ruleFromIndex(parent));
    // A negative row or an empty count would name no valid range in the
    // notification.
    if (!logical || row < 0 || count < 1 || count > logical->children().size() - row)
        return false;
    // The last row is inclusive: row 2 with count 3 announces 2 to 4. Each removal below takes the
    // same row, because the later children move up.
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        if (!logical->removeChildAt(row))
            break;
    }
    endRemoveRows();
    return true;
}

bool RuleModel::appendRule(const QSharedPointer<Rule> &rule)
{
    auto *logical = dynamic_cast<LogicalRule *>(m_root.data());
    // The tree refuses a null child, which would leave an announced row
    // missing.
    if (!logical || !rule)
        return false;
    // Read before the insertion, when the size is still the position the new rule will get.
    const int row = int(logical->children().size());
    beginInsertRows(QModelIndex(), row, row);
    logical->addChild(rule);
    endInsertRows();
    return true;
}

bool RuleModel::appendRule(Rule *rule)
{
    // The shared pointer takes over at once, so a rule that is refused is deleted on return.
    return appendRule(QSharedPointer<Rule>(rule));
}

bool RuleModel::replaceRule(const QModelIndex &index, const QSharedPointer<Rule> &rule)
{
    if (!m_root || !rule)
        return false;
    const Rule *old = ruleFromIndex(index);
    auto *parentRule = dynamic_cast<LogicalRule *>(old ? old->parent() : nullptr);
    if (!parentRule)
        return false;
    const int oldPosition = parentRule->indexOf(old);
    const int row = index.row();
    // Row and parent are read while the old rule still exists, since parent() follows the pointer
    // stored in the index.
    const QModelIndex parentIndex = index.parent();
    // The old rule may be gone after this.
    removeRows(row, 1, parentIndex);
    beginInsertRows(parentIndex, row, row);
    // The list is one shorter now. With three children, replacing position 1 inserts at 1 of two;
    // replacing position 2 finds size 2 and appends.
    if (oldPosition < parentRule->children().size())
        parentRule->insertChild(rule, oldPosition);
    else
        parentRule->addChild(rule);
    endInsertRows();
    return true;
}

void RuleModel::removeRule(const Rule *rule)
{
    for (int i = 0; i < rowCount(); ++i) {
        if (ruleFromIndex(index(i, 0)) == rule)
            removeRows(i, 1);
    }
}

bool RuleModel::hasRules() const
{
    const auto *logical = dynamic_cast<const LogicalRule *>(m_root.data());
    return logical && !logical->children().isEmpty();
}

bool RuleModel::rootFlag() const
{
    return m_root && m_root->flag();
}
