#pragma once

#include "expression/LDAPField.h"

// The client's directory user names, compared with a user group's members.
class ComputerFromUserField : public LDAPField
{
public:
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
    bool isUserField() const override;
};
