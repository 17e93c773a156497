/*
 * Classifies a custom field straight from its stored definition, without needing a CustomField
 * object for it.
 */
#include "inventory/CustomFieldType.h"

#include "model/FieldTypeNames.h"
#include "model/VTICustomFieldDefinition.h"

namespace VT {

bool isNonBooleanCustomField(const VTICustomFieldDefinition &definition)
{
    return fieldTypeFromName(definition.value(QStringLiteral("data_type")).toString()) != VTIFieldTypes::kBool;
}

} // namespace VT
