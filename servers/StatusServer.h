#pragma once

#include "core/StatusDisplay.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;

namespace VT {

class StatusServerSocket;
class UpdateControllerListener;

// The process-wide holder of the client's displayable state and the owner of
// the "StatusServer" thread. That thread carries the outgoing status
// connection (UpdateControllerListener) and, in imaging mode, the status
// listener (StatusServerSocket).
//
// Threads: the object lives on the main thread; restart runs there. The
// texts are guarded by the mutex, the numbers and flags are atomics, so
// every setter and getter may be called from any thread.
class StatusServer
    : public QObject
    , public StatusDisplay
{
    Q_OBJECT
public:
    static constexpr int kStopWaitMs = 30000;

    static StatusServer *instance();
    ~StatusServer() override;

    void setStatusText(const QString &text) override;
    void setDetailText(const QString &text) override;
    void setFileName(const QString &name);
    QString statusText() const override;
    QString detailText() const;
    QString fileName() const;
    // The detail line on one read out of three (the first read included),
    // the main line on the others.
    QString currentStatus();

    void setProgressMax(qint32 steps) override;
    void setProgressCurrent(qint32 steps) override;
    void incrementProgress() override;
    qint32 progressMax() const { return m_progressMax; }
    qint32 progressCurrent() const { return m_progressCurrent; }
    // progressCurrent / progressMax; 0 when the maximum is 0.
    double progressFraction() const;

    void setModelNumber(qint32 number) { m_modelNumber = number; }
    qint32 modelNumber() const { return m_modelNumber; }
    void setClientLock(bool locked) { m_clientLock = locked; }
    bool clientLock() const { return m_clientLock; }
    void setLoggedOn(bool on) { m_loggedOn = on; }
    bool loggedOn() const { return m_loggedOn; }
    // The same two, as the server connection reports them.
    void setClientLocked(bool locked) override { setClientLock(locked); }
    void setClientLoggedOn(bool loggedOn) override { setLoggedOn(loggedOn); }
    bool connectedToServer() const { return m_connectedToServer; }
    bool updatesFound() const { return m_updatesFound; }
    // Seconds since 1970.
    qint64 lastConnectionAttempt() const { return m_lastConnectionAttempt; }
    qint64 lastSuccessfulConnection() const { return m_lastSuccessfulConnection; }
    qint32 queueTotal() const { return 0; }
    qint32 queueCurrent() const { return 0; }
    qint32 currentTornel() const { return 0; }

    // What the server connection knows, handed in by the daemon top: the
    // user ID (0 when the client is in no model) and the archived flag.
    void setClientId(quint64 id) { m_clientId = id; }
    quint64 clientId() const { return m_clientId; }
    void setArchived(bool archived) { m_archived = archived; }
    bool isArchived() const { return m_archived; }

    // Stops the running status thread and starts a new one; with a port
    // other than 0 it also listens on that port and registers it in DNS-SD.
    // Main thread only.
    void restart(int port);
    // The port given to the last restart (0: no listener).
    int port() const { return m_port; }

public slots:
    void setConnectedToServer(bool connected) { m_connectedToServer = connected; }
    void setUpdatesFound(bool found) { m_updatesFound = found; }
    void refreshLastConnectionAttempt();
    void refreshLastSuccessfulConnection();
    // Opens the outgoing status connection in the status thread; nothing
    // happens while no status thread runs. Any thread.
    void connectToUpdateController(const QString &hostName, ushort port);
    void workerThreadFinished();

private:
    StatusServer();
    void stopThread(int timeoutMs);

    QThread *thread = nullptr; // changed only by restart, on the main thread
    StatusServerSocket *statusSocket = nullptr;
    UpdateControllerListener *listener = nullptr;
    QString m_statusText;
    QString m_fileName;
    QString m_detailText;
    std::atomic<qint32> m_progressMax{0};
    std::atomic<qint32> m_progressCurrent{0};
    std::atomic<qint32> m_statusReadCount{0};
    std::atomic<bool> m_connectedToServer{false};
    std::atomic<bool> m_updatesFound{false};
    std::atomic<qint64> m_lastConnectionAttempt{0};
    std::atomic<qint64> m_lastSuccessfulConnection{0};
    qint64 m_storedLastSuccessfulConnection = 0; // as read at construction
    std::atomic<bool> m_clientLock{true};
    std::atomic<bool> m_loggedOn{false};
    std::atomic<bool> m_detailShown{false};
    std::atomic<qint32> m_modelNumber{0};
    std::atomic<quint64> m_clientId{0};
    std::atomic<bool> m_archived{false};
    int m_port = 0;
    // Guards the socket and listener holders and the three texts.
    mutable QMutex mutex;
};

} // namespace VT
