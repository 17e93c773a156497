#pragma once

#include <QString>
#include <QtGlobal>

// One file fork a single-fork download asks for: a fileset container, a
// manifest or any fork named by file number, version and fork letter.
struct FileDownloadRequest
{
    quint64 fileNumber = 0; // travels as a low and a high 32-bit half
    qint32 version = 0;
    char extension = 0; // the fork letter
    qint32 crc = 0;     // the CRC-32 the caller already holds, 0 for none
    QString targetFilePath;
    qint32 option = 0; // travels unchanged in the header's param3

    FileDownloadRequest() = default;
    FileDownloadRequest(quint64 number, qint32 forkVersion, char fork)
        : fileNumber(number)
        , version(forkVersion)
        , extension(fork)
    { }

    quint32 lowHalf() const { return quint32(fileNumber & 0xffffffffu); }
    quint32 highHalf() const { return quint32(fileNumber >> 32); }

    // "FileDownloadRequest{fileNumber=%1, version=%2, extension=%3, crc=%4}".
    QString toString() const;
};
