#pragma once

#include "model/FieldTypeNames.h"

#include <QString>

// One comparison operator of a field type: its name in queries, its
// translated label and the type of the right-hand value (13 when the server
// names none). An empty operator has empty texts and operand type 13.
struct VTIFieldOperator
{
    QString key;
    QString label;
    VTIFieldType operandType = VTIFieldTypes::kNoField;
};
