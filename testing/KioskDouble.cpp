/*
 * Exchanges length-prefixed JSON messages with a local server over one socket, without needing an
 * event loop: the waitFor calls move the data. All sending ends in sendRaw(), with frame()
 * building the bytes, and receive() undoes that framing. connectTo() has to succeed first.
 */
#include "testing/KioskDouble.h"

#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <google/protobuf/util/json_util.h>

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QtEndian>

namespace vttest {

bool KioskDouble::connectTo(quint16 port, int timeoutMs)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return m_socket.waitForConnected(timeoutMs);
}

QByteArray KioskDouble::frame(const QByteArray &payload)
{
    char prefix[4];
    // The length covers the payload only, not these four bytes: "{}" is sent as 00 00 00 02 7B 7D.
    qToBigEndian<quint32>(quint32(payload.size()), prefix);
    return QByteArray(prefix, 4) + payload;
}

QByteArray KioskDouble::frame(const gpb_kiosk::MsgWrapper &message)
{
    std::string json;
    google::protobuf::util::JsonPrintOptions options;
    (void)google::protobuf::util::MessageToJsonString(message, &json, options);
    return frame(QByteArray::fromStdString(json));
}

bool KioskDouble::sendRaw(const QByteArray &bytes)
{
    if (m_socket.write(bytes) != bytes.size())
        return false;
    // write() only queues the bytes; they leave during these waits. The limit applies to each
    // wait, not to the whole transfer.
    while (m_socket.bytesToWrite() > 0)
        if (!m_socket.waitForBytesWritten(20000))
            return false;
    return true;
}

bool KioskDouble::sendFrame(const QByteArray &payload)
{
    return sendRaw(frame(payload));
}

bool KioskDouble::send(const gpb_kiosk::MsgWrapper &message)
{
    return sendRaw(frame(message));
}

std::optional<gpb_kiosk::MsgWrapper> KioskDouble::receive(int timeoutMs)
{
    // One deadline covers prefix and payload together, so a frame trickling in cannot stretch the
    // timeout.
    const QDeadlineTimer deadline(timeoutMs);
    auto fill = [&](qint64 wanted) {
        // Buffered bytes are checked first, so a frame that arrived whole is still returned after
        // the server has closed.
        while (m_socket.bytesAvailable() < wanted)
            if (deadline.hasExpired() || !m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
        return true;
    };
    if (!fill(4))
        return std::nullopt;
    char prefix[4];
    m_socket.read(prefix, 4);
    const quint32 length = qFromBigEndian<quint32>(prefix);
    if (!fill(length))
        return std::nullopt;
    const QByteArray payload = m_socket.read(length);
    gpb_kiosk::MsgWrapper message;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    if (!google::protobuf::util::JsonStringToMessage(payload.toStdString(), &message, options).ok())
        return std::nullopt;
    return message;
}

bool KioskDouble::waitForClose(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Discards what still arrives, as only the state matters. The wait's result is ignored
        // because the loop itself checks for closing and for the deadline.
        m_socket.readAll();
        if (deadline.hasExpired())
            return false;
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return true;
}

} // namespace vttest
