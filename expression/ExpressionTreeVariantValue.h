#pragma once

#include "expression/ExpressionTreeValue.h"

// A constant: the neutral side of a logical rule with a single child.
class ExpressionTreeVariantValue : public ExpressionTreeValue
{
public:
    explicit ExpressionTreeVariantValue(const QVariant &constant) { m_value = constant; }

    // The constant is already the cached value; out is left as it is.
    void compute(QVariant &out) override;
};
