/*
 * Polls the kiosks for a position and passes on what they answer. Each tick of m_updateTimer calls
 * requestUpdate, which starts m_retry; its tryAgain signals post geoLocationReq to the kiosk
 * thread object. An answer reaches updateGeoLocation or geoLocationError, and both stop the
 * retries; without one, m_retry runs out and geoLocationTimeout decides whether that is an error.
 */
#include "servers/KioskGeoPositionInfoSource.h"

#include "servers/KioskServerThread.h"

#include <QMetaObject>
#include <QTimerEvent>

RetryTimer::RetryTimer(QObject *parent)
    : QObject(parent)
{ }

// The timer runs before the first tryAgain, so a slot may call stop() from it. With 1000 ms,
// tryAgain comes at 0, 1000 and 2000 ms and noMoreRetries at 3000 ms; a new start counts from
// zero.
void RetryTimer::start(int intervalMs)
{
    m_attempts = 0;
    m_timer.start(intervalMs, this);
    emit tryAgain();
}

void RetryTimer::stop()
{
    m_timer.stop();
}

void RetryTimer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId())
        return QObject::timerEvent(event);
    ++m_attempts;
    if (m_attempts >= m_maxAttempts) {
        m_timer.stop();
        emit noMoreRetries();
        return;
    }
    emit tryAgain();
}

// The thread is not owned and must outlive this source, which keeps posting requests to it.
KioskGeoPositionInfoSource::KioskGeoPositionInfoSource(KioskServerThread *thread, QObject *parent)
    : QGeoPositionInfoSource(parent)
    , m_thread(thread)
{
    connect(thread, &KioskServerThread::geoLocationError, this, &KioskGeoPositionInfoSource::geoLocationError,
            Qt::QueuedConnection);
    connect(thread, &KioskServerThread::geoLocationUpdated, this, &KioskGeoPositionInfoSource::updateGeoLocation,
            Qt::QueuedConnection);
    connect(thread, &KioskServerThread::userLogin, this, &KioskGeoPositionInfoSource::userLogin);
    connect(thread, &KioskServerThread::userLogout, this, &KioskGeoPositionInfoSource::userLogout);
    connect(&m_retry, &RetryTimer::tryAgain, this, &KioskGeoPositionInfoSource::sendUpdateRequestAgain);
    connect(&m_retry, &RetryTimer::noMoreRetries, this, &KioskGeoPositionInfoSource::geoLocationTimeout);
}

KioskGeoPositionInfoSource::~KioskGeoPositionInfoSource() = default;

void KioskGeoPositionInfoSource::setUpdateInterval(int msec)
{
    QGeoPositionInfoSource::setUpdateInterval(msec);
    // Only a running timer is restarted; an idle one gets the new interval from startUpdates.
    if (m_updateTimer.isActive())
        m_updateTimer.start(updateInterval(), this);
}

QGeoPositionInfo KioskGeoPositionInfoSource::lastKnownPosition(bool) const
{
    return m_lastPosition;
}

QGeoPositionInfoSource::PositioningMethods KioskGeoPositionInfoSource::supportedPositioningMethods() const
{
    return AllPositioningMethods;
}

int KioskGeoPositionInfoSource::minimumUpdateInterval() const
{
    return kMinimumUpdateIntervalMs;
}

QGeoPositionInfoSource::Error KioskGeoPositionInfoSource::error() const
{
    return m_lastError;
}

void KioskGeoPositionInfoSource::startUpdates()
{
    if (m_updateTimer.isActive())
        return;
    m_updateTimer.start(updateInterval(), this);
    requestUpdate();
}

void KioskGeoPositionInfoSource::stopUpdates()
{
    m_retry.stop();
    m_updateTimer.stop();
}

void KioskGeoPositionInfoSource::requestUpdate(int timeout)
{
    // One third of the timeout per try, as the third tick gives up: 9000 ms asks at 0, 3000 and
    // 6000 ms and ends at 9000 ms. Without a timeout the step is 5000 ms, so it ends after 15
    // seconds.
    m_retry.start(timeout > 0 ? timeout / 3 : minimumUpdateInterval());
}

void KioskGeoPositionInfoSource::sendUpdateRequestAgain()
{
    QMetaObject::invokeMethod(m_thread, &KioskServerThread::geoLocationReq, Qt::QueuedConnection);
}

void KioskGeoPositionInfoSource::geoLocationError(QGeoPositionInfoSource::Error error)
{
    m_retry.stop();
    // Only the first error in a row is reported; a new position, or a timeout while users are
    // logged in, clears m_lastError and lets the next one through.
    if (error == NoError || m_lastError != NoError)
        return;
    m_lastError = error;
    emit errorOccurred(error);
}

void KioskGeoPositionInfoSource::geoLocationTimeout()
{
    // Silence from the kiosks is an error only while no user is logged in; otherwise it clears the
    // last error.
    if (m_activeUsers < 1) {
        m_lastError = ClosedError;
        emit errorOccurred(ClosedError);
    } else {
        m_lastError = NoError;
    }
}

void KioskGeoPositionInfoSource::updateGeoLocation(const QGeoPositionInfo &positionInfo)
{
    m_retry.stop();
    m_lastError = NoError;
    m_lastPosition = positionInfo;
    emit positionUpdated(positionInfo);
}

void KioskGeoPositionInfoSource::userLogin()
{
    ++m_activeUsers;
}

void KioskGeoPositionInfoSource::userLogout()
{
    --m_activeUsers;
}

void KioskGeoPositionInfoSource::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_updateTimer.timerId())
        return QGeoPositionInfoSource::timerEvent(event);
    requestUpdate();
}
