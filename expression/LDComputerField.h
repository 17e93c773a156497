#pragma once

#include "expression/LDAPField.h"

// The client's directory computer names, compared with a computer group's members.
class LDComputerField : public LDAPField
{
public:
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
    bool isUserField() const override;
};
