#pragma once

#include "expression/RuleOperator.h"

// A comparison operator of an expression rule.
class ExpressionOperator : public RuleOperator
{
public:
    // Stored in the legacy binary form and used as registry keys. 9 is unused.
    enum Type {
        In = 0,
        Equal = 1,
        Contains = 2,
        BeginsWith = 3,
        EndsWith = 4,
        LessThan = 5,
        GreaterThan = 6,
        LessThanOrEqual = 7,
        GreaterThanOrEqual = 8,
        NotIn = 10,
    };
};
