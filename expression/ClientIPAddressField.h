#pragma once

#include "expression/ExpressionField.h"

// The text of the client's IP address, compared with the stored address text.
class ClientIPAddressField : public ExpressionField
{
public:
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
};
