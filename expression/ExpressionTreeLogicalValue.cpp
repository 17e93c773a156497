#include "expression/ExpressionTreeLogicalValue.h"

#include "expression/LogicalOperator.h"

#include <utility>

ExpressionTreeLogicalValue::ExpressionTreeLogicalValue(std::unique_ptr<ExpressionTreeValue> left,
                                                       std::unique_ptr<ExpressionTreeValue> right,
                                                       const QSharedPointer<LogicalOperator> &logicalOperator)
    : ExpressionTreeBinaryOperatorValue(std::move(left), std::move(right))
    , m_operator(logicalOperator)
{ }

ExpressionTreeLogicalValue::~ExpressionTreeLogicalValue()
{
    // Each link below is cut from its successor before it goes, so no
    // destructor reaches further than its own left side.
    std::unique_ptr<ExpressionTreeValue> next = std::move(m_right);
    while (ExpressionTreeLogicalValue *link = next ? next->asLogical() : nullptr) {
        std::unique_ptr<ExpressionTreeValue> after = std::move(link->m_right);
        next = std::move(after);
    }
}

void ExpressionTreeLogicalValue::compute(QVariant &out)
{
    if (m_chain.empty()) {
        for (ExpressionTreeLogicalValue *link = this; link; link = link->m_right ? link->m_right->asLogical() : nullptr)
            m_chain.push_back(link);
    }
    // From the bottom up, as the recursion would finish: each link's right
    // side is the link below it, whose cached value is then current.
    const QVariant *rhs = nullptr;
    for (auto it = m_chain.rbegin(); it != m_chain.rend(); ++it) {
        ExpressionTreeLogicalValue *link = *it;
        if (!rhs && link->m_right)
            rhs = &link->m_right->value();
        QVariant &target = link == this ? out : link->m_value;
        link->combineInto(target, rhs);
        rhs = &link->m_value;
    }
}

void ExpressionTreeLogicalValue::combineInto(QVariant &out, const QVariant *rhs)
{
    if (!m_left) {
        if (rhs)
            out = *rhs;
        return;
    }
    const QVariant &lhs = m_left->value();
    if (!rhs)
        out = lhs;
    else if (m_operator)
        out = m_operator->combine(lhs, *rhs);
    else
        out = QVariant();
}
