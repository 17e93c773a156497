/*
 * Evaluates one field against whichever client the context points to at that moment; since the
 * pointer is fetched on each compute, a tree built once can serve successive clients.
 */
#include "expression/ExpressionTreeVariantField.h"

#include "expression/ExpressionEvaluationContext.h"
#include "expression/ExpressionField.h"

ExpressionTreeVariantField::ExpressionTreeVariantField(const QSharedPointer<ExpressionField> &field,
                                                       const ExpressionEvaluationContext *context)
    : m_field(field)
    , m_context(context)
{ }

void ExpressionTreeVariantField::compute(QVariant &out)
{
    if (m_field)
        out = m_field->lhsValue(m_context->clientInfo);
    else
        out = QVariant();
}
