/*
 * Stores the expected revision and path, leaving the header in its unread state.
 */
#include "core/FilesetContainerHeaderCheck.h"

namespace VT {

FilesetContainerHeaderCheck::FilesetContainerHeaderCheck(quint32 expectedRevisionId, const QString &containerPath)
    : expectedRevisionId(expectedRevisionId)
    , containerPath(containerPath)
{ }

} // namespace VT
