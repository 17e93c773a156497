/*
 * Supplies only the client's side of a comparison; TextLiteralField provides the rest.
 */
#pragma once

#include "expression/TextLiteralField.h"

// The client's name.
class ClientNameField : public TextLiteralField
{
public:
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
};
