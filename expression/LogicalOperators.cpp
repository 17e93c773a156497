/*
 * Reduces two subtree values to one truth value; an invalid variant reads as false, so it fails
 * AND and leaves OR to the other side.
 */
#include "expression/LogicalOperators.h"

bool OperatorOrOperator::combine(const QVariant &lhs, const QVariant &rhs) const
{
    return lhs.toBool() || rhs.toBool();
}

QString OperatorOrOperator::name() const
{
    return QStringLiteral("OR");
}

bool OperatorAndOperator::combine(const QVariant &lhs, const QVariant &rhs) const
{
    return lhs.toBool() && rhs.toBool();
}

QString OperatorAndOperator::name() const
{
    return QStringLiteral("AND");
}
