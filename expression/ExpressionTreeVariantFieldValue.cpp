#include "expression/ExpressionTreeVariantFieldValue.h"

#include "expression/ExpressionEvaluationContext.h"
#include "expression/ExpressionRule.h"

ExpressionTreeVariantFieldValue::ExpressionTreeVariantFieldValue(const ExpressionRule *rule,
                                                                 const ExpressionEvaluationContext *context)
    : m_rule(rule)
    , m_context(context)
{ }

void ExpressionTreeVariantFieldValue::compute(QVariant &out)
{
    // Read through references: no copy of the field's shared pointer or of
    // the stored value on every evaluation.
    const ExpressionField *field = m_rule ? m_rule->field().data() : nullptr;
    if (field)
        out = field->rhsValue(m_rule->value(), m_context->queryResults, m_context->clientInfo);
    else
        out = QVariant();
}
