#pragma once

#include "expression/LogicalOperator.h"

// The two logical operators of the smart-group vocabulary. Both read their
// arguments with QVariant::toBool and convert rhs only when lhs does not
// decide.
class OperatorOrOperator : public LogicalOperator
{
public:
    bool combine(const QVariant &lhs, const QVariant &rhs) const override;
    QString name() const override;
};

class OperatorAndOperator : public LogicalOperator
{
public:
    bool combine(const QVariant &lhs, const QVariant &rhs) const override;
    QString name() const override;
};
