#pragma once

#include "core/StatusDisplay.h"

#include <QMutex>
#include <QObject>
#include <QString>

class QThread;

namespace VT {

// The status service: holds the status texts reported to status peers and
// runs the "StatusServer" thread, which in imaging mode also listens for
// status requests. Process-wide singleton on the main thread; the texts may
// be set and read from any thread.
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
    void setStatusDetail(const QString &text);
    QString statusText() const override;
    QString statusDetail() const;

    // The progress of the current phase of fileset work, shown to status
    // peers: steps done out of a maximum.
    void setProgressMax(qint32 steps) override;
    void setProgressCurrent(qint32 steps) override;
    void incrementProgress() override;
    qint32 progressMax() const;
    qint32 progressCurrent() const;
    // progressCurrent / progressMax; 0 when the maximum is 0.
    double progressFraction() const;

    // The client's standing, shown to status peers.
    void setClientLocked(bool locked) override;
    void setClientLoggedOn(bool loggedOn) override;
    bool isClientLocked() const;
    bool isClientLoggedOn() const;

    // Stops the running thread (waiting up to kStopWaitMs) and starts a new
    // one; with a port other than 0 the new thread listens on it.
    void restart(int port);
    // The port given to the last restart (0: no listener).
    int port() const { return listenPort; }

private:
    StatusServer();
    void stopThread();

    mutable QMutex mutex;
    QString text;
    QString detail;
    qint32 m_progressMax = 0;
    qint32 m_progressCurrent = 0;
    bool m_clientLocked = false;
    bool m_clientLoggedOn = false;
    QThread *thread = nullptr;
    int listenPort = 0;
};

} // namespace VT
