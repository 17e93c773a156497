/*
 * Provides the computer names for the left side, with an empty list when there is no client.
 */
#include "expression/LDComputerField.h"

#include "expression/ExpressionClientInfo.h"

QVariant LDComputerField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->ldapComputerNames : QStringList();
}

bool LDComputerField::isUserField() const
{
    return false;
}
