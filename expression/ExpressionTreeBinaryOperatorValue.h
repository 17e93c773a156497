#pragma once

#include "expression/ExpressionTreeValue.h"

#include <memory>

// A node with two owned sides, either of which may be null.
class ExpressionTreeBinaryOperatorValue : public ExpressionTreeValue
{
public:
    ExpressionTreeBinaryOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                      std::unique_ptr<ExpressionTreeValue> right);

    ExpressionTreeValue *left() const { return m_left.get(); }
    ExpressionTreeValue *right() const { return m_right.get(); }

protected:
    // Members go in reverse order: the right side before the left.
    std::unique_ptr<ExpressionTreeValue> m_left;
    std::unique_ptr<ExpressionTreeValue> m_right;
};
