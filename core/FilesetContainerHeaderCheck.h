#pragma once

#include "core/FilesetContainerHeader.h"

#include <QString>
#include <QtGlobal>

namespace VT {

// What a fileset container's header is read into and checked against: the
// revision the caller expects, the container file's path and the 60-byte
// header, whose revision ID, version and fileset ID start with all bits set.
struct FilesetContainerHeaderCheck
{
    static constexpr int kHeaderWordCount = FilesetContainerHeader::kWordCount;
    static constexpr int kRevisionIdWord = FilesetContainerHeader::kRevisionIdWord;
    static constexpr int kVersionWord = FilesetContainerHeader::kVersionWord;
    static constexpr int kFilesetIdWord = FilesetContainerHeader::kFilesetIdWord;

    FilesetContainerHeaderCheck(quint32 expectedRevisionId, const QString &containerPath);

    quint32 expectedRevisionId = 0;
    QString containerPath;
    FilesetContainerHeader header;
};

} // namespace VT
