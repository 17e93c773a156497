#pragma once

#include "expression/ExpressionTreeValue.h"

#include <QSharedPointer>

class ExpressionField;
struct ExpressionEvaluationContext;

// The client's side of one expression rule: the field's value for the
// client that the context names at the moment of computing.
class ExpressionTreeVariantField : public ExpressionTreeValue
{
public:
    // The context is not owned and must outlive the node.
    ExpressionTreeVariantField(const QSharedPointer<ExpressionField> &field,
                               const ExpressionEvaluationContext *context);

    // Invalid without a field; a null client record reads as an empty one.
    void compute(QVariant &out) override;

private:
    QSharedPointer<ExpressionField> m_field;
    const ExpressionEvaluationContext *m_context;
};
