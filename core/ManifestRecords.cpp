/*
 * Reads fixed-layout binary records from a QDataStream, then moves the device to the place the
 * record's own length words give. The two header-record readers share readHeaderFields(), check
 * counts and positions and report failure; the imaging and item readers return nothing and leave
 * the stream's status to the caller. Targets are counted from the record's start, taken before the
 * first read, so fields not known here are skipped. The byte order is the one the caller set on
 * the stream.
 */
#include "core/ManifestRecords.h"

#include <QDataStream>
#include <QIODevice>

namespace VT {

namespace {

// Fills the half-open range from..to, which lets a record with bytes between its words be read in
// two calls.
template<size_t N>
void readWords(QDataStream &stream, std::array<quint32, N> &words, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        quint32 word = 0;
        stream >> word;
        words[i] = word;
    }
}

// Moves the device under the stream. QDataStream reads nothing ahead, so its next read starts
// there; its status is left unchanged.
void seekFrom(QDataStream &stream, qint64 start, qint64 offset)
{
    if (QIODevice *device = stream.device())
        device->seek(start + offset);
}

// Bytes left in the device after its position.
qint64 bytesLeft(const QIODevice &device)
{
    return device.size() - device.pos();
}

// The fixed part and the 32-bit list of a header record; the count is
// checked against the bytes left, at bytesPerEntry each, before anything is
// allocated for it.
bool readHeaderFields(QDataStream &stream, HeaderRecord &record, qint64 bytesPerEntry)
{
    QIODevice *device = stream.device();
    // A sequential device has no usable size or position, and the checks below need both.
    if (!device || device->isSequential())
        return false;
    record.start = device->pos();
    for (qint32 &word : record.words)
        stream >> word;
    for (quint8 &byte : record.bytes)
        stream >> byte;
    for (qint32 &word : record.moreWords)
        stream >> word;
    // Cleared before the status test, so a reused record does not keep old values when the fixed
    // part is cut short.
    record.values.clear();
    if (stream.status() != QDataStream::Ok)
        return false;
    const qint32 count = record.words[HeaderRecord::kCountWord];
    // The product is 64-bit and cannot overflow. A count of 3 needs 12 bytes at 4 per entry and 36
    // at 12 per entry.
    if (count < 0 || qint64(count) * bytesPerEntry > bytesLeft(*device))
        return false;
    record.values.resize(count);
    for (qint32 &value : record.values)
        stream >> value;
    return stream.status() == QDataStream::Ok;
}

bool seekWithin(QIODevice &device, qint64 position)
{
    // A position equal to the size is allowed, since a record may end exactly at the end of the
    // data.
    if (position < 0 || position > device.size())
        return false;
    return device.seek(position);
}

} // namespace

bool readHeaderRecord(QDataStream &stream, HeaderRecord &record)
{
    if (!readHeaderFields(stream, record, sizeof(qint32)))
        return false;
    // The fixed part takes 68 bytes. With start 100, 3 values, length 90 and tail 10, reading
    // stops at 180 and the target is 100 + 90 - 10 = 180 too.
    return seekWithin(*stream.device(),
                      record.start + record.words[HeaderRecord::kLengthWord] - qint64(record.moreWords[3]));
}

bool readExtendedHeaderRecord(QDataStream &stream, ExtendedHeaderRecord &record)
{
    // readHeaderFields() resets only the shared fields, so the extended ones are reset here for a
    // reused record.
    record.wideValues.clear();
    record.hasExtraWords = false;
    record.extraWords = {};
    // Twelve bytes per entry cover both lists at once, so the 64-bit list needs no check of its
    // own before it is sized.
    if (!readHeaderFields(stream, record, sizeof(qint32) + sizeof(qint64)))
        return false;
    record.wideValues.resize(record.values.size());
    for (qint64 &value : record.wideValues)
        stream >> value;
    if (stream.status() != QDataStream::Ok)
        return false;
    QIODevice &device = *stream.device();
    const qint64 end = record.start + record.words[HeaderRecord::kLengthWord];
    const qint64 tail = record.moreWords[3];
    // More bytes than the tail mean the extra words are there. From start 0 with 2 entries the
    // lists end at 92. Length 102 with tail 10 leaves exactly the tail, so none are read; length
    // 120 leaves 28, so they are read up to 104.
    if (end - device.pos() > tail) {
        for (qint32 &word : record.extraWords)
            stream >> word;
        if (stream.status() != QDataStream::Ok)
            return false;
        record.hasExtraWords = true;
    }
    // Without extra words the last one is still 0, so one formula serves both cases. In the
    // example with length 120 and a second tail of 6 it gives 120 - 10 - 6 = 104.
    return seekWithin(device, end - tail - record.extraWords[2]);
}

void readImagingManifestHeader(QDataStream &stream, ImagingManifestHeader &record)
{
    // Without a device the start is a mere placeholder, as seekFrom() then does nothing.
    const qint64 start = stream.device() ? stream.device()->pos() : 0;
    readWords(stream, record.words, 0, ImagingManifestHeader::kWordCount);
    seekFrom(stream, start, qint64(record.words[7]));
}

void readImagingManifestFileset(QDataStream &stream, ImagingManifestFileset &record)
{
    const qint64 start = stream.device() ? stream.device()->pos() : 0;
    readWords(stream, record.words, 0, 12);
    for (quint8 &byte : record.bytes) {
        byte = 0;
        stream >> byte;
    }
    readWords(stream, record.words, 12, ImagingManifestFileset::kWordCount);
    // Both words are widened before subtracting, so a tail longer than the record gives a negative
    // offset instead of wrapping around in 32 bits.
    seekFrom(stream, start, qint64(record.words[1]) - qint64(record.words[15]));
}

void readManifestItemRecord(QDataStream &stream, ManifestItemRecord &record)
{
    const qint64 start = stream.device() ? stream.device()->pos() : 0;
    readWords(stream, record.words, 0, ManifestItemRecord::kWordCount);
    // The ten words take 40 bytes. With start 200, length 64 and tail 24 the device ends at 240,
    // right behind them.
    seekFrom(stream, start, qint64(record.words[1]) - qint64(record.words[9]));
}

void readManifestWordPair(QDataStream &stream, ManifestWordPair &record)
{
    record = {};
    stream >> record.first >> record.second;
}

void readManifestWordAndByte(QDataStream &stream, ManifestWordAndByte &record)
{
    record = {};
    stream >> record.word >> record.byte;
}

} // namespace VT
