#pragma once

#include <QString>
#include <QtGlobal>

#include <array>

namespace VT {

// What a fileset container's header is read into and checked against: the
// revision the caller expects, the container file's path and the 60-byte
// header (fifteen 32-bit words). A new record's header is zero except the
// revision ID, version and fileset ID words, which have all bits set so that
// an unread header never matches a real revision.
struct FilesetContainerHeaderCheck
{
    static constexpr int kHeaderWordCount = 15;
    static constexpr int kRevisionIdWord = 3;
    static constexpr int kVersionWord = 4;
    static constexpr int kFilesetIdWord = 12;

    FilesetContainerHeaderCheck(quint32 expectedRevisionId, const QString &containerPath);

    quint32 expectedRevisionId = 0;
    QString containerPath;
    std::array<quint32, kHeaderWordCount> header{};
};

} // namespace VT
