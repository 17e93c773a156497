#pragma once

#include <QBasicTimer>
#include <QSslSocket>

#include <atomic>
#include <ctime>
#include <memory>

struct TornelReply;
struct TornelRequest;

namespace VT {

class SslSocket;

// The connection functor of server-side sockets (file-serving engine).
class VtFunctorBase
{
public:
    virtual ~VtFunctorBase();
    // Event 1: the socket's first data has arrived.
    virtual void notify(int event, SslSocket *socket) = 0;
};

// The connection functor of the local TLS server. The daemon never
// initialises that server, so it stays null.
VtFunctorBase *localServerConnectionFunctor();

using SslSocketMode = qint32;

// The TLS socket of the binary request protocol: exact reads and writes with
// bounded waits, header writes, traffic metrics, and (server side) closing
// itself when it goes stale. Client sockets are made by SocketMan and used
// on the thread that made them, which blocks in the waits.
class SslSocket : public QSslSocket
{
    Q_OBJECT
public:
    static constexpr int kIoTimeoutMs = 30000;
    static constexpr int kWaitStepMs = 1000;
    static constexpr qint64 kChunkBytes = 524288; // 512 KiB
    static constexpr int kHandshakeTimeoutMs = 5000;
    static constexpr int kIdleCheckMs = 60000;
    static constexpr qint64 kIdleLimitSecs = 120;

    SslSocket(SslSocketMode mode, bool serverSide, bool keepOnTimeout, QObject *parent = nullptr);
    ~SslSocket() override;

    // Waits for data in one-second steps, up to msecs (-1: no limit), ending
    // early when the connection drops, the application closes down or
    // termination was requested.
    bool waitForReadyRead(int msecs = kIoTimeoutMs) override;
    // Returns once nothing waits to be written; false when a wait of msecs
    // passes without progress.
    bool waitForBytesWritten(int msecs = kIoTimeoutMs) override;
    void connectToHost(const QString &hostName, quint16 port, OpenMode openMode = ReadWrite,
                       NetworkLayerProtocol protocol = AnyIPProtocol) override;
    using QSslSocket::connectToHost;

    // Reads up to n bytes, waiting ioTimeoutMs for each further piece: n, or
    // fewer when a wait ran out, or -1 when nothing came or the read failed.
    qint64 readRawData(char *data, qint64 n);
    // Writes n bytes in confirmed chunks: n, or the bytes confirmed before a
    // failure (-1 when none).
    virtual qint64 writeRawData(const char *data, qint64 n);
    // Header writes: the header's size, or -1.
    int write(TornelRequest &request);
    virtual int write(TornelReply &reply);
    using QSslSocket::write;

    // The chunk size and the whole seconds one chunk must take for a send
    // limit in KiB per second (0: unlimited).
    struct ChunkPlan
    {
        qint64 chunkBytes;
        qint64 targetSeconds;
    };
    static ChunkPlan chunkPlan(qint32 rateLimitKiB);

    void setRateLimitKiB(qint32 kib) { m_rateLimitKiB = kib; }
    qint32 rateLimitKiB() const { return m_rateLimitKiB; }
    void setIoTimeoutMs(int ms) { m_ioTimeoutMs = ms; }
    int ioTimeoutMs() const { return m_ioTimeoutMs; }
    QString hostName() const { return m_hostName; }
    qint64 socketId() const { return m_socketId; }
    SslSocketMode mode() const { return m_mode; }
    bool isWaitingForData() const { return m_waitingForData; }
    std::time_t lastActivity() const { return m_lastActivity; }

    void setOwnerHandler(VtFunctorBase *functor) { m_functor = functor; }
    VtFunctorBase *ownerHandler() const { return m_functor; }
    // Whether a connection timeout leaves the socket alive (true) or deletes
    // it.
    void setDeleteOnTimeout(bool keepOnTimeout);
    // Closes the socket when it has been idle for more than 120 s, checked
    // every 60 s.
    void setIdleCheck(bool enabled);

    // Closes, signals connectionTimeout and cuts every signal of the socket.
    void closeForTimeout();
    // Server side: disconnects, closes and schedules the deletion of the
    // socket, and nulls the pointer; nothing for a null pointer.
    static void closeAndDeleteSocket(SslSocket *&socket);

    static int liveSocketCount() { return m_nSocketCount.load(); }
    // Called after every socket's count went down, on the destroying thread;
    // the file-serving engine installs it to re-check its listening state.
    // Null (the daemon's case) calls nothing.
    using DestroyedHook = void (*)();
    static void setDestroyedHook(DestroyedHook hook) { m_destroyedHook.store(hook); }
    // Says why the socket is refused although its handshake completed.
    void setErrorText(const QString &text) { setErrorString(text); }

signals:
    void connectionTimeout();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void handleConnected();
    void handleEncrypted();
    void handleSslModeChanged(QSslSocket::SslMode mode);
    void handleSocketError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void removeDataOnChannelFinished();

private:
    void noteActivity();

    VtFunctorBase *m_functor = nullptr;
    bool m_waitingForData = false;
    qint32 m_rateLimitKiB = 0;
    QBasicTimer m_handshakeTimer;
    int m_ioTimeoutMs = kIoTimeoutMs;
    QString m_hostName;
    qint64 m_socketId;
    SslSocketMode m_mode;
    bool m_idleCheckEnabled = false;
    std::time_t m_lastActivity = 0;
    QBasicTimer m_idleTimer;
    QMetaObject::Connection m_errorConnection;
    QMetaObject::Connection m_disconnectWatch;
    QMetaObject::Connection m_deleteOnTimeout;

    static std::atomic<int> m_nSocketCount;
    static std::atomic<DestroyedHook> m_destroyedHook;
    static std::atomic<qint64> m_nextSocketId;
};

// "local:port <-> peer:port" of a connected socket, else "Socket not
// connected".
QString describeSocket(QAbstractSocket *socket);

// A client socket owned by its caller; releasing it closes the socket and
// deletes it from the event loop.
struct SslSocketDeleter
{
    void operator()(SslSocket *socket) const;
};
using SslSocketPtr = std::unique_ptr<SslSocket, SslSocketDeleter>;

} // namespace VT
