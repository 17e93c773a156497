/*
 * Yields the client's comment as text, empty without a client record.
 */
#include "expression/ClientCommentField.h"

#include "expression/ExpressionClientInfo.h"

QVariant ClientCommentField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->comment : QString();
}
