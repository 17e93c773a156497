#pragma once

#include <QtGlobal>

#include <array>

class QDataStream;
struct TornelRequest;

namespace VT {

// The 56-byte fixed reply: fourteen big-endian int32 words, moved as raw
// bytes and converted word by word.
struct ServerReply
{
    static constexpr int kWordCount = 14;
    static constexpr int kSize = kWordCount * 4;
    // In the reply to a fileset status: the server's model number and the
    // client's standing (0 allowed, 2 archived, anything else locked).
    static constexpr int kModelNumberWord = 5;
    static constexpr int kStandingWord = 6;
    // In the reply to the identities: the number of payload bytes (the
    // smart-filter matches) that follow the 56 bytes.
    static constexpr int kPayloadLengthWord = 3;

    std::array<qint32, kWordCount> words{};

    qint32 magic() const { return words[0]; }
    qint32 requestType() const { return words[1]; }

    void clear() { words.fill(0); }
    // Network to host order and back: the same conversion.
    void swapByteOrder();

    // The magic and the request's code, every other word 0.
    static ServerReply forRequest(const TornelRequest &request);
};

// Read 56 raw bytes and convert them to host order, or write a copy in
// network order. Both throw std::runtime_error when the bytes do not move.
void readServerReply(QDataStream &stream, ServerReply &reply);
void writeServerReply(QDataStream &stream, const ServerReply &reply);

} // namespace VT
