#pragma once

#include "expression/RuleOperator.h"

// The operator of a logical rule, combining its children.
class LogicalOperator : public RuleOperator
{
public:
    enum Type {
        Or = 0,
        And = 1,
    };

    LogicalOperator() { type = And; }
};
