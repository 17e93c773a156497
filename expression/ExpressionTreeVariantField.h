#pragma once

#include "expression/ExpressionTreeValue.h"

#include <QSharedPointer>

#include <functional>

class ExpressionField;
struct ExpressionClientInfo;

// The client's side of one expression rule: the field's value for the
// client that the provider names at the moment of computing.
class ExpressionTreeVariantField : public ExpressionTreeValue
{
public:
    using ClientInfoProvider = std::function<const ExpressionClientInfo *()>;

    ExpressionTreeVariantField(const QSharedPointer<ExpressionField> &field, ClientInfoProvider clientInfo);

    // Invalid without a field; a null client record reads as an empty one.
    void compute(QVariant &out) override;

private:
    QSharedPointer<ExpressionField> m_field;
    ClientInfoProvider m_clientInfo;
};
