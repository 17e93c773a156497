#pragma once

#include <QByteArray>
#include <QTcpSocket>

#include <optional>

namespace gpb_kiosk {
class MsgWrapper;
}

namespace vttest {

// Stands in for the desktop kiosk application: a TCP client of the kiosk
// port that writes and reads frames of a 4-byte big-endian length and that
// many bytes of protobuf JSON (one gpb_kiosk::MsgWrapper each). Blocking;
// for a test thread while the kiosk server runs on its own thread.
class KioskDouble
{
public:
    bool connectTo(quint16 port, int timeoutMs = 20000);

    // One frame with the message in protobuf JSON.
    bool send(const gpb_kiosk::MsgWrapper &message);
    // A frame of arbitrary payload bytes.
    bool sendFrame(const QByteArray &payload);
    // Bytes as they are, for split and joined frames.
    bool sendRaw(const QByteArray &bytes);
    static QByteArray frame(const QByteArray &payload);
    static QByteArray frame(const gpb_kiosk::MsgWrapper &message);

    // The next frame, parsed; empty when none came in time, the connection
    // closed or the JSON did not parse.
    std::optional<gpb_kiosk::MsgWrapper> receive(int timeoutMs = 20000);
    // Whether the server closed the connection within the time.
    bool waitForClose(int timeoutMs = 20000);

    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

} // namespace vttest
