#include "core/ManifestRecords.h"

#include <QDataStream>
#include <QIODevice>

namespace VT {

namespace {

template<size_t N>
void readWords(QDataStream &stream, std::array<quint32, N> &words, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        quint32 word = 0;
        stream >> word;
        words[i] = word;
    }
}

void seekFrom(QDataStream &stream, qint64 start, qint64 offset)
{
    if (QIODevice *device = stream.device())
        device->seek(start + offset);
}

} // namespace

void readImagingManifestHeader(QDataStream &stream, ImagingManifestHeader &record)
{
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
    seekFrom(stream, start, qint64(record.words[1]) - qint64(record.words[15]));
}

void readManifestItemRecord(QDataStream &stream, ManifestItemRecord &record)
{
    const qint64 start = stream.device() ? stream.device()->pos() : 0;
    readWords(stream, record.words, 0, ManifestItemRecord::kWordCount);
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
