#pragma once

#include "expression/ExpressionOperator.h"

// The comparison operators of the smart-group vocabulary. Their comparisons
// belong to the evaluation code; here they are the classes the registry
// creates by number and key.
class OperatorInOperator : public ExpressionOperator
{ };
class OperatorEqualOperator : public ExpressionOperator
{ };
class OperatorContainsOperator : public ExpressionOperator
{ };
class OperatorBeginsWithOperator : public ExpressionOperator
{ };
class OperatorEndsWithOperator : public ExpressionOperator
{ };
class OperatorLessThanOperator : public ExpressionOperator
{ };
class OperatorGreaterThanOperator : public ExpressionOperator
{ };
class OperatorLessThanOrEqualOperator : public ExpressionOperator
{ };
class OperatorGreaterThanOrEqualOperator : public ExpressionOperator
{ };
class OperatorNotInOperator : public ExpressionOperator
{ };
