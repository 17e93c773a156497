#pragma once

#include "expression/RuleOperator.h"

#include <QVariant>

// A comparison operator of an expression rule.
class ExpressionOperator : public RuleOperator
{
public:
    // Stored in the legacy binary form and used as registry keys. 9 is unused.
    enum Type : int {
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

    // lhs is the client's value, rhs the rule's; the operators are not
    // symmetric.
    virtual bool compare(const QVariant &lhs, const QVariant &rhs) const = 0;
};
