#pragma once

// Root of the comparison and logical operators of smart-group rules.
class RuleOperator
{
public:
    virtual ~RuleOperator() = default;

    // The ExpressionOperator::Type or LogicalOperator::Type code under which
    // the operator was registered; set by the registry on every instance it
    // creates.
    int type = 0;
};
