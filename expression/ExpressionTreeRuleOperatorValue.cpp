/*
 * Recomputes both sides on each call and hands their values to the operator.
 */
#include "expression/ExpressionTreeRuleOperatorValue.h"

#include "expression/ExpressionOperator.h"

#include <utility>

ExpressionTreeRuleOperatorValue::ExpressionTreeRuleOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                                                 std::unique_ptr<ExpressionTreeValue> right,
                                                                 const QSharedPointer<ExpressionOperator> &ruleOperator)
    : ExpressionTreeBinaryOperatorValue(std::move(left), std::move(right))
    , m_operator(ruleOperator)
{ }

void ExpressionTreeRuleOperatorValue::compute(QVariant &out)
{
    if (!m_left || !m_right) {
        // out may be the node's cached value from the previous client, so it is reset rather than
        // left alone.
        out = QVariant();
        return;
    }
    // References to the children's cached values, so nothing is copied.
    const QVariant &lhs = m_left->value();
    const QVariant &rhs = m_right->value();
    if (m_operator)
        out = m_operator->compare(lhs, rhs);
    else
        out = QVariant();
}
