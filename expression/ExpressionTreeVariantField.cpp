#include "expression/ExpressionTreeVariantField.h"

#include "expression/ExpressionField.h"

#include <utility>

ExpressionTreeVariantField::ExpressionTreeVariantField(const QSharedPointer<ExpressionField> &field,
                                                       ClientInfoProvider clientInfo)
    : m_field(field)
    , m_clientInfo(std::move(clientInfo))
{ }

void ExpressionTreeVariantField::compute(QVariant &out)
{
    const ExpressionClientInfo *client = m_clientInfo();
    out = m_field ? m_field->lhsValue(client) : QVariant();
}
