#pragma once

#include <QAbstractItemModel>
#include <QSharedPointer>

class Rule;

// A rule tree as an item model for views and editors: one row and one
// column per rule, a logical rule's children as its child rows, no data in
// any role. The model owns the tree through its root, an "all" rule whose
// children are the top-level rows. Rows change only through removeRows and
// the three rule calls below, each with the row notifications of the base
// class; changing the tree directly notifies no one.
//
// An index carries the rule it stands for as its internal pointer, so it
// is good only until that rule leaves the tree. Used on its own thread.
class RuleModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit RuleModel(QObject *parent = nullptr);
    ~RuleModel() override;

    // The root for the invalid index (and any index without a model or
    // with a negative row or column), otherwise the index's rule.
    Rule *ruleFromIndex(const QModelIndex &index) const;

    // Any column of an existing row gives a valid index.
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Always invalid.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Accepts and changes nothing.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // False, with no notification, unless parent is a logical rule, row is
    // 0 or more, count 1 or more and the rows exist.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // Adds rule as the last top-level row; false for a null rule.
    bool appendRule(const QSharedPointer<Rule> &rule);
    // Takes ownership of rule.
    bool appendRule(Rule *rule);
    // Puts rule in the place of the rule at index (a removal, then an
    // insertion at the same row); false for the invalid index, an index
    // whose rule has no logical parent, or a null rule.
    bool replaceRule(const QModelIndex &index, const QSharedPointer<Rule> &rule);
    // Removes that object where it is a top-level row; deeper rows are not
    // searched, and of two adjacent rows holding it only the first goes.
    void removeRule(const Rule *rule);

    bool hasRules() const;
    // The root's flag.
    bool rootFlag() const;

private:
    void resetRoot();

    QSharedPointer<Rule> m_root;
};
