#pragma once

class VTICustomFieldDefinition;

namespace VT {

// Whether a custom field holds anything but a flag: its definition's
// "data_type" named as an inventory value type (fieldTypeFromName) is not
// "bool". A missing or unknown type counts as not a flag.
bool isNonBooleanCustomField(const VTICustomFieldDefinition &definition);

} // namespace VT
