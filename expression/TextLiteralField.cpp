/*
 * Offers six operators for text, leaving out In, NotIn and the two or-equal orderings, and gives
 * String as the data type.
 */
#include "expression/TextLiteralField.h"

QList<ExpressionOperator::Type> TextLiteralField::allowedOperators() const
{
    return {ExpressionOperator::Equal,    ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
            ExpressionOperator::EndsWith, ExpressionOperator::LessThan, ExpressionOperator::GreaterThan};
}

ExpressionDataType TextLiteralField::dataType() const
{
    return ExpressionDataType(ExpressionDataType::String);
}
