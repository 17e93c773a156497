/*
 * Moves protobuf messages, in binary or JSON form, over Qt devices as a length followed by a
 * payload. Reading starts in waitForLengthPrefixedMessage, which takes the prefix off only once
 * the whole payload is buffered, and goes on to a binary or a JSON parse; the in-memory parsers
 * wrap their bytes in a QBuffer to share parseMessageFromDevice. The delimited and JSON writers
 * end in writeByteArrayImpl, while writeMessageToStream frames through its caller's stream.
 * Message sizes are checked before serializeMessage, whose empty result cannot tell an oversized
 * message from an empty one.
 */
#include "core/ProtobufFraming.h"

#include "core/Log.h"
#include "core/VTSocketInputStream.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <QBuffer>
#include <QDataStream>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace VT {

namespace {

// Must stay the size of the quint32 that the writers stream ahead of the payload.
constexpr int kPrefixBytes = 4;

// Whether the device holds count bytes; with wait, first blocks until it does
// or a wait of msecs passes without new bytes.
bool holdsBytes(QIODevice *device, qint64 count, bool wait, int msecs)
{
    while (wait && device->bytesAvailable() < count) {
        if (!device->waitForReadyRead(msecs))
            break;
    }
    return device->bytesAvailable() >= count;
}

} // namespace

// Can be called again after FrameIncomplete: the prefix is only peeked at, so the next call starts
// from the same bytes. *length is set as soon as the prefix is there, even when the result is then
// FrameIncomplete or FrameRejected.
int waitForLengthPrefixedMessage(QIODevice *device, bool wait, int msecs, quint32 *length, quint32 maxLength)
{
    if (!device)
        return FrameIncomplete;
    if (!holdsBytes(device, kPrefixBytes, wait, msecs))
        return FrameIncomplete;

    const QByteArray prefix = device->peek(kPrefixBytes);
    if (prefix.size() < kPrefixBytes)
        return FrameIncomplete;
    const quint32 n = qFromBigEndian<quint32>(prefix.constData());
    if (length)
        *length = n;
    // Tested before waiting for the payload, so an excessive length is refused without buffering
    // what it announces. The smaller limit wins: a caller passing a larger maxLength still gets
    // kMaxFramePayloadBytes.
    if (n > std::min(maxLength, kMaxFramePayloadBytes))
        return FrameRejected;

    // The prefix is still in the device and counts as available: 00 00 01 00 announces 256 bytes,
    // so 260 must be there.
    const qint64 frameBytes = qint64(n) + kPrefixBytes;
    if (!holdsBytes(device, frameBytes, wait, msecs))
        return FrameIncomplete;
    device->skip(kPrefixBytes);
    return FrameRead;
}

int readLengthPrefixedMessage(QIODevice *device, google::protobuf::Message &message, bool wait, int msecs,
                              quint32 maxLength)
{
    quint32 n = 0;
    const int status = waitForLengthPrefixedMessage(device, wait, msecs, &n, maxLength);
    if (status != FrameRead)
        return status;
    // Both positions are taken after the prefix has gone, so they measure the payload alone. The
    // cast of n to int below cannot overflow, as the length was limited to 1 GiB.
    const qint64 before = device->pos();
    const qint64 availableBefore = device->bytesAvailable();
    if (parseMessageFromDevice(message, device, int(n)))
        return FrameRead;
    // A parse that stopped early leaves the rest of the payload behind;
    // drop it so that the next read starts at the next frame.
    const qint64 consumed =
        device->isSequential() ? availableBefore - device->bytesAvailable() : device->pos() - before;
    // A sequential device such as a socket has no meaningful pos(), hence the two ways of
    // measuring. With n = 100 and 40 bytes taken by the parser, 60 are skipped.
    if (consumed < qint64(n))
        device->skip(qint64(n) - consumed);
    return FrameRejected;
}

int readLengthPrefixedJsonMessage(QIODevice *device, google::protobuf::Message &message, bool wait, int msecs,
                                  quint32 maxLength)
{
    quint32 n = 0;
    const int status = waitForLengthPrefixedMessage(device, wait, msecs, &n, maxLength);
    if (status != FrameRead)
        return status;
    // The payload leaves the device before it is parsed, so bad JSON needs no skipping afterwards:
    // the next read is already at the next frame.
    const QByteArray payload = device->read(qint64(n));
    if (payload.size() != qsizetype(n))
        return FrameRejected;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    // The StringPiece only points into payload, which has to live until the conversion returns.
    const auto result = google::protobuf::util::JsonStringToMessage(
        google::protobuf::StringPiece(payload.constData(), size_t(payload.size())), &message, options);
    return result.ok() ? FrameRead : FrameRejected;
}

// The message is cleared before parsing, so a failed parse loses its old content and may leave
// some fields filled in; use it only after true. A size of 0 is valid and succeeds for a message
// without required fields.
bool parseMessageFromDevice(google::protobuf::Message &message, QIODevice *device, int size)
{
    if (!device || size < 0)
        return false;
    VTSocketInputStream input(device, size);
    // Bounded by the payload's size, the parser knows how many bytes can
    // follow: a small input that announces a huge string or field is refused
    // instead of having room reserved for what it announces (an unbounded
    // stream lets the library reserve up to 50 MB per field). The parse ends
    // only at that bound. Checked here: every required field present (tested
    // by us rather than the library, which would print each missing field to
    // standard error).
    message.Clear();
    const bool ok = message.ParsePartialFromBoundedZeroCopyStream(&input, size) && message.IsInitialized();
    // Every byte must have been there: a short device is a failure, not a
    // shorter message.
    return ok && input.ByteCount() == size;
}

bool parseMessageFromByteArray(google::protobuf::Message &message, const QByteArray &bytes)
{
    // QBuffer wants a pointer to a non-const array. The copy shares its bytes with the argument,
    // so nothing is duplicated for reading.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    if (bytes.size() > INT_MAX)
        return false;
    return parseMessageFromDevice(message, &buffer, int(bytes.size()));
}

bool parseMessageFromRawData(google::protobuf::Message &message, const char *data, int size)
{
    // A null pointer is accepted with size 0, which stands for an empty payload.
    if (size < 0 || (!data && size > 0))
        return false;
    // No copy is made: data must stay valid during the call, and nothing refers to it after the
    // return.
    QByteArray wrapped = QByteArray::fromRawData(data, size);
    QBuffer buffer(&wrapped);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return parseMessageFromDevice(message, &buffer, size);
}

bool parseMessageFromStdString(google::protobuf::Message &message, const std::string &bytes)
{
    if (bytes.size() > size_t(INT_MAX))
        return false;
    return parseMessageFromRawData(message, bytes.data(), int(bytes.size()));
}

// The result is also empty for a message above INT_MAX bytes, so callers that must tell the two
// cases apart check ByteSizeLong first.
QByteArray serializeMessage(const google::protobuf::Message &message)
{
    const size_t size = message.ByteSizeLong();
    if (size == 0 || size > size_t(INT_MAX))
        return QByteArray();
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    // Relies on the sizes that ByteSizeLong cached above; the message must not change in between.
    // Exactly size bytes are filled in, which is why the array may start uninitialised.
    message.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t *>(bytes.data()));
    return bytes;
}

// An empty payload still makes a frame, of four zero bytes. After false from a failed write, part
// of the frame may already be in the device, so the reader at the other end may no longer find the
// frame boundaries.
bool writeByteArrayImpl(const QByteArray &payload, QIODevice *device, int msecs, bool wait, bool quiet)
{
    static const QString kFunction = QStringLiteral("writeByteArrayImpl");
    if (!device || !device->isOpen())
        return false;
    if (payload.size() > qsizetype(kMaxFramePayloadBytes)) {
        // No reader would take it, and its length may not fit the prefix.
        if (!quiet)
            VT_LOG(
                Log::Fatal,
                QStringLiteral("[%1] Payload of %2 bytes is too large for a frame").arg(kFunction).arg(payload.size()));
        return false;
    }

    QDataStream stream(device);
    stream.setByteOrder(QDataStream::BigEndian);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(payload.size());
    // Streaming the QByteArray with << would add a second length of its own, so the bytes go out
    // raw. A payload of 300 bytes is preceded by 00 00 01 2C.
    const int written = stream.writeRawData(payload.constData(), int(payload.size()));
    if (stream.status() != QDataStream::Ok || written != payload.size()) {
        if (!quiet)
            VT_LOG(Log::Fatal,
                   QStringLiteral("[%1] Bytes written: %2 / %3").arg(kFunction).arg(written).arg(payload.size()));
        return false;
    }

    if (wait) {
        // A device that queues nothing reports 0 here and is not waited for: QIODevice's default
        // waitForBytesWritten returns false, which would turn a finished write into a time-out.
        // The count covers everything queued, including earlier frames, and so do the numbers in
        // the log line.
        const qint64 pending = device->bytesToWrite();
        if (pending != 0 && !device->waitForBytesWritten(msecs)) {
            if (!quiet)
                VT_LOG(Log::Fatal,
                       QStringLiteral("[%1] Error while writing GPB message to socket (time out). Bytes written: %2/%3")
                           .arg(kFunction)
                           .arg(pending - device->bytesToWrite())
                           .arg(pending));
            return false;
        }
    }
    return true;
}

bool writeDelimitedMessage(const google::protobuf::Message &message, QIODevice *device, int msecs, bool wait,
                           bool quiet)
{
    if (!message.IsInitialized() || !device || !device->isOpen())
        return false;
    if (message.ByteSizeLong() > kMaxFramePayloadBytes) {
        // Would otherwise go out as an empty frame.
        if (!quiet)
            VT_LOG(Log::Fatal, QStringLiteral("[%1] Message of %2 bytes is too large for a frame")
                                   .arg(QStringLiteral("writeDelimitedMessage"))
                                   .arg(qulonglong(message.ByteSizeLong())));
        return false;
    }
    return writeByteArrayImpl(serializeMessage(message), device, msecs, wait, quiet);
}

// True means that the device took the bytes, not that they have left; the caller's event loop has
// to send what is still queued.
bool writeDelimitedMessageNoWait(const google::protobuf::Message &message, QIODevice *device)
{
    return writeDelimitedMessage(message, device, 0, false, false);
}

bool writeDelimitedMessageAndWait(const google::protobuf::Message &message, QIODevice *device, int msecs, bool quiet)
{
    return writeDelimitedMessage(message, device, msecs, true, quiet);
}

bool writeMessageToDevice(const google::protobuf::Message &message, QIODevice *device)
{
    return device && writeDelimitedMessageAndWait(message, device, kDeviceMessageTimeoutMs, false);
}

// Incomplete and rejected frames both give false. A payload of 1000 bytes is read, while one of
// 1001 is rejected with its prefix left in place, so another call on the same device meets it
// again.
bool readMessageFromDevice(google::protobuf::Message &message, QIODevice *device)
{
    return device && device->isOpen()
           && readLengthPrefixedMessage(device, message, true, kDeviceMessageTimeoutMs, kDeviceMessageMaxBytes)
                  == FrameRead;
}

bool printJsonOfMessage(const google::protobuf::Message &message, std::string &json)
{
    json.clear();
    if (google::protobuf::util::MessageToJsonString(message, &json).ok())
        return true;
    VT_LOG(Log::Fatal,
           QStringLiteral("[%1] Error converting GPB message to JSON").arg(QStringLiteral("writeJsonMessageNoWait")));
    // A conversion that fails midway may have left partial text.
    json.clear();
    return false;
}

std::optional<QByteArray> jsonOfMessage(const google::protobuf::Message &message)
{
    std::string json;
    if (!printJsonOfMessage(message, json))
        return std::nullopt;
    return QByteArray::fromStdString(json);
}

bool writeJsonBytesNoWait(const QByteArray &json, QIODevice *device)
{
    return writeByteArrayImpl(json, device, 0, false, false);
}

// When the conversion fails nothing is written, not even a prefix.
bool writeJsonMessageNoWait(const google::protobuf::Message &message, QIODevice *device)
{
    const std::optional<QByteArray> json = jsonOfMessage(message);
    return json && writeJsonBytesNoWait(*json, device);
}

// The frame can be read by the functions above only when the stream is big-endian, which is
// QDataStream's default. When the second throw happens, the length may already be in the stream.
QDataStream &writeMessageToStream(QDataStream &stream, const google::protobuf::Message &message)
{
    if (message.ByteSizeLong() > kMaxFramePayloadBytes)
        throw std::runtime_error("Write of protobuf msg to stream failed");
    const QByteArray bytes = serializeMessage(message);
    stream << quint32(bytes.size());
    const int written = stream.writeRawData(bytes.constData(), int(bytes.size()));
    if (written != bytes.size()) {
        VT_LOG(Log::Fatal, QStringLiteral("Unable to write protobuf msg to stream: bytesWritten=%1 dataSize=%2")
                               .arg(written)
                               .arg(bytes.size()));
        throw std::runtime_error("Write of protobuf msg to stream failed");
    }
    return stream;
}

// An empty regular file is a success with empty bytes; a directory is refused before opening.
int readFileToByteArray(QByteArray &bytes, const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bytes = file.readAll();
    return 0;
}

int writeByteArrayToFile(const QByteArray &bytes, const QString &path)
{
    if (bytes.isEmpty())
        return -2;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    // The length is given because the overload without it would stop at the zero and write
    // nothing. Ten bytes become eleven in the file, and readFileToByteArray returns the extra zero
    // too.
    if (file.write(bytes) != bytes.size() || file.write("\0", 1) != 1) {
        file.cancelWriting();
        return -3;
    }
    // QSaveFile writes to a temporary file and replaces the target only here, so a failed commit
    // also leaves the old content.
    return file.commit() ? 0 : -3;
}

} // namespace VT
