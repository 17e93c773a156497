/*
 * Reduces a client's dotted address to one of its numbers, as text, for comparison with a rule. A
 * missing client or address gives false in place of a text.
 */
#include "expression/ClientIPSubnetField.h"

#include "expression/ExpressionClientInfo.h"

QList<ExpressionOperator::Type> ClientIPSubnetField::allowedOperators() const
{
    return {ExpressionOperator::Equal, ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
            ExpressionOperator::EndsWith};
}

QVariant ClientIPSubnetField::lhsValue(const ExpressionClientInfo *client) const
{
    if (!client || client->address.isNull())
        return false;
    const QStringList parts = client->address.toString().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // An address without dotted parts (IPv6) has no such number and matches
    // no subnet rule.
    if (parts.size() < 2)
        return false;
    return parts.at(parts.size() - 2);
}

bool ClientIPSubnetField::isDataTypeAllowed(const ExpressionDataType &dataType) const
{
    return dataType.type() == ExpressionDataType::String || dataType.type() == ExpressionDataType::IP;
}
