#pragma once

#include "expression/ExpressionField.h"

// A field compared with a text the rule stores as it is.
class TextLiteralField : public ExpressionField
{
public:
    // Equality, the text tests and the two strict orderings.
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
};
