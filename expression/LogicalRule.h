#pragma once

#include "expression/LogicalOperator.h"
#include "expression/Rule.h"

#include <QList>

// "All" or "any" of its children. Every child in the list has this rule as
// its parent; the edits below keep that, and a rule that leaves the list
// (removed, replaced, or this rule destroyed) gets no parent. Null rules and
// positions outside the list are refused and change nothing.
class LogicalRule : public Rule
{
public:
    explicit LogicalRule(LogicalOperator::Type type);
    LogicalRule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator);
    ~LogicalRule() override;

    // "Logical (AND), with 2 children", then each child's text after CR LF.
    QString toString() const override;

    // Always a new operator from the registry, even for the current type;
    // null when the type is not registered.
    void setOperatorType(LogicalOperator::Type type);

    const QList<QSharedPointer<Rule>> &children() const { return m_children; }
    // Position of that very object (identity, not equal content); -1 when
    // it is null or not a child.
    int indexOf(const Rule *rule) const;

    void addChild(const QSharedPointer<Rule> &child);
    // Takes ownership of child.
    void addChild(Rule *child);
    // position lies in 0 to the number of children.
    void insertChild(const QSharedPointer<Rule> &child, int position);
    // The rules appear at position in their list order; null ones are left
    // out.
    void insertChildren(QList<QSharedPointer<Rule>> children, int position);
    // position lies within the list; the rule there loses its parent.
    void replaceChild(const QSharedPointer<Rule> &child, int position);
    bool removeChildAt(int position);
    bool removeChild(const QSharedPointer<Rule> &child);
    // Replaces the whole list; null rules are left out.
    void setChildren(const QList<QSharedPointer<Rule>> &children);

private:
    void release(const QSharedPointer<Rule> &child);

    QList<QSharedPointer<Rule>> m_children;
};
