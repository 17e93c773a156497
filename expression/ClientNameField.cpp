/*
 * Yields the client's name as text, empty without a client record.
 */
#include "expression/ClientNameField.h"

#include "expression/ExpressionClientInfo.h"

QVariant ClientNameField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->name : QString();
}
