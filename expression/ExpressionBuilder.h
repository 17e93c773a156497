#pragma once

#include "expression/ExpressionDataType.h"
#include "expression/ExpressionEvaluationContext.h"

#include <QList>
#include <QSharedPointer>

#include <memory>

class ExpressionQueryResults;
class ExpressionRule;
class ExpressionTreeValue;
class LogicalOperator;
class Rule;
struct ExpressionClientInfo;

// Decides whether clients belong to a smart group. setRule turns the
// group's rule tree into an evaluation tree once; evaluate then only swaps
// the client record and the query results that the tree reads and
// recomputes it, so one builder serves any number of clients in turn. Every
// rule of the tree is computed on every evaluation (a directory group's
// resolver is called each time), whatever the earlier rules gave.
//
// Not for concurrent use: an evaluation writes the builder's context and
// every node's cached value. Builders on several threads may share one rule
// tree, whose fields and operators they only read.
class ExpressionBuilder
{
public:
    ExpressionBuilder();
    // The tree goes first, then the rule it points into.
    ~ExpressionBuilder();
    Q_DISABLE_COPY_MOVE(ExpressionBuilder)

    // Keeps rule and builds its tree, which replaces the previous one;
    // false when no tree could be built (a null rule, a logical rule without
    // children), after which every client evaluates to false.
    bool setRule(const QSharedPointer<Rule> &rule);
    QSharedPointer<Rule> rule() const { return m_rule; }

    // Whether the client matches. Both pointers stay stored until the next
    // call and must stay valid while anything computes the tree; either may
    // be null, which reads as an absent record (a rule that needs it does
    // not match).
    bool evaluate(const ExpressionQueryResults *queryResults, const ExpressionClientInfo *clientInfo);

    // The expression rules under rule (rule itself included) whose field's
    // data type has that code, in pre-order: a rule before its children,
    // children in list order. For the report rules (Query) this is the list
    // of queries the results must answer.
    static QList<QSharedPointer<Rule>> collectExpressionRulesOfRhsType(const QSharedPointer<Rule> &rule,
                                                                       ExpressionDataType::Type type);

private:
    std::unique_ptr<ExpressionTreeValue> buildTreeValue(const QSharedPointer<Rule> &rule) const;
    std::unique_ptr<ExpressionTreeValue>
    buildTreeValueForLogicalChildren(const QSharedPointer<LogicalOperator> &logicalOperator,
                                     const QList<QSharedPointer<Rule>> &children) const;
    std::unique_ptr<ExpressionTreeValue> buildTreeValueForExpressionRule(const ExpressionRule *rule) const;

    QSharedPointer<Rule> m_rule;
    // Read by the tree's nodes through a pointer, so it lives as long as
    // the builder (which cannot move).
    ExpressionEvaluationContext m_context;
    std::unique_ptr<ExpressionTreeValue> m_root;
};
