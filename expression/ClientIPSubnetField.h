#pragma once

#include "expression/TextLiteralField.h"

// The subnet of the client's IPv4 address, taken as the address's third
// number alone: stored definitions compare with that.
class ClientIPSubnetField : public TextLiteralField
{
public:
    QList<ExpressionOperator::Type> allowedOperators() const override;
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
    // Text and IP address.
    bool isDataTypeAllowed(const ExpressionDataType &dataType) const override;
};
