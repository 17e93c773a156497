#pragma once

#include <QtGlobal>

#include <array>

class QDataStream;

// The records of the local status protocol. Both are written and read with a
// big-endian QDataStream, field by field; a request is a 52-byte header and
// its payload, a reply or notice a 56-byte header and its payload.
namespace VT {

// A four-character code as one 32-bit number, first letter in the most
// significant byte.
constexpr quint32 statusCode(const char (&text)[5])
{
    return (quint32(quint8(text[0])) << 24) | (quint32(quint8(text[1])) << 16) | (quint32(quint8(text[2])) << 8)
           | quint32(quint8(text[3]));
}

namespace StatusCode {
constexpr quint32 kMagic = statusCode("VaTr");
constexpr quint32 kExecute = statusCode("VtEX");
constexpr quint32 kGetPreferences = statusCode("VtGP");
constexpr quint32 kSetPreferences = statusCode("VtsP");
constexpr quint32 kGetStatus = statusCode("VtMG");
constexpr quint32 kLogTail = statusCode("VtLo");
constexpr quint32 kScriptLogTail = statusCode("ScLo");
constexpr quint32 kClientId = statusCode("CLID");
constexpr quint32 kVerifyArgument = statusCode("VERI");
} // namespace StatusCode

// The largest request payload accepted, in bytes.
constexpr quint32 kMaxStatusRequestPayload = 1048576;
// Format word of map-shaped replies: JSON; any other value asks for miniXML.
constexpr quint32 kStatusFormatJson = 1;

struct StatusRequestHeader
{
    static constexpr int kSize = 52; // bytes on the wire

    quint32 magic = StatusCode::kMagic;
    quint32 code = 0;
    quint32 reserved = 0;
    quint32 platform = 0; // one byte on the wire, three zero bytes after it
    quint32 payloadLength = 0;
    quint32 argument = 0;
    quint32 echo = 0;
    quint32 format = 0;
    std::array<quint32, 5> reservedTail{};

    // Reads one header. On a socket it first waits, in steps of 1000 ms,
    // while fewer than kSize bytes are there and the socket stays connected;
    // on any other device it reads what is there (check the stream's status).
    static void fromStream(QDataStream &stream, StatusRequestHeader &header);
    void toStream(QDataStream &stream) const;
};

struct StatusReplyHeader
{
    static constexpr int kSize = 56; // bytes on the wire

    quint32 magic = StatusCode::kMagic;
    quint32 code = 0;
    quint32 reserved1 = 0;
    quint32 reserved2 = 0;
    quint32 platform = 0; // one byte on the wire, three zero bytes after it
    quint32 payloadLength = 0;
    quint32 reserved3 = 0;
    quint32 echo = 0;
    quint32 format = 0;
    std::array<quint32, 5> reservedTail{};

    // Waits like StatusRequestHeader::fromStream, for kSize bytes.
    static void fromStream(QDataStream &stream, StatusReplyHeader &header);
    void toStream(QDataStream &stream) const;
};

} // namespace VT
