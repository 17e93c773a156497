/*
 * Formats a dependency by revision and version, leaving out its fileset ID.
 */
#include "QtClient/Catalog/ActionDependency.h"

namespace VT {

QString ActionDependency::text() const
{
    return QStringLiteral("{filesetRevisionID=%1, version=%2}").arg(revisionId).arg(version);
}

} // namespace VT
