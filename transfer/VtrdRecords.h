#pragma once

#include <QtGlobal>

#include <array>

class QDataStream;

// Two fixed records of the protocol family that travel as big-endian int32
// words tagged "VTrD" in word 0. Nothing in the daemon sends or receives
// them; they are kept so that such records can still be read and converted.
namespace VT {

template<int WordCount>
struct VtrdRecord
{
    static constexpr int kWordCount = WordCount;
    static constexpr int kSize = WordCount * 4;
    std::array<qint32, WordCount> words{};
};

// Ten words. The word at offset 20 keeps its wire bytes in both directions:
// it holds a four-letter tag, not a number.
using VtrdRecord40 = VtrdRecord<10>;
// Eight words, all converted.
using VtrdRecord32 = VtrdRecord<8>;

// Reads every word in order through the stream (big-endian); returns false
// when the stream ran short.
bool readVtrdRecord(QDataStream &stream, VtrdRecord40 &record);
bool readVtrdRecord(QDataStream &stream, VtrdRecord32 &record);

// To host order: nothing happens when word 0 already reads "VTrD"; otherwise
// the record is converted only if word 0 then reads "VTrD", so a record that
// is neither is left as it came.
void vtrdToHostOrder(VtrdRecord40 &record);
void vtrdToHostOrder(VtrdRecord32 &record);
// To network order, unconditionally.
void vtrdToNetworkOrder(VtrdRecord40 &record);
void vtrdToNetworkOrder(VtrdRecord32 &record);

// A record (in host order) whose word at offset 20 spells "VTrN" on the wire
// is current. Any other has its word at offset 16 renumbered: 11 -> 1,
// 22 -> 4, 33 -> 3, 44 -> 7, 55 -> 2, other values unchanged.
void renumberVtrdRecord(VtrdRecord40 &record);
void renumberVtrdRecord(VtrdRecord32 &record);

} // namespace VT
