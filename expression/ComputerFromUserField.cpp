/*
 * Yields the client's directory user names, an empty list without a client record, and marks
 * itself as a user field.
 */
#include "expression/ComputerFromUserField.h"

#include "expression/ExpressionClientInfo.h"

QVariant ComputerFromUserField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->ldapUserNames : QStringList();
}

bool ComputerFromUserField::isUserField() const
{
    return true;
}
