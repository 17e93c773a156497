#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <optional>

class QDataStream;
class QIODevice;

namespace google::protobuf {
class Message;
}

// Length-prefixed protobuf frames: a 4-byte big-endian payload length N and
// N payload bytes (the binary encoding, or the JSON text in UTF-8). Used on
// sockets (binary server connection, kiosk) and in files (manifests).
//
// No state; a device is used by one thread at a time, its owner's.
namespace VT {

// Frame read status.
enum FrameStatus : int {
    FrameIncomplete = 0, // not all of it there yet; nothing consumed
    FrameRead = 1,       // prefix and payload consumed, message parsed
    FrameRejected = 2,   // length above the limit (prefix left in the device)
                         // or payload that does not parse (payload consumed)
};

// Lengths above this are refused whatever limit the caller passes, so that
// a peer cannot make the reader buffer more than this or overflow the
// parser's signed sizes.
constexpr quint32 kMaxFramePayloadBytes = 1u << 30; // 1 GiB

// Limits of the daemon's readers, far above any legitimate message.
constexpr quint32 kKioskRequestMaxFrameBytes = 16u << 20;    // 16 MiB of JSON
constexpr quint32 kServerResponseMaxFrameBytes = 512u << 20; // 512 MiB
constexpr quint32 kManifestFileMaxFrameBytes = 512u << 20;   // 512 MiB

// With wait set, waits (msecs per wait, restarted whenever data arrives)
// until the prefix and then the whole payload are buffered. On FrameRead the
// prefix has been consumed, *length holds N and N payload bytes are
// available. Never waits without wait.
int waitForLengthPrefixedMessage(QIODevice *device, bool wait, int msecs, quint32 *length, quint32 maxLength);

// One frame with a binary payload into message.
int readLengthPrefixedMessage(QIODevice *device, google::protobuf::Message &message, bool wait, int msecs,
                              quint32 maxLength);

// One frame with a JSON payload into message; unknown JSON members are
// ignored.
int readLengthPrefixedJsonMessage(QIODevice *device, google::protobuf::Message &message, bool wait, int msecs,
                                  quint32 maxLength);

// Parses exactly size bytes of the device's buffered data (not waiting for
// more). Fails when the bytes are not a valid encoding or a required field
// is missing.
bool parseMessageFromDevice(google::protobuf::Message &message, QIODevice *device, int size);
bool parseMessageFromByteArray(google::protobuf::Message &message, const QByteArray &bytes);
bool parseMessageFromRawData(google::protobuf::Message &message, const char *data, int size);
bool parseMessageFromStdString(google::protobuf::Message &message, const std::string &bytes);

// The binary encoding; empty for a message of encoded size 0.
QByteArray serializeMessage(const google::protobuf::Message &message);

// Writes one frame. With wait, waits up to msecs until the bytes have left.
// quiet suppresses the log lines of a short write or a time-out.
bool writeByteArrayImpl(const QByteArray &payload, QIODevice *device, int msecs, bool wait, bool quiet);
// False without writing when a required field is missing or the device is
// not open.
bool writeDelimitedMessage(const google::protobuf::Message &message, QIODevice *device, int msecs, bool wait,
                           bool quiet);
bool writeDelimitedMessageNoWait(const google::protobuf::Message &message, QIODevice *device);
bool writeDelimitedMessageAndWait(const google::protobuf::Message &message, QIODevice *device, int msecs, bool quiet);
// One frame of compact protobuf JSON (lowerCamelCase names, enums by name).
bool writeJsonMessageNoWait(const google::protobuf::Message &message, QIODevice *device);
// The same in two steps, for one message written to several devices: the
// JSON (nullopt, logged, when the message does not convert), then its frame.
std::optional<QByteArray> jsonOfMessage(const google::protobuf::Message &message);
// The JSON into json, whose capacity a caller may keep for the next message;
// false (logged, json empty) when the message does not convert.
bool printJsonOfMessage(const google::protobuf::Message &message, std::string &json);
bool writeJsonBytesNoWait(const QByteArray &json, QIODevice *device);

// One binary frame to or from a device that its caller owns: false for a
// null device, one that is not open, a message missing a required field, a
// short or timed-out write, a frame still incomplete when a wait ends, one
// above the limit, and bytes that do not parse; true only when one whole
// message went out or was read and parsed. The plain forms wait up to
// kDeviceMessageTimeoutMs at a time; the reader takes frames of at most
// kDeviceMessageMaxBytes, and the writer logs its short writes and
// time-outs.
constexpr int kDeviceMessageTimeoutMs = 30000;
constexpr quint32 kDeviceMessageMaxBytes = 1000;
bool writeMessageToDevice(const google::protobuf::Message &message, QIODevice *device);
bool readMessageFromDevice(google::protobuf::Message &message, QIODevice *device);

// The same for a socket held by a shared pointer (a socket with its own
// ioTimeoutMs(), such as VT::SslSocket): the writer is quiet, the reader
// waits the socket's own time-out and takes any length up to
// kMaxFramePayloadBytes.
template<typename Socket>
bool writeMessageToDevice(const google::protobuf::Message &message, const std::shared_ptr<Socket> &socket)
{
    return socket && writeDelimitedMessageAndWait(message, socket.get(), kDeviceMessageTimeoutMs, true);
}
template<typename Socket>
bool readMessageFromDevice(google::protobuf::Message &message, const std::shared_ptr<Socket> &socket)
{
    return socket && socket->isOpen()
           && readLengthPrefixedMessage(socket.get(), message, true, socket->ioTimeoutMs(), kMaxFramePayloadBytes)
                  == FrameRead;
}

// The binary frame through a data stream (length in the stream's byte
// order). Throws std::runtime_error on a short write.
QDataStream &writeMessageToStream(QDataStream &stream, const google::protobuf::Message &message);

// 0 with the whole file in bytes when path is a regular file that opens,
// -1 otherwise (bytes unchanged).
int readFileToByteArray(QByteArray &bytes, const QString &path);

// Replaces the file atomically with bytes followed by one zero byte.
// 0 written, -1 the file did not open, -2 bytes empty (nothing opened),
// -3 short write (the previous content stays).
int writeByteArrayToFile(const QByteArray &bytes, const QString &path);

} // namespace VT
