/*
 * Defaults for a field with one data type, no operator of its own and a stored value that is used
 * as it stands.
 */
#include "expression/ExpressionField.h"

QSharedPointer<ExpressionOperator> ExpressionField::fixedOperator() const
{
    return {};
}

QVariant ExpressionField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *,
                                   const ExpressionClientInfo *) const
{
    return ruleValue;
}

bool ExpressionField::isDataTypeAllowed(const ExpressionDataType &dataType) const
{
    // Only the codes count; differing texts do not matter.
    return dataType.type() == this->dataType().type();
}

bool ExpressionField::clearsValueOnFieldChange(Type) const
{
    return false;
}

void ExpressionField::setDataType(const ExpressionDataType &) { }
