#pragma once

#include "expression/RuleOperator.h"

#include <QString>
#include <QVariant>

// The operator of a logical rule, combining the values of its children.
class LogicalOperator : public RuleOperator
{
public:
    enum Type : int {
        Or = 0,
        And = 1,
    };

    LogicalOperator() { setType(And); }

    // lhs and rhs are the values already computed for the two subtrees.
    virtual bool combine(const QVariant &lhs, const QVariant &rhs) const = 0;
    // The upper-case word of the rule texts.
    virtual QString name() const = 0;
};
