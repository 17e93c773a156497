/*
 * Takes over both sides by move, leaving the caller's pointers null once the node is built.
 */
#include "expression/ExpressionTreeBinaryOperatorValue.h"

#include <utility>

ExpressionTreeBinaryOperatorValue::ExpressionTreeBinaryOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                                                     std::unique_ptr<ExpressionTreeValue> right)
    : m_left(std::move(left))
    , m_right(std::move(right))
{ }
