/*
 * Accepts TCP connections on one port and gives each an object of its own, which reads one
 * request, has an executor answer it, writes the reply and disconnects. Reading is driven by
 * readyRead signals, so a slow peer leaves the event loop free for the others. A connection moves
 * from Header through Payload to Answered, and the first two stages use the same buffer in turn.
 * Nothing is accepted or advertised until start() has managed to listen.
 */
#include "servers/StatusServerSocket.h"

#include "core/Log.h"
#include "core/PrefManager.h"
#include "servers/BonjourServiceRegister.h"
#include "servers/StatusProtocol.h"
#include "servers/StatusServerRequestExecutor.h"

#include <QBuffer>
#include <QDataStream>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace VT {

namespace {

// One connection of the listener: gathers one request without blocking,
// answers it and closes.
class IncomingStatusConnection : public QObject
{
public:
    IncomingStatusConnection(QTcpSocket *socket, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_deadline(new QTimer(this))
    {
        // The accepted socket starts out as a child of the server; taking it over ties its
        // lifetime to this object.
        socket->setParent(this);
        m_origin.kind = StatusRequestOrigin::Kind::Listener;
        m_origin.peerAddress = socket->peerAddress().toString();
        m_deadline->setSingleShot(true);
        connect(m_deadline, &QTimer::timeout, this, [this] {
            VT_LOG(Log::Debug, QStringLiteral("[StatusServer] no complete request from %1 in time; closing")
                                   .arg(m_origin.peerAddress));
            close();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        // Started once and not restarted by arriving data, so the limit covers header and payload
        // together.
        m_deadline->start(StatusServerSocket::kRequestDeadlineMs);
        // Bytes that arrived before the signal was connected would not be announced again, so they
        // are fetched here.
        onReadyRead();
    }

private:
    enum class State {
        Header,
        Payload,
        Answered,
    };

    void onReadyRead()
    {
        if (m_state == State::Header) {
            // Asks only for what the header still lacks; payload bytes stay in the socket for the
            // next stage.
            m_buffer += m_socket->read(StatusRequestHeader::kSize - m_buffer.size());
            if (m_buffer.size() < StatusRequestHeader::kSize)
                return;
            QDataStream stream(m_buffer);
            StatusRequestHeader::fromStream(stream, m_header);
            // The declared length is tested before any payload is gathered, so an oversized
            // request never fills the buffer.
            if (m_header.magic != StatusCode::kMagic || m_header.payloadLength > kMaxStatusRequestPayload) {
                close();
                return;
            }
            m_buffer.clear();
            m_state = State::Payload;
        }
        if (m_state == State::Payload) {
            // A payload length of 0 passes the test below at once, so such a request is answered
            // in the same call that completed its header.
            m_buffer += m_socket->read(qint64(m_header.payloadLength) - m_buffer.size());
            if (m_buffer.size() < qsizetype(m_header.payloadLength))
                return;
            // Set before answering, so that later readyRead signals find nothing left to do.
            m_state = State::Answered;
            m_deadline->stop();
            answer();
        }
    }

    void answer()
    {
        std::unique_ptr<StatusServerRequestExecutorInterface> executor =
            makeStatusRequestExecutor(m_header, m_buffer, m_origin);
        if (executor->execute()) {
            const QByteArray payload = executor->replyData();
            QByteArray reply;
            {
                QDataStream stream(&reply, QIODevice::WriteOnly);
                executor->replyHeader().toStream(stream);
            }
            reply += payload;
            if (m_socket->write(reply) != reply.size())
                VT_LOG(Log::Warn, QStringLiteral("StatusServer::handleOldStyleConnection(): error writing from "
                                                 "status server, tried to write: %1")
                                      .arg(payload.size()));
        }
        close();
    }

    // Sends what is queued, then closes; the object goes with the socket.
    void close()
    {
        m_state = State::Answered;
        m_deadline->stop();
        m_socket->disconnectFromHost();
        // An already unconnected socket emits no further disconnected signal, so the deletion is
        // requested here; a second deleteLater() does no harm.
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            deleteLater();
    }

    QTcpSocket *m_socket;
    QTimer *m_deadline;
    StatusRequestOrigin m_origin;
    State m_state = State::Header;
    StatusRequestHeader m_header;
    QByteArray m_buffer;
};

} // namespace

StatusServerSocket::StatusServerSocket(int port, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_server(new QTcpServer(this))
    , m_bonjour(new BonjourServiceRegister(this))
{ }

StatusServerSocket::~StatusServerSocket() = default;

bool StatusServerSocket::isListening() const
{
    return m_server->isListening();
}

void StatusServerSocket::start()
{
    if (!m_server->listen(QHostAddress::Any, quint16(m_port))) {
        VT_LOG(Log::Fatal, QStringLiteral("failed to listen on port number %1").arg(m_port));
        return;
    }
    VT_LOG(Log::Info, QStringLiteral("Status Server listening on port: %1").arg(m_port));
    connect(m_server, &QTcpServer::newConnection, this, &StatusServerSocket::handleNewConnection);
    QString name;
    {
        // The lock covers only the copy of the name, not the registration.
        QMutexLocker lock(&PrefManager::settingsMutex());
        name = PrefManager::instance()->clientName;
    }
    m_bonjour->registerService(name, QString::fromLatin1(kServiceType), quint16(m_port));
}

void StatusServerSocket::handleNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained until it
    // yields null.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new IncomingStatusConnection(socket, this);
}

} // namespace VT
