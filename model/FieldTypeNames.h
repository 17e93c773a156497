#pragma once

#include <QString>

// The inventory value type names ("string", "int", ... "jsonlist") and their
// codes 0 to 11; the code 12 stands for every other name.

// The code of the first entry equal to name; a name outside the list and the
// empty name give 12. Never fails.
int fieldTypeFromName(const QString &name);

// A copy of the entry at index (the empty text at 12). Throws
// std::out_of_range for an index outside 0 to 12.
QString dataTypeName(int index);
