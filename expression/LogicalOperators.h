#pragma once

#include "expression/LogicalOperator.h"

// The two logical operators of the smart-group vocabulary.
class OperatorOrOperator : public LogicalOperator
{ };
class OperatorAndOperator : public LogicalOperator
{ };
