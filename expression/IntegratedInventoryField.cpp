/*
 * Pairs a client's identifier with the answer recorded for the rule's query. The rule value is
 * wrapped as a HashTaggedJsonQuery to serve as the lookup key, so an answer is found only under an
 * equal key.
 */
#include "expression/IntegratedInventoryField.h"

#include "expression/ExpressionClientInfo.h"
#include "expression/ExpressionQueryResults.h"

QList<ExpressionOperator::Type> IntegratedInventoryField::allowedOperators() const
{
    return {ExpressionOperator::In};
}

ExpressionDataType IntegratedInventoryField::dataType() const
{
    return ExpressionDataType(ExpressionDataType::Query);
}

QVariant IntegratedInventoryField::rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                                            const ExpressionClientInfo *) const
{
    if (!results)
        return {};
    return results->value(HashTaggedJsonQuery(ruleValue.toMap()));
}

QVariant IntegratedInventoryField::lhsValue(const ExpressionClientInfo *client) const
{
    // An identifier of 0 counts as no identifier.
    if (!client || client->id == 0)
        return {};
    return qulonglong(client->id);
}
