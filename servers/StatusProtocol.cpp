/*
 * Converts the request and reply headers to and from their wire form. Reading first waits for a
 * whole header if the device is a socket, then takes the fields in a fixed order, and writing uses
 * the same order. A change to one direction must be made in the other and in kSize.
 */
#include "servers/StatusProtocol.h"

#include <QAbstractSocket>
#include <QDataStream>

namespace VT {

namespace {

constexpr int kHeaderWaitStepMs = 1000;

// Returning does not promise that the bytes are there, since the socket may have closed; the
// stream's status shows that after the read.
void waitForBytes(QDataStream &stream, qint64 size)
{
    QIODevice *device = stream.device();
    auto *socket = qobject_cast<QAbstractSocket *>(device);
    if (!socket)
        return;
    while (socket->bytesAvailable() < size && socket->isOpen() && socket->state() == QAbstractSocket::ConnectedState)
        socket->waitForReadyRead(kHeaderWaitStepMs);
}

// The three bytes after the platform are skipped without being checked.
quint32 readPlatformByte(QDataStream &stream)
{
    quint8 platform = 0;
    stream >> platform;
    stream.skipRawData(3);
    return platform;
}

// Only the low 8 bits are sent: 0x0141 goes out as 0x41.
void writePlatformByte(QDataStream &stream, quint32 platform)
{
    stream << quint8(platform) << quint8(0) << quint8(0) << quint8(0);
}

} // namespace

void StatusRequestHeader::fromStream(QDataStream &stream, StatusRequestHeader &header)
{
    // Eight 4-byte fields, counting the padded platform, and five tail words: 13 × 4 = 52 bytes.
    waitForBytes(stream, kSize);
    stream >> header.magic >> header.code >> header.reserved;
    header.platform = readPlatformByte(stream);
    stream >> header.payloadLength >> header.argument >> header.echo >> header.format;
    for (quint32 &word : header.reservedTail)
        stream >> word;
}

void StatusRequestHeader::toStream(QDataStream &stream) const
{
    stream << magic << code << reserved;
    writePlatformByte(stream, platform);
    stream << payloadLength << argument << echo << format;
    for (quint32 word : reservedTail)
        stream << word;
}

void StatusReplyHeader::fromStream(QDataStream &stream, StatusReplyHeader &header)
{
    // One field more than a request: 14 × 4 = 56 bytes.
    waitForBytes(stream, kSize);
    stream >> header.magic >> header.code >> header.reserved1 >> header.reserved2;
    header.platform = readPlatformByte(stream);
    stream >> header.payloadLength >> header.reserved3 >> header.echo >> header.format;
    for (quint32 &word : header.reservedTail)
        stream >> word;
}

void StatusReplyHeader::toStream(QDataStream &stream) const
{
    stream << magic << code << reserved1 << reserved2;
    writePlatformByte(stream, platform);
    stream << payloadLength << reserved3 << echo << format;
    for (quint32 word : reservedTail)
        stream << word;
}

} // namespace VT
