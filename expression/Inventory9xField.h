#pragma once

#include "expression/ExpressionField.h"

// The inventory of the retired 9.x servers. Its rules are still read and
// written, but its right-hand side is always false, so they match no client.
class Inventory9xField : public ExpressionField
{
public:
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                      const ExpressionClientInfo *client) const override;
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
    bool clearsValueOnFieldChange(Type newType) const override;
};
