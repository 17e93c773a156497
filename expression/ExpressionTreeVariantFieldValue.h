#pragma once

#include "expression/ExpressionTreeValue.h"

class ExpressionRule;
struct ExpressionEvaluationContext;

// The rule's side of one expression rule: what the rule's stored value
// stands for with the current query results and client (a report's
// identifiers, a directory group's members, the platforms of an option).
class ExpressionTreeVariantFieldValue : public ExpressionTreeValue
{
public:
    // Neither the rule nor the context is owned: the rule tree that the
    // builder holds keeps the rule alive as long as this node, and the
    // builder's context outlives its tree.
    ExpressionTreeVariantFieldValue(const ExpressionRule *rule, const ExpressionEvaluationContext *context);

    // The field is read from the rule each time, so a field replaced after
    // building is the one asked; invalid when the rule has none.
    void compute(QVariant &out) override;

private:
    const ExpressionRule *m_rule;
    const ExpressionEvaluationContext *m_context;
};
