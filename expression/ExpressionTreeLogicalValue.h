#pragma once

#include "expression/ExpressionTreeBinaryOperatorValue.h"

#include <QSharedPointer>

#include <vector>

class LogicalOperator;

// One link of a logical rule's chain: its left side is a child's tree, its
// right side the next link, the last child's tree or the neutral constant.
// The chain is as long as the rule has children, so computing and
// destroying walk it in a loop rather than recursing once per link; the
// results are those of the recursive definition.
class ExpressionTreeLogicalValue : public ExpressionTreeBinaryOperatorValue
{
public:
    ExpressionTreeLogicalValue(std::unique_ptr<ExpressionTreeValue> left, std::unique_ptr<ExpressionTreeValue> right,
                               const QSharedPointer<LogicalOperator> &logicalOperator);
    ~ExpressionTreeLogicalValue() override;

    // Both sides present: the right side is computed first, then the left,
    // and out is the bool the operator combines them to (invalid without an
    // operator). One side missing: out is the other side's value as it is.
    // Both missing: out is not written.
    void compute(QVariant &out) override;

    ExpressionTreeLogicalValue *asLogical() override { return this; }
    LogicalOperator *logicalOperator() const { return m_operator.data(); }

private:
    // The value of this one link, its right side's value already known.
    void combineInto(QVariant &out, const QVariant *rhs);

    QSharedPointer<LogicalOperator> m_operator;
    // This link and the logical links below it on the right, top first;
    // found on the first computation and kept, since a tree never changes.
    std::vector<ExpressionTreeLogicalValue *> m_chain;
};
