#pragma once

#include "expression/RuleOperator.h"

#include <QSharedPointer>
#include <QString>

// A node of a smart-group rule tree: a LogicalRule combining its children
// or an ExpressionRule comparing one field of a client with a value. Parents
// own their children through shared pointers; parent() is a back pointer
// only. Rules are not shared between threads.
class Rule
{
public:
    Rule() = default;
    Rule(Rule *parent, const QSharedPointer<RuleOperator> &ruleOperator);
    virtual ~Rule() = default;
    Q_DISABLE_COPY_MOVE(Rule)

    // One line for an expression rule; a logical rule's line followed by
    // its children's, joined by CR LF.
    virtual QString toString() const = 0;

    // A mark the caller attaches; the engine never reads it.
    bool flag() const { return m_flag; }
    void setFlag(bool flag) { m_flag = flag; }

    Rule *parent() const { return m_parent; }
    void setParent(Rule *parent) { m_parent = parent; }

    // A LogicalOperator in a LogicalRule, an ExpressionOperator in an
    // ExpressionRule; null when the type set was not registered.
    QSharedPointer<RuleOperator> ruleOperator() const { return m_ruleOperator; }
    void setRuleOperator(const QSharedPointer<RuleOperator> &ruleOperator) { m_ruleOperator = ruleOperator; }

private:
    bool m_flag = false;
    Rule *m_parent = nullptr;
    QSharedPointer<RuleOperator> m_ruleOperator;
};
