#pragma once

#include "expression/ExpressionField.h"

// Membership in the answer of a stored report query: the rule stores the
// query, the caller supplies each query's answer (the identifiers of the
// clients it found) in the ExpressionQueryResults of the evaluation.
class IntegratedInventoryField : public ExpressionField
{
public:
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    // The stored result of the rule's query, or an invalid value.
    QVariant rhsValue(const QVariant &ruleValue, const ExpressionQueryResults *results,
                      const ExpressionClientInfo *client) const override;
    // The client's identifier as qulonglong; invalid when it has none.
    QVariant lhsValue(const ExpressionClientInfo *client) const override;
};
