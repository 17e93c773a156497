/*
 * Reads one counter field of a model object as a number.
 */
#include "model/QueryCount.h"

#include "model/VTIBaseClass.h"

namespace VT {

qint64 queryCount(const VTIBaseClass &object)
{
    return object.value(QStringLiteral("query_count")).toLongLong();
}

} // namespace VT
