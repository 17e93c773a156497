#pragma once

#include <QBasicTimer>
#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QObject>

class KioskServerThread;

// Counts retries on a basic timer: tryAgain at once and on each tick until
// maxAttempts ticks have passed, then noMoreRetries.
class RetryTimer : public QObject
{
    Q_OBJECT
public:
    explicit RetryTimer(QObject *parent = nullptr);

    void start(int intervalMs);
    void stop();
    bool isActive() const { return m_timer.isActive(); }

signals:
    void tryAgain();
    void noMoreRetries();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_maxAttempts = 3;
    int m_attempts = 0;
};

// A position source fed by the kiosks: asks them for the position through
// the kiosk thread and reports their answers. The daemon creates none; it
// lives on the thread that creates it.
class KioskGeoPositionInfoSource : public QGeoPositionInfoSource
{
    Q_OBJECT
public:
    static constexpr int kMinimumUpdateIntervalMs = 5000;

    KioskGeoPositionInfoSource(KioskServerThread *thread, QObject *parent = nullptr);
    ~KioskGeoPositionInfoSource() override;

    void setUpdateInterval(int msec) override;
    QGeoPositionInfo lastKnownPosition(bool fromSatellitePositioningMethodsOnly = false) const override;
    PositioningMethods supportedPositioningMethods() const override;
    int minimumUpdateInterval() const override;
    Error error() const override;

public slots:
    void startUpdates() override;
    void stopUpdates() override;
    void requestUpdate(int timeout = 0) override;
    void sendUpdateRequestAgain();
    void geoLocationError(QGeoPositionInfoSource::Error error);
    void geoLocationTimeout();
    void updateGeoLocation(const QGeoPositionInfo &positionInfo);
    void userLogin();
    void userLogout();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    KioskServerThread *m_thread;
    Error m_lastError = NoError;
    QGeoPositionInfo m_lastPosition;
    QBasicTimer m_updateTimer;
    RetryTimer m_retry;
    int m_activeUsers = 0;
};
