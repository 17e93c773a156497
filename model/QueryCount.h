#pragma once

#include <QtGlobal>

class VTIBaseClass;

namespace VT {

// The object's "query_count" as a 64-bit integer (QVariant::toLongLong); 0
// when the field is absent or holds no number.
qint64 queryCount(const VTIBaseClass &object);

} // namespace VT
