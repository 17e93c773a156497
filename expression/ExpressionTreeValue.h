#pragma once

#include <QVariant>

class ExpressionTreeLogicalValue;

// A node of the evaluation tree that ExpressionBuilder makes from a rule
// tree once and computes for one client after another. Each node keeps the
// value of its last computation, so computing is not reentrant: one tree
// serves one evaluation at a time.
class ExpressionTreeValue
{
public:
    ExpressionTreeValue() = default;
    virtual ~ExpressionTreeValue() = default;
    Q_DISABLE_COPY_MOVE(ExpressionTreeValue)

    // Computes the node's value for the current client into out.
    virtual void compute(QVariant &out) = 0;
    // Computes into the node's own cached value and returns it; the
    // reference stays valid as long as the node.
    const QVariant &value()
    {
        compute(m_value);
        return m_value;
    }

    // This node as a logical node, for the loops that walk a chain of them
    // without recursing; null for every other kind.
    virtual ExpressionTreeLogicalValue *asLogical() { return nullptr; }

protected:
    QVariant m_value; // invalid until computed
};
