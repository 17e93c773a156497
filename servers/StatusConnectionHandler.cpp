/*
 * Runs an outgoing TLS connection that serves requests once it is encrypted. onConnected announces
 * the client id; onReadyRead takes requests out of the stream through readRequest, which runs an
 * executor and passes its answer to sendReply. Replies and notices share one write queue, and
 * writePending drains it as far as the socket takes bytes, resuming from onBytesWritten.
 */
#include "servers/StatusConnectionHandler.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/TextHelpers.h"
#include "security/TrustStoreFolder.h"
#include "servers/StatusServer.h"
#include "servers/StatusServerRequestExecutor.h"

#include <QDataStream>
#include <QSslConfiguration>
#include <QSslSocket>

namespace VT {

namespace {

// The daemon's TLS defaults, with the peer verified against the system
// authorities and those of the trust-store folder.
QSslConfiguration verifyingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // setCaCertificates replaces the list, so the system authorities have to be named again beside
    // those of the folder.
    configuration.setCaCertificates(systemCaCertificates() + trustStoreCertificates(Paths::trustStoreFolder()));
    return configuration;
}

} // namespace

StatusConnectionHandler::StatusConnectionHandler(QObject *parent)
    : QObject(parent)
    , m_socket(new QSslSocket(this))
{
    connect(m_socket, &QSslSocket::readyRead, this, &StatusConnectionHandler::onReadyRead);
    connect(m_socket, &QSslSocket::bytesWritten, this, &StatusConnectionHandler::onBytesWritten);
    // Uses encrypted rather than connected, which fires before the handshake and so before the
    // peer is verified.
    connect(m_socket, &QSslSocket::encrypted, this, &StatusConnectionHandler::onConnected);
    connect(m_socket, &QSslSocket::disconnected, this, &StatusConnectionHandler::onDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &StatusConnectionHandler::onError);
}

StatusConnectionHandler::~StatusConnectionHandler() = default;

void StatusConnectionHandler::connectToHost(const QString &hostName, quint16 port)
{
    m_socket->setSslConfiguration(verifyingConfiguration());
    m_socket->connectToHostEncrypted(hostName, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void StatusConnectionHandler::onConnected()
{
    VT_LOG(Log::Trace, QStringLiteral("StatusConnectionHandler::onConnected()"));
    const quint64 id = StatusServer::instance()->clientId();
    sendNotice(StatusCode::kClientId,
               {{QStringLiteral("clientId"), id == 0 ? QVariant::fromValue(nullptr) : QVariant(qulonglong(id))}});
}

void StatusConnectionHandler::onDisconnected()
{
    VT_LOG(Log::Trace, QStringLiteral("StatusConnectionHandler::onDisconnected()"));
}

void StatusConnectionHandler::onError()
{
    VT_LOG(Log::Info, QStringLiteral("StatusConnectionHandler socket error: %1").arg(m_socket->errorString()));
    m_socket->disconnectFromHost();
}

// The state test stops the loop once a disconnect has begun, even if further requests are
// buffered.
void StatusConnectionHandler::onReadyRead()
{
    // Every complete request that has arrived is answered, in order; a
    // partial one stays buffered until the rest arrives.
    while (m_socket->state() == QAbstractSocket::ConnectedState && readRequest()) { }
}

bool StatusConnectionHandler::readRequest()
{
    QDataStream stream(m_socket);
    // A partial request is put back whole. If the header announces 100 payload bytes and 40 have
    // arrived, the rollback returns the header and the 40 bytes, and the next readyRead starts
    // again at the header.
    stream.startTransaction();
    if (m_socket->bytesAvailable() < StatusRequestHeader::kSize) {
        stream.rollbackTransaction();
        return false;
    }
    StatusRequestHeader header;
    StatusRequestHeader::fromStream(stream, header);
    if (stream.status() != QDataStream::Ok) {
        stream.rollbackTransaction();
        return false;
    }
    // Tested before the buffer is allocated, so the announced length cannot claim more memory than
    // the limit.
    if (header.payloadLength > kMaxStatusRequestPayload) {
        stream.abortTransaction();
        m_socket->disconnectFromHost();
        return false;
    }
    QByteArray payload(qsizetype(header.payloadLength), Qt::Uninitialized);
    if (header.payloadLength > 0
        && stream.readRawData(payload.data(), int(header.payloadLength)) != int(header.payloadLength)) {
        stream.rollbackTransaction();
        return false;
    }
    if (!stream.commitTransaction())
        return false;

    VT_LOG(Log::Trace, QStringLiteral("StatusConnectionHandler request received: type=%1 format=%2")
                           .arg(fourCharCode(header.code))
                           .arg(header.format));
    StatusRequestOrigin origin;
    origin.kind = StatusRequestOrigin::Kind::UpdateController;
    origin.peerAddress = m_socket->peerAddress().toString();
    std::unique_ptr<StatusServerRequestExecutorInterface> executor = makeStatusRequestExecutor(header, payload, origin);
    // When execute returns false no reply is sent, yet the request is consumed and the loop goes
    // on to the next.
    if (executor->execute())
        sendReply(executor->replyHeader(), executor->replyData());
    return true;
}

void StatusConnectionHandler::sendReply(const StatusReplyHeader &header, const QByteArray &payload)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        header.toStream(stream);
    }
    // Header and payload form one queue entry, so no other message can come between them.
    bytes += payload;
    m_writeQueue.append(bytes);
    // With more than one entry, an earlier one is still unfinished, and onBytesWritten carries on
    // from there in order.
    if (m_writeQueue.size() == 1)
        writePending();
}

void StatusConnectionHandler::sendNotice(quint32 code, const QVariantMap &map)
{
    StatusReplyHeader header;
    header.code = code;
    header.format = kStatusFormatJson;
    const QByteArray payload = variantToJsonBytes(map);
    // Counted in encoded bytes; sendReply does not check it against the payload.
    header.payloadLength = quint32(payload.size());
    sendReply(header, payload);
}

void StatusConnectionHandler::onBytesWritten()
{
    writePending();
}

void StatusConnectionHandler::writePending()
{
    while (!m_writeQueue.isEmpty()) {
        const QByteArray &first = m_writeQueue.first();
        const qint64 remaining = first.size() - m_written;
        const qint64 taken = m_socket->write(first.constData() + m_written, remaining);
        if (taken < 0)
            return;
        if (taken < remaining) {
            // If 60 of 100 bytes are taken, m_written becomes 60 and the next call offers the last
            // 40 from that offset.
            m_written += qint32(taken);
            return;
        }
        m_writeQueue.removeFirst();
        m_written = 0;
    }
}

} // namespace VT
