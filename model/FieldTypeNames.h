#pragma once

#include <QString>
#include <QVariant>

// The inventory value types: the names the server sends in a field's "type"
// and as the keys of its field-type list ("string", "int", ... "jsonlist"),
// their codes 0 to 11, the code 12 for every other name (a link to the class
// of that name) and 13 for "no field", the type of an empty record.
using VTIFieldType = int;

namespace VTIFieldTypes {
constexpr VTIFieldType kString = 0;
constexpr VTIFieldType kInt = 1;
constexpr VTIFieldType kFloat = 2;
constexpr VTIFieldType kDate = 3;
constexpr VTIFieldType kDateTime = 4;
constexpr VTIFieldType kBool = 5;
constexpr VTIFieldType kIp = 6;
constexpr VTIFieldType kByteSize = 7;
constexpr VTIFieldType kFrequency = 8;
constexpr VTIFieldType kTimespan = 9;
constexpr VTIFieldType kJsonDict = 10;
constexpr VTIFieldType kJsonList = 11;
constexpr VTIFieldType kLink = 12;
constexpr VTIFieldType kNoField = 13;
} // namespace VTIFieldTypes

// The code of the first entry equal to name (exact, case-sensitive); a name
// outside the list and the empty name give 12. Never fails.
VTIFieldType fieldTypeFromName(const QString &name);

// The name of the codes 0 to 11; an empty text for 12 and for any code
// outside 0 to 12.
QString dataTypeName(VTIFieldType code);

// A text from the server's metadata as a value of the type: a signed 64-bit
// integer for int, bytesize, frequency and timespan (0 when not a number), a
// double for float, a QDate (text form) for date, a QDateTime (ISO, trimmed)
// for datetime, an int for bool (0 when it does not fit 32 bits), the text
// itself for every other code.
QVariant fieldValueFromString(VTIFieldType type, const QString &text);

// Converts a stored value in place to its display form: numbers, dates and
// local date-times; LXByteSize, LXHertz and TimespanField for the unit types;
// "2.5000" for float; indented JSON bytes for jsondict; texts joined with ","
// for jsonlist. Codes 0, 5, 6, 12 and 13 leave the value as it is.
void fieldValueForDisplay(QVariant &value, VTIFieldType type);
