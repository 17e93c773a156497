#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>
#include <optional>

class QSslSocket;
class QTcpSocket;

namespace vttest {

// The peers of the local status protocol, written from its byte layouts:
// a request is a 52-byte big-endian header and its payload, a reply or
// notice a 56-byte header and its payload.

struct StatusRequest
{
    StatusRequest(const QByteArray &code_, quint32 argument_ = 0, quint32 echo_ = 0, quint32 format_ = 1,
                  const QByteArray &payload_ = {})
        : code(code_)
        , argument(argument_)
        , echo(echo_)
        , format(format_)
        , payload(payload_)
    { }

    QByteArray code;      // four letters: "VtMG", "VtGP", ...
    quint32 argument = 0; // offset 20
    quint32 echo = 0;     // offset 24
    quint32 format = 1;   // offset 28: 1 JSON, anything else miniXML
    QByteArray payload;
    QByteArray magic = "VaTr";
    // The payload length written at offset 16; the payload's size when unset.
    std::optional<quint32> declaredLength;
};

// The header bytes followed by the payload.
QByteArray statusRequestBytes(const StatusRequest &request);
// The four letters of a code word written from text ("VERI" as 0x56455249).
quint32 statusWord(const char *fourLetters);

struct StatusReply
{
    QByteArray header; // the 56 bytes as received
    QByteArray magic;
    QByteArray code;
    quint8 platform = 0;        // offset 16
    quint32 length = 0;         // offset 20
    quint32 echo = 0;           // offset 28
    quint32 format = 0;         // offset 32
    bool zeroElsewhere = false; // offsets 8-15, 17-19, 24-27 and 36-55 all zero
    QByteArray payload;
};

// A TCP port of 127.0.0.1 that was free a moment ago.
quint16 freeLocalPort();
// Whether something accepts TCP connections on 127.0.0.1 at the port.
bool acceptsConnections(quint16 port);

// Takes one whole reply from the front of the buffer; none while it is
// incomplete.
std::optional<StatusReply> takeStatusReply(QByteArray &buffer);

// A plain TCP client of the status port. Blocking, for a test thread whose
// peer runs in another thread.
class StatusClient
{
public:
    StatusClient();
    ~StatusClient();

    bool connectTo(quint16 port, int timeoutMs = 10000);
    bool send(const QByteArray &bytes);
    std::optional<StatusReply> readReply(int timeoutMs = 20000);
    // True once the server closed the connection (with nothing more sent).
    bool waitForClosed(int timeoutMs = 20000);
    // Bytes received and not taken as a reply.
    QByteArray pending() const { return m_buffer; }

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
};

// An update controller on 127.0.0.1: a TLS server that waits for the
// client's connection, reads its notices and replies and sends requests.
// Works in the test's thread: wait with processEventsUntil.
class UpdateControllerStandin
{
public:
    UpdateControllerStandin(const QSslCertificate &certificate, const QSslKey &key);
    ~UpdateControllerStandin();

    bool isListening() const;
    quint16 port() const;

    // Runs the calling thread's events until a connection has completed its
    // handshake.
    bool waitForEncrypted(int timeoutMs = 20000);
    // Runs events until a connection attempt ended without a handshake.
    bool waitForFailedHandshake(int timeoutMs = 20000);
    // The next notice or reply of the current connection.
    std::optional<StatusReply> readReply(int timeoutMs = 20000);
    bool send(const QByteArray &bytes);
    // Bytes received on the current connection and not taken as a reply.
    QByteArray received() const;
    bool waitForDisconnected(int timeoutMs = 20000);

private:
    class Server;
    std::unique_ptr<Server> m_server;
};

} // namespace vttest
