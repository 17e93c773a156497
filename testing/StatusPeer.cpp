/*
 * Packs and parses the frames of the status protocol and plays both ends of it for tests: a
 * blocking TCP client and a TLS server driven by the calling thread's events. Both ends gather
 * incoming bytes in a buffer and cut replies off its front with takeStatusReply, so a reply split
 * over several reads still comes out whole. The client pumps its socket inside its own wait loops,
 * while the server's signal handlers fill the Server state that the wait methods watch. On the
 * server side a handshake has to finish before send or readReply has a connection to use.
 */
#include "testing/StatusPeer.h"

#include "testing/TestSupport.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace vttest {

namespace {

void putWord(QByteArray &bytes, int offset, quint32 value)
{
    qToBigEndian(value, bytes.data() + offset);
}

quint32 wordAt(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

// Covers the half-open range, so from 17 to 20 looks at bytes 17, 18 and 19.
bool allZero(const QByteArray &bytes, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (bytes.at(i) != 0)
            return false;
    return true;
}

} // namespace

quint16 freeLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The probe stops listening when it goes out of scope, so nothing reserves the port for the
    // caller. A failed listen gives 0.
    return probe.serverPort();
}

bool acceptsConnections(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(5000);
}

quint32 statusWord(const char *fourLetters)
{
    return qFromBigEndian<quint32>(fourLetters);
}

QByteArray statusRequestBytes(const StatusRequest &request)
{
    QByteArray bytes(52, '\0');
    // Magic and code need four bytes each: a shorter replacement would shrink the array, and the
    // payload would no longer start at offset 52.
    bytes.replace(0, 4, request.magic.left(4));
    bytes.replace(4, 4, request.code.left(4));
    bytes[12] = 'T'; // the sender's platform; not read by the client
    // A declared length goes out as given while the payload is still appended whole, so a test can
    // send a header that disagrees with its payload.
    putWord(bytes, 16, request.declaredLength.value_or(quint32(request.payload.size())));
    putWord(bytes, 20, request.argument);
    putWord(bytes, 24, request.echo);
    putWord(bytes, 28, request.format);
    return bytes + request.payload;
}

std::optional<StatusReply> takeStatusReply(QByteArray &buffer)
{
    if (buffer.size() < 56)
        return std::nullopt;
    // With a length of 10 the reply needs 66 bytes: a buffer of 60 is left untouched for a later
    // call, and one of 70 keeps its last 4 bytes as the start of the next reply.
    const quint32 length = wordAt(buffer, 20);
    if (buffer.size() < 56 + qsizetype(length))
        return std::nullopt;
    StatusReply reply;
    reply.header = buffer.left(56);
    reply.magic = buffer.mid(0, 4);
    reply.code = buffer.mid(4, 4);
    reply.platform = quint8(buffer.at(16));
    reply.length = length;
    reply.echo = wordAt(buffer, 28);
    reply.format = wordAt(buffer, 32);
    reply.zeroElsewhere =
        allZero(buffer, 8, 16) && allZero(buffer, 17, 20) && allZero(buffer, 24, 28) && allZero(buffer, 36, 56);
    reply.payload = buffer.mid(56, length);
    buffer.remove(0, 56 + length);
    return reply;
}

StatusClient::StatusClient()
    : m_socket(std::make_unique<QTcpSocket>())
{ }

StatusClient::~StatusClient() = default;

bool StatusClient::connectTo(quint16 port, int timeoutMs)
{
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return m_socket->waitForConnected(timeoutMs);
}

bool StatusClient::send(const QByteArray &bytes)
{
    if (m_socket->write(bytes) != bytes.size())
        return false;
    // waitForBytesWritten also returns false when nothing is left to write, so an empty write
    // buffer counts as success.
    return m_socket->waitForBytesWritten(10000) || m_socket->bytesToWrite() == 0;
}

std::optional<StatusReply> StatusClient::readReply(int timeoutMs)
{
    std::optional<StatusReply> reply;
    // A whole reply left over from an earlier read is taken without blocking. Otherwise a pass
    // blocks for at most 50 ms, so that the time limit and a lost connection are noticed.
    waitUntil(
        [&] {
            m_buffer += m_socket->readAll();
            reply = takeStatusReply(m_buffer);
            if (!reply && m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForReadyRead(50);
            return reply.has_value() || m_socket->state() != QAbstractSocket::ConnectedState;
        },
        timeoutMs, 0);
    // The last bytes can arrive together with the close, which ends the loop before they are
    // parsed; this reads and tries them once more.
    if (!reply) {
        m_buffer += m_socket->readAll();
        reply = takeStatusReply(m_buffer);
    }
    return reply;
}

bool StatusClient::waitForClosed(int timeoutMs)
{
    // Waiting for data is what lets the blocking socket notice the close. Bytes that arrive
    // meanwhile stay in m_buffer, where pending() shows them.
    return waitUntil(
        [&] {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                m_socket->waitForReadyRead(50);
            m_buffer += m_socket->readAll();
            return m_socket->state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs, 0);
}

// State shared by the signal handlers and the wait methods. The current socket is the one that
// finished its handshake last; it stays set after a disconnect, so its state has to be checked as
// well.
class UpdateControllerStandin::Server
{
public:
    QSslServer server;
    QSslSocket *current = nullptr;
    QByteArray buffer;
    int handshakes = 0;
    int failedHandshakes = 0;
};

UpdateControllerStandin::UpdateControllerStandin(const QSslCertificate &certificate, const QSslKey &key)
    : m_server(std::make_unique<Server>())
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->server.setSslConfiguration(configuration);
    Server *s = m_server.get();
    QObject::connect(&s->server, &QSslServer::startedEncryptionHandshake, &s->server, [s](QSslSocket *socket) {
        QObject::connect(socket, &QSslSocket::encrypted, socket, [s, socket] {
            ++s->handshakes;
            s->current = socket;
            // Leftovers of the previous connection must not be parsed as the start of this one's
            // first reply.
            s->buffer.clear();
        });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [s, socket] {
            // Once a newer connection is current, data of older ones is left unread and cannot mix
            // into the buffer.
            if (socket == s->current)
                s->buffer += socket->readAll();
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, [s, socket] {
            if (!socket->isEncrypted())
                ++s->failedHandshakes;
        });
    });
    // One attempt may reach both this handler and the disconnected one, so the counter tells that
    // a handshake failed, not how many did.
    QObject::connect(&s->server, &QSslServer::errorOccurred, &s->server,
                     [s](QSslSocket *socket, QAbstractSocket::SocketError) {
                         if (!socket->isEncrypted())
                             ++s->failedHandshakes;
                     });
    m_server->server.listen(QHostAddress::LocalHost, 0);
}

UpdateControllerStandin::~UpdateControllerStandin() = default;

bool UpdateControllerStandin::isListening() const
{
    return m_server->server.isListening();
}

quint16 UpdateControllerStandin::port() const
{
    return m_server->server.serverPort();
}

bool UpdateControllerStandin::waitForEncrypted(int timeoutMs)
{
    // Only a handshake that completes during this call counts; waitForFailedHandshake, in
    // contrast, also accepts a failure from before its call.
    const int before = m_server->handshakes;
    return processEventsUntil([&] { return m_server->handshakes > before; }, timeoutMs);
}

bool UpdateControllerStandin::waitForFailedHandshake(int timeoutMs)
{
    return processEventsUntil([&] { return m_server->failedHandshakes > 0; }, timeoutMs);
}

std::optional<StatusReply> UpdateControllerStandin::readReply(int timeoutMs)
{
    std::optional<StatusReply> reply;
    processEventsUntil(
        [&] {
            reply = takeStatusReply(m_server->buffer);
            return reply.has_value();
        },
        timeoutMs);
    return reply;
}

bool UpdateControllerStandin::send(const QByteArray &bytes)
{
    if (!m_server->current)
        return false;
    // This only queues the bytes; they leave while the thread runs its events, for example in one
    // of the wait methods.
    return m_server->current->write(bytes) == bytes.size();
}

QByteArray UpdateControllerStandin::received() const
{
    return m_server->buffer;
}

bool UpdateControllerStandin::waitForDisconnected(int timeoutMs)
{
    return processEventsUntil(
        [&] { return !m_server->current || m_server->current->state() == QAbstractSocket::UnconnectedState; },
        timeoutMs);
}

} // namespace vttest
