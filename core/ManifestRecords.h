#pragma once

#include <QtGlobal>

#include <array>

class QDataStream;

// Fixed-layout records of the binary manifest streams, read from a big-endian
// QDataStream over a seekable device. The readers do not check the stream's
// status: on a short stream the unread words are 0 and the caller checks the
// status afterwards.
namespace VT {

struct ImagingManifestHeader
{
    static constexpr int kWordCount = 14;
    std::array<quint32, kWordCount> words{};
};

// Words 0 to 11, four bytes, then words 12 to 15; word 15 is the length of
// the variable tail that follows the fixed part.
struct ImagingManifestFileset
{
    static constexpr int kWordCount = 16;
    std::array<quint32, kWordCount> words{};
    std::array<quint8, 4> bytes{};
};

// Ten words; word 9 is the length of the variable tail.
struct ManifestItemRecord
{
    static constexpr int kWordCount = 10;
    std::array<quint32, kWordCount> words{};
};

struct ManifestWordPair
{
    quint32 first = 0;
    quint32 second = 0;
};

struct ManifestWordAndByte
{
    quint32 word = 0;
    quint8 byte = 0;
};

// Leaves the device at the record's start + word 7, skipping whatever a newer
// writer appended to the fixed part.
void readImagingManifestHeader(QDataStream &stream, ImagingManifestHeader &record);
// Leave the device at the record's start + word 1 - the tail length, the
// start of the record's variable tail.
void readImagingManifestFileset(QDataStream &stream, ImagingManifestFileset &record);
void readManifestItemRecord(QDataStream &stream, ManifestItemRecord &record);
// No repositioning.
void readManifestWordPair(QDataStream &stream, ManifestWordPair &record);
void readManifestWordAndByte(QDataStream &stream, ManifestWordAndByte &record);

} // namespace VT
