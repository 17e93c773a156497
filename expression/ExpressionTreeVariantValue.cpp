/*
 * Overrides compute with an empty body, so evaluation cannot overwrite the constant.
 */
#include "expression/ExpressionTreeVariantValue.h"

void ExpressionTreeVariantValue::compute(QVariant &) { }
