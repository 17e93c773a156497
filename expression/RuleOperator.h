#pragma once

#include <QtGlobal>

// Root of the comparison and logical operators of smart-group rules.
// Operators are immutable once the registry has set their type, so any
// thread may use them.
class RuleOperator
{
public:
    RuleOperator() = default;
    virtual ~RuleOperator() = default;
    Q_DISABLE_COPY_MOVE(RuleOperator)

    // The ExpressionOperator::Type or LogicalOperator::Type code under which
    // the operator was registered; the registry sets it on every instance it
    // creates.
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }

private:
    int m_type = 0;
};
