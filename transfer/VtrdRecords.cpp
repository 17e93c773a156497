/*
 * Reads, converts and renumbers records that are plain arrays of 32-bit words. One set of
 * templates serves both record sizes, and the public overloads only choose the size. Renumbering
 * compares words as host numbers, so conversion to host order has to come before it.
 */
#include "transfer/VtrdRecords.h"

#include "transfer/RequestCodes.h"

#include <QDataStream>
#include <QtEndian>

namespace VT {

namespace {

constexpr qint32 kVtrdTag = requestCode("VTrD");
constexpr qint32 kCurrentTag = requestCode("VTrN");
// Byte offsets turned into word indexes: 20 / 4 is word 5 and 16 / 4 is word 4.
constexpr int kTagWord = 20 / 4;
constexpr int kNumberWord = 16 / 4;

template<int N>
bool readWords(QDataStream &stream, VtrdRecord<N> &record)
{
    for (qint32 &word : record.words)
        stream >> word;
    // A stream keeps its first error, so one check after the loop covers all the words.
    return stream.status() == QDataStream::Ok;
}

// Only the 40-byte form keeps its tag word as it travels.
template<int N>
constexpr bool keepsTagWord()
{
    return N == VtrdRecord40::kWordCount;
}

template<int N>
void swapWords(VtrdRecord<N> &record)
{
    for (int i = 0; i < N; ++i) {
        if (keepsTagWord<N>() && i == kTagWord)
            continue;
        record.words[i] = qbswap(record.words[i]);
    }
}

template<int N>
void toHost(VtrdRecord<N> &record)
{
    // The tag also shows the byte order: if it already reads right, swapping would undo an earlier
    // conversion.
    if (record.words[0] == kVtrdTag)
        return;
    if (qFromBigEndian(record.words[0]) != kVtrdTag)
        return;
    swapWords(record);
}

template<int N>
void toNetwork(VtrdRecord<N> &record)
{
    for (int i = 0; i < N; ++i) {
        if (keepsTagWord<N>() && i == kTagWord)
            continue;
        // No check of word 0 guards this, so on a little-endian host a second call swaps the words
        // back.
        record.words[i] = qToBigEndian(record.words[i]);
    }
}

template<int N>
void renumber(VtrdRecord<N> &record)
{
    // The tag word is compared as the letters it carries on the wire: in
    // the 40-byte form it was never converted.
    const qint32 tag = keepsTagWord<N>() ? qFromBigEndian(record.words[kTagWord]) : record.words[kTagWord];
    if (tag == kCurrentTag)
        return;
    qint32 &number = record.words[kNumberWord];
    // Each value is mapped once per call, and no result is itself a case: 44 becomes 7, and a
    // second call leaves the 7 alone.
    switch (number) {
    case 11:
        number = 1;
        break;
    case 22:
        number = 4;
        break;
    case 33:
        number = 3;
        break;
    case 44:
        number = 7;
        break;
    case 55:
        number = 2;
        break;
    default:
        break;
    }
}

} // namespace

bool readVtrdRecord(QDataStream &stream, VtrdRecord40 &record)
{
    return readWords(stream, record);
}
bool readVtrdRecord(QDataStream &stream, VtrdRecord32 &record)
{
    return readWords(stream, record);
}
void vtrdToHostOrder(VtrdRecord40 &record)
{
    toHost(record);
}
void vtrdToHostOrder(VtrdRecord32 &record)
{
    toHost(record);
}
void vtrdToNetworkOrder(VtrdRecord40 &record)
{
    toNetwork(record);
}
void vtrdToNetworkOrder(VtrdRecord32 &record)
{
    toNetwork(record);
}
void renumberVtrdRecord(VtrdRecord40 &record)
{
    renumber(record);
}
void renumberVtrdRecord(VtrdRecord32 &record)
{
    renumber(record);
}

} // namespace VT
