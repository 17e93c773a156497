/*
 * Answers the field interface mostly with fixed replies: only lhsValue looks at the client, and
 * rhsValue disregards all its arguments.
 */
#include "expression/Inventory9xField.h"

#include "expression/ExpressionClientInfo.h"

QList<ExpressionOperator::Type> Inventory9xField::allowedOperators() const
{
    return {ExpressionOperator::In};
}

ExpressionDataType Inventory9xField::dataType() const
{
    return ExpressionDataType(ExpressionDataType::String);
}

QVariant Inventory9xField::rhsValue(const QVariant &, const ExpressionQueryResults *,
                                    const ExpressionClientInfo *) const
{
    return false;
}

QVariant Inventory9xField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->name : QString();
}

// The reply is the same for every new type, so no stored value is meant to carry over.
bool Inventory9xField::clearsValueOnFieldChange(Type) const
{
    return true;
}
