#include "core/FilesetContainerHeaderCheck.h"

namespace VT {

FilesetContainerHeaderCheck::FilesetContainerHeaderCheck(quint32 expectedRevisionId, const QString &containerPath)
    : expectedRevisionId(expectedRevisionId)
    , containerPath(containerPath)
{
    header.fill(0);
    header[kRevisionIdWord] = 0xffffffffu;
    header[kVersionWord] = 0xffffffffu;
    header[kFilesetIdWord] = 0xffffffffu;
}

} // namespace VT
