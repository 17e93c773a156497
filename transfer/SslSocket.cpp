/*
 * Carries blocking reads and writes over a TLS connection and closes server-side connections that
 * go stale. Raw and header transfers go through the two overridden waits, which they call with
 * m_ioTimeoutMs. A server-side connection starts under a handshake timer and a disconnect watch;
 * the first readable data lifts both and passes the socket to its functor, if one is set. Timeouts
 * meet in closeForTimeout, whose connectionTimeout signal can also delete the socket. The live
 * count, the id source and the destroyed hook are atomics shared by all sockets.
 */
#include "transfer/SslSocket.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Monitoring.h"
#include "core/Termination.h"
#include "security/ServerTlsSettings.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"
#include "transfer/TransferSleeper.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QSslConfiguration>
#include <QTimerEvent>

#include <algorithm>
#include <exception>

namespace VT {

std::atomic<int> SslSocket::m_nSocketCount{0};
std::atomic<SslSocket::DestroyedHook> SslSocket::m_destroyedHook{nullptr};
// An id is not handed out twice, so log lines can tell apart two sockets that had the same address
// in memory.
std::atomic<qint64> SslSocket::m_nextSocketId{1};

VtFunctorBase::~VtFunctorBase() = default;

// handleSocketError compares a socket's functor with this value, so null here matches the sockets
// that have no functor set.
VtFunctorBase *localServerConnectionFunctor()
{
    return nullptr;
}

namespace {

QString addressText(const void *socket, int base)
{
    return QString::number(quintptr(socket), base);
}

// A metric update never takes a socket operation down with it.
template<typename Update>
void updateMetric(const char *where, Update update)
{
    // An exception derived from std::exception ends here as an Info line naming the caller. This
    // matters most in the destructor, where an escaping exception would end the process.
    try {
        update();
    } catch (const std::exception &error) {
        VT_LOG(Log::Info, QStringLiteral("%1 failed to update monitoring value: %2")
                              .arg(QLatin1String(where), QString::fromUtf8(error.what())));
    }
}

void connectTerminationOnQuitOnce()
{
    static std::atomic<bool> connected{false};
    QCoreApplication *application = QCoreApplication::instance();
    // The application is tested first, so a socket made before it exists leaves the flag unset for
    // a later one. The exchange lets a single thread pass, so the quit handler is connected once.
    if (!application || connected.exchange(true))
        return;
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { setTerminationRequested(); });
}

} // namespace

SslSocket::SslSocket(SslSocketMode mode, bool serverSide, bool keepOnTimeout, QObject *parent)
    : QSslSocket(parent)
    , m_socketId(m_nextSocketId.fetch_add(1))
    , m_mode(mode)
{
    // Starts from the default configuration to keep its other settings. This comes before
    // applyServerTlsSettings because setSslConfiguration replaces the socket's configuration as a
    // whole.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    setSslConfiguration(configuration);

    // The handle is kept so that handleSocketError and the destructor can cut this one connection
    // by itself.
    m_errorConnection = connect(this, &QAbstractSocket::errorOccurred, this, &SslSocket::handleSocketError);
    connect(this, &QAbstractSocket::connected, this, &SslSocket::handleConnected);
    connect(this, &QSslSocket::encrypted, this, &SslSocket::handleEncrypted);
    connect(this, &QSslSocket::modeChanged, this, &SslSocket::handleSslModeChanged);
    // Queued, so the slot runs from the event loop and not inside the socket's own read
    // processing. By then the data may already have been read.
    connect(this, &QIODevice::readyRead, this, &SslSocket::onReadyRead, Qt::QueuedConnection);
    if (mode == 1)
        connect(this, &QIODevice::readChannelFinished, this, &SslSocket::removeDataOnChannelFinished,
                Qt::QueuedConnection);

    ++m_nSocketCount;
    updateMetric("SslSocket", [] { Monitoring::gauge(Monitoring::MetricId::TcpActiveConnections).increment(); });

    setDeleteOnTimeout(keepOnTimeout);
    if (serverSide) {
        applyServerTlsSettings(this);
        // The 5 seconds cover the handshake and the wait for the first readable data together; a
        // completed handshake alone does not stop the timer.
        m_handshakeTimer.start(kHandshakeTimeoutMs, Qt::CoarseTimer, this);
        m_disconnectWatch =
            connect(this, &QAbstractSocket::disconnected, this, &SslSocket::closeForTimeout, Qt::QueuedConnection);
    }
    connectTerminationOnQuitOnce();
}

SslSocket::~SslSocket()
{
    const int count = --m_nSocketCount;
    updateMetric("~SslSocket", [] { Monitoring::gauge(Monitoring::MetricId::TcpActiveConnections).decrement(); });
    VT_LOG(Log::Trace, QStringLiteral("[%1] Socket: %2 descriptor: %3. m_nSocketCount: %4")
                           .arg(QStringLiteral("~SslSocket"), addressText(this, 10))
                           .arg(socketDescriptor())
                           .arg(count));
    // The base destructors run after this body and may still close the connection and emit
    // signals, which must not reach slots of an object already half destroyed.
    disconnect(m_errorConnection);
    disconnect(m_disconnectWatch);
    m_handshakeTimer.stop();
    m_idleTimer.stop();
    if (DestroyedHook hook = m_destroyedHook.load())
        hook();
}

// Splits the wait into steps so that a dropped connection or a termination request is noticed
// after about a second. With 30000 the countdown starts at 30 and allows 30 steps; with 500 it
// starts at 0, and one full step is still made. With -1 the countdown is not touched.
bool SslSocket::waitForReadyRead(int msecs)
{
    // While this is set, onReadyRead leaves arriving data to the blocked reader and does not
    // notify the functor.
    m_waitingForData = true;
    int countdown = msecs / 1000;
    bool gotData = false;
    for (;;) {
        if (QSslSocket::waitForReadyRead(kWaitStepMs)) {
            gotData = true;
            break;
        }
        if (msecs != -1 && --countdown <= 0)
            break;
        if (state() != ConnectedState || QCoreApplication::closingDown() || isTerminationRequested())
            break;
    }
    m_waitingForData = false;
    return gotData;
}

// Waits for both buffers, since plain bytes that have left the first may still sit encrypted in
// the second. Each round gets the full msecs, so the total can be longer as long as data keeps
// moving.
bool SslSocket::waitForBytesWritten(int msecs)
{
    for (;;) {
        if (bytesToWrite() == 0 && encryptedBytesToWrite() == 0)
            return true;
        if (!QSslSocket::waitForBytesWritten(msecs))
            return false;
    }
}

void SslSocket::connectToHost(const QString &hostName, quint16 port, OpenMode openMode, NetworkLayerProtocol protocol)
{
    m_hostName = hostName;
    QSslSocket::connectToHost(hostName, port, openMode, protocol);
}

// Collects pieces until n bytes are there. If 60 of 100 bytes arrive and the next wait runs out,
// the result is 60; a read error gives -1 even after earlier pieces. Asking for 0 bytes returns 0.
qint64 SslSocket::readRawData(char *data, qint64 n)
{
    qint64 total = 0;
    while (total < n) {
        if (bytesAvailable() <= 0 && !waitForReadyRead(m_ioTimeoutMs))
            break;
        const qint64 got = read(data + total, n - total);
        if (got < 0) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("SslSocket::readRawData(): readRawData. error in read: %1").arg(errorString()));
            return -1;
        }
        total += got;
    }
    updateMetric("readRawData", [total] {
        Monitoring::counter(Monitoring::MetricId::TcpReceivedBytesTotal).increment(double(total));
    });
    return total == 0 && n != 0 ? -1 : total;
}

// At 100 KiB per second the chunk is 102400 bytes and has to take 1 second. Without a limit the
// chunk is 512 KiB and the target 0.
SslSocket::ChunkPlan SslSocket::chunkPlan(qint32 rateLimitKiB)
{
    if (rateLimitKiB <= 0)
        return {kChunkBytes, 0};
    const qint64 bytesPerSecond = qint64(rateLimitKiB) * 1024;
    const qint64 chunk = std::min(bytesPerSecond, kChunkBytes);
    return {chunk, chunk / bytesPerSecond};
}

qint64 SslSocket::writeRawData(const char *data, qint64 n)
{
    if (state() != ConnectedState) {
        VT_LOG(Log::Fatal, QStringLiteral("SslSocket::writeRawData(). non-connected state: %1. exiting.").arg(state()));
        return -1;
    }
    // Read once, so the chunk size and the pauses of this call rest on the same limit even if it
    // is changed meanwhile.
    const qint32 limit = m_rateLimitKiB;
    const ChunkPlan plan = chunkPlan(limit);
    qint64 total = 0;
    while (total < n && isOpen()) {
        QElapsedTimer timer;
        if (limit > 0)
            timer.start();
        const qint64 size = std::min(plan.chunkBytes, n - total);
        const qint64 written = QIODevice::write(data + total, size);
        // A chunk counts only when both write buffers are empty, meaning the system has taken it;
        // the peer may not have received it yet. A chunk that fails is left out of the returned
        // total.
        if (written < 0 || !waitForBytesWritten(m_ioTimeoutMs))
            return total > 0 ? total : -1;
        total += written;
        if (limit > 0) {
            const qint64 targetMs = (written / (qint64(limit) * 1024)) * 1000;
            // Sleeps for what is left of the chunk's time: at 100 KiB per second a full chunk has
            // a target of 1000 ms, so if sending took 200 ms the pause is 800 ms.
            TransferSleeper::current().sleepMs(targetMs - timer.elapsed());
        }
    }
    updateMetric("writeRawData", [total] {
        Monitoring::counter(Monitoring::MetricId::TcpTransmittedBytesTotal).increment(double(total));
    });
    return total;
}

int SslSocket::write(TornelRequest &request)
{
    VT_LOG(Log::Trace, QStringLiteral("SslSocket::write(TornelRequest&) enter: socket:%1").arg(addressText(this, 16)));
    if (state() != ConnectedState) {
        VT_LOG(Log::Fatal,
               QStringLiteral("SslSocket::write(TornelRequest& request). incorrect state: %1. exiting.").arg(state()));
        return -1;
    }
    QDataStream stream(this);
    // The stream version fixes how values are encoded, so it has to match the one the reader of
    // the header uses.
    stream.setVersion(HeaderWait::kStreamVersion);
    request.toStream(stream);
    if (!waitForBytesWritten(m_ioTimeoutMs))
        return -1;
    VT_LOG(Log::Trace, QStringLiteral("SslSocket::write(TornelRequest&) exit: socket:%1").arg(addressText(this, 16)));
    return TornelRequest::kSize;
}

int SslSocket::write(TornelReply &reply)
{
    VT_LOG(Log::Trace,
           QStringLiteral("SslSocket::write(TornelReply& reply) enter: socket:%1").arg(addressText(this, 16)));
    if (state() != ConnectedState) {
        VT_LOG(Log::Fatal, QStringLiteral("SslSocket::write(TornelReply&). incorrect state:%1. socket:%2 exiting.")
                               .arg(state())
                               .arg(addressText(this, 10)));
        return -1;
    }
    QDataStream stream(this);
    stream.setVersion(HeaderWait::kStreamVersion);
    // A size of 0 means the reply's version is neither 1 nor 2; nothing was written then, and the
    // caller gets -1.
    const int size = reply.toStream(stream);
    if (size == 0 || !waitForBytesWritten(m_ioTimeoutMs))
        return -1;
    VT_LOG(Log::Trace,
           QStringLiteral("SslSocket::write(TornelReply& reply) exit: socket:%1").arg(addressText(this, 16)));
    return size;
}

// The argument has the opposite sense of the name: true keeps the socket. The old connection is
// dropped first, so repeated calls do not pile up.
void SslSocket::setDeleteOnTimeout(bool keepOnTimeout)
{
    disconnect(m_deleteOnTimeout);
    m_deleteOnTimeout = {};
    if (!keepOnTimeout)
        m_deleteOnTimeout = connect(this, &SslSocket::connectionTimeout, this, &QObject::deleteLater);
}

void SslSocket::setIdleCheck(bool enabled)
{
    m_idleCheckEnabled = enabled;
    if (enabled)
        m_idleTimer.start(kIdleCheckMs, Qt::CoarseTimer, this);
}

void SslSocket::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_handshakeTimer.timerId()) {
        // A QBasicTimer repeats until stopped, and this one is meant to fire once.
        m_handshakeTimer.stop();
        closeForTimeout();
    } else if (event->timerId() == m_idleTimer.timerId()) {
        const std::time_t now = std::time_t(Clock::current().nowUtc().toSecsSinceEpoch());
        // Only incoming data refreshes m_lastActivity. With the last data at second 1000 and
        // checks at 1120 and 1180, the first sees exactly 120 and keeps the socket, the second
        // closes it.
        if (now - m_lastActivity > kIdleLimitSecs) {
            m_idleTimer.stop();
            closeForTimeout();
        }
    }
    // The object still exists here even after closeForTimeout, because the connected deletion is a
    // deleteLater.
    QSslSocket::timerEvent(event);
}

void SslSocket::closeForTimeout()
{
    VT_LOG(Log::Trace, QStringLiteral("[%1] Closing stale socket %2 id=%3 descriptor %4")
                           .arg(QStringLiteral("closeForTimeout"), addressText(this, 10))
                           .arg(m_socketId)
                           .arg(socketDescriptor()));
    close();
    // Emitted before disconnect(), which would otherwise cut off the listeners and the deleteLater
    // set up by setDeleteOnTimeout.
    emit connectionTimeout();
    disconnect();
}

void SslSocket::closeAndDeleteSocket(SslSocket *&socket)
{
    if (!socket)
        return;
    VT_LOG(Log::Trace, QStringLiteral("[%1], socket to delete: %2 descriptor %3")
                           .arg(QStringLiteral("closeAndDeleteSocket"), addressText(socket, 10))
                           .arg(socket->socketDescriptor()));
    // Disconnecting first keeps listeners from hearing the close, unlike in closeForTimeout. The
    // deletion waits for the event loop, so this can be called from one of the socket's own slots.
    socket->disconnect();
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

void SslSocket::handleConnected()
{
    VT_LOG(Log::Trace, QStringLiteral("SslSocket::handleConnected"));
}

void SslSocket::handleEncrypted()
{
    const QString peer = peerAddress().toString();
    const QString host = m_hostName;
    updateMetric("handleEncrypted", [&] {
        Monitoring::counter(Monitoring::MetricId::ConnectionEncryptedTotal,
                            {{"peer_address", peer.toStdString()}, {"host_name", host.toStdString()}})
            .increment();
    });
    VT_LOG(Log::Trace, QStringLiteral("SslSocket::handleEncrypted"));
}

void SslSocket::handleSslModeChanged(QSslSocket::SslMode mode)
{
    VT_LOG(Log::Trace, QStringLiteral("SslSocket::handleSslModeChanged: %1").arg(int(mode)));
}

void SslSocket::handleSocketError(QAbstractSocket::SocketError error)
{
    // A timed-out wait is reported by the operation that waited.
    if (error == SocketTimeoutError)
        return;
    if (error == RemoteHostClosedError) {
        VT_LOG(Log::Debug,
               QStringLiteral("SslSocket - QAbstractSocket::RemoteHostClosed. %1").arg(describeSocket(this)));
    } else {
        VT_LOG(Log::Debug, QStringLiteral("SslSocket::handleSocketError(). Socket:%1. Error:%2. Adddr:%3")
                               .arg(addressText(this, 16), errorString(), describeSocket(this)));
    }
    const std::string peer = peerAddress().toString().toStdString();
    const std::string host = m_hostName.toStdString();
    const std::string text = errorString().toStdString();
    updateMetric("handleSocketError", [&] {
        Monitoring::counter(Monitoring::MetricId::ConnectionErrorTotal,
                            {{"peer_address", peer}, {"host_name", host}, {"error", text}})
            .increment();
    });
    // With the local functor null, this closes sockets without a functor once no unread data is
    // left; pending bytes keep the socket open so they can still be read.
    if (m_functor == localServerConnectionFunctor() && bytesAvailable() == 0) {
        // Cut before close(), so that an error raised while closing does not enter this handler
        // again.
        if (!disconnect(m_errorConnection))
            VT_LOG(Log::Debug, QStringLiteral("Unable to disconnect from socket error callbacks."));
        close();
    }
}

void SslSocket::noteActivity()
{
    m_lastActivity = std::time_t(Clock::current().nowUtc().toSecsSinceEpoch());
}

void SslSocket::onReadyRead()
{
    noteActivity();
    // The queued call may come after a blocking read took the data, or during one; the timer and
    // the watch then stay as they are.
    if (bytesAvailable() <= 0 || m_waitingForData)
        return;
    // From here on a disconnect no longer triggers closeForTimeout, and the functor decides what
    // happens to the socket.
    disconnect(m_disconnectWatch);
    m_handshakeTimer.stop();
    if (m_functor)
        m_functor->notify(1, this);
}

// Connected for mode 1 only. Reads and discards what is left once the peer has finished sending,
// and lifts the handshake timer and the watch as onReadyRead does.
void SslSocket::removeDataOnChannelFinished()
{
    noteActivity();
    disconnect(m_disconnectWatch);
    m_handshakeTimer.stop();
    const qint64 available = bytesAvailable();
    if (available > 0) {
        read(available);
        VT_LOG(Log::Trace, QStringLiteral("[%1] Removed %2 bytes from the finished channel, socketId: %3")
                               .arg(QStringLiteral("removeDataOnChannelFinished"))
                               .arg(available)
                               .arg(m_socketId));
    }
}

QString describeSocket(QAbstractSocket *socket)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return QStringLiteral("Socket not connected");
    return QStringLiteral("%1:%2 <-> %3:%4")
        .arg(socket->localAddress().toString())
        .arg(socket->localPort())
        .arg(socket->peerAddress().toString())
        .arg(socket->peerPort());
}

// Leaves the signals connected, so listeners still hear the close, in contrast to
// closeAndDeleteSocket.
void SslSocketDeleter::operator()(SslSocket *socket) const
{
    if (!socket)
        return;
    socket->close();
    socket->deleteLater();
}

} // namespace VT
