#pragma once

#include "expression/ExpressionTreeBinaryOperatorValue.h"

#include <QSharedPointer>

class ExpressionOperator;

// One expression rule: the client's value (left) compared with the rule's
// (right).
class ExpressionTreeRuleOperatorValue : public ExpressionTreeBinaryOperatorValue
{
public:
    ExpressionTreeRuleOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                    std::unique_ptr<ExpressionTreeValue> right,
                                    const QSharedPointer<ExpressionOperator> &ruleOperator);

    // The bool result of the comparison; invalid (no match) when a side or
    // the operator is missing. Both sides are computed whenever they exist.
    void compute(QVariant &out) override;

    ExpressionOperator *ruleOperator() const { return m_operator.data(); }

private:
    QSharedPointer<ExpressionOperator> m_operator;
};
