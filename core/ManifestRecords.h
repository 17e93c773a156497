#pragma once

#include <QList>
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

// A header record: twelve 32-bit words, four bytes and four further words
// (the layout of ImagingManifestFileset, signed), then as many 32-bit values
// as word 10 says. Word 1 is the record's length from its start, the last
// further word the length of its variable tail.
struct HeaderRecord
{
    static constexpr int kWordCount = 12;
    static constexpr int kCountWord = 10;
    static constexpr int kLengthWord = 1;
    std::array<qint32, kWordCount> words{};
    std::array<quint8, 4> bytes{};
    std::array<qint32, 4> moreWords{};
    QList<qint32> values;
    qint64 start = 0; // device position before the first read
};

// The same fields with two lists of word 10's length (32-bit, then 64-bit
// values) and, when the record holds more than its tail after them, three
// more words, the last of which is the length of a second tail before the
// first.
struct ExtendedHeaderRecord : HeaderRecord
{
    QList<qint64> wideValues;
    bool hasExtraWords = false;
    std::array<qint32, 3> extraWords{};
};

// Read one record and leave the device at start + word 1 - the tail length
// (for the extended record also minus the second tail's length, 0 without
// the extra words). False, with the device where the reading stopped, for a
// stream without a seekable device, a short stream, a negative count or one
// larger than the bytes left, and a final position outside the device.
bool readHeaderRecord(QDataStream &stream, HeaderRecord &record);
bool readExtendedHeaderRecord(QDataStream &stream, ExtendedHeaderRecord &record);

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
