/*
 * Compares a client's address as plain text, so a rule text "10.1." with BeginsWith matches
 * 10.1.2.3. Without a client record the text is empty.
 */
#include "expression/ClientIPAddressField.h"

#include "expression/ExpressionClientInfo.h"

QList<ExpressionOperator::Type> ClientIPAddressField::allowedOperators() const
{
    return {ExpressionOperator::Equal, ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
            ExpressionOperator::EndsWith};
}

ExpressionDataType ClientIPAddressField::dataType() const
{
    return ExpressionDataType(ExpressionDataType::IP);
}

QVariant ClientIPAddressField::lhsValue(const ExpressionClientInfo *client) const
{
    return client ? client->address.toString() : QString();
}
