/*
 * Makes one tracking decision from the platform, the server's permission and the preferences, and
 * reports a position while tracking is on. updateTracking starts or stops tracking, which sets the
 * interval and arms or kills the refresh timer. A timer event starts a scan; prepareScan copies
 * the tracking flag, and runScanner works from that copy, waits for the position source in a local
 * event loop and signals for the timer to be armed again. With tracking off, the record carries
 * only the flag.
 */
#include "inventory/GeoLocationScanner.h"

#include "core/Log.h"
#include "core/PrefManager.h"
#include "inventory/InventorySources.h"
#include "inventory/LocationPlatform.h"
#include "model/TimespanField.h"
#include "model/VTIGeoLocation.h"

#include <QEventLoop>
#include <QLocale>
#include <QTimer>
#include <QTimerEvent>

#include <cmath>
#include <memory>

namespace {

const QString kRunScanner = QStringLiteral("virtual VTIPlatformClient GeoLocationScanner::runScanner()");
const QString kLogPositioningError =
    QStringLiteral("static void GeoLocationScanner::logPositioningError(QGeoPositionInfoSource::Error)");
// A source that never answers still frees the thread soon after its time-out.
constexpr int kGuardMarginMs = 1000;

// Taken once for each decision, so that all the rules judge the same values.
struct TrackingInputs
{
    bool supported;
    bool serverAllows;
    bool untracked;
    bool denied;
    int intervalSec;
};

// The first rule that applies decides; only the start rule tracks.
struct TrackingRule
{
    bool (*applies)(const TrackingInputs &);
    bool start;
    int level;
    const char *message; // %1: the refresh interval's text
};

// The order matters: the interval counts only once the four refusals have passed, and the last
// rule applies to any input, so the walk always ends in a decision. With nothing refused, an
// interval of 900 starts tracking, while 0 falls through to the last row.
const TrackingRule kTrackingRules[] = {
    {[](const TrackingInputs &in) { return !in.supported; }, false, VT::Log::Warn,
     "This platform does not support tracking the user's location."},
    {[](const TrackingInputs &in) { return !in.serverAllows; }, false, VT::Log::Info,
     "User data collection is disabled. The user's location will not be tracked."},
    {[](const TrackingInputs &in) { return in.untracked; }, false, VT::Log::Info,
     "User device is in 'Untracked' state. The user's location will not be tracked."},
    {[](const TrackingInputs &in) { return in.denied; }, false, VT::Log::Info,
     "User data collection is disabled for this client. The user's location will not be tracked."},
    {[](const TrackingInputs &in) { return in.intervalSec > 0; }, true, VT::Log::Info,
     "User data collection is enabled. Tracking the user's location every %1."},
    {[](const TrackingInputs &) { return true; }, false, VT::Log::Info,
     "The location refresh interval is set to Never. The user's location will not be tracked."},
};

} // namespace

GeoLocationScanner::GeoLocationScanner(VT::PrefManager *prefs, InventorySources *sources, QObject *parent)
    : InventoryScanner(parent)
    , m_prefs(prefs)
    , m_sources(sources)
{
    // The timer may only be started and killed on the object's own thread. The default connection
    // type queues the call there when a scan emits the signal from a pool thread.
    connect(this, &GeoLocationScanner::needRestartTimer, this, &GeoLocationScanner::resetTimer);
    updateTracking(false);
}

GeoLocationScanner::~GeoLocationScanner()
{
    // Done here because runScanner uses this class's members and overrides, which are gone by the
    // time the base destructor runs.
    stopScan();
}

void GeoLocationScanner::updateTracking(bool scanNow)
{
    // The values follow the field order of TrackingInputs; swapping two of the bools would still
    // compile.
    const TrackingInputs in{LocationPlatform::current().supportsTracking(), m_sources->allowsUserDataCollection(),
                            m_prefs->deviceState == VT::ClientState::Untracked, m_prefs->denyPersonalDataCollection,
                            m_prefs->locationRefreshInterval};
    for (const TrackingRule &rule : kTrackingRules) {
        if (!rule.applies(in))
            continue;
        QString message = QString::fromLatin1(rule.message);
        if (rule.start) {
            // The preference is in seconds and the timer in milliseconds: 900 becomes 900000.
            startTracking(in.intervalSec * 1000, scanNow);
            message = message.arg(TimespanField(quint64(in.intervalSec)).toString());
        } else {
            stopTracking(scanNow);
        }
        VT_LOG(rule.level, message);
        return;
    }
}

void GeoLocationScanner::stopTracking(bool scanNow)
{
    m_tracking = false;
    // Forgetting the interval makes the next startTracking see a change, even with the same
    // interval as before, and so arm the timer again.
    m_refreshInterval = -1;
    resetTimer();
    if (scanNow)
        startScan();
}

void GeoLocationScanner::startTracking(int intervalMs, bool scanNow)
{
    m_tracking = true;
    // Leaves a running countdown alone, so that an unrelated preference change does not push the
    // next report back.
    if (intervalMs == m_refreshInterval)
        return;
    m_refreshInterval = intervalMs;
    resetTimer();
    if (scanNow)
        startScan();
}

void GeoLocationScanner::resetTimer()
{
    // The old timer goes first, so repeated calls never leave two running.
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    if (m_tracking && m_refreshInterval > 0)
        m_timerId = startTimer(m_refreshInterval, Qt::CoarseTimer);
}

void GeoLocationScanner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || m_timerId == -1) {
        InventoryScanner::timerEvent(event);
        return;
    }
    // The scan re-arms the timer as it ends, so the interval counts from
    // the end of the previous scan.
    killTimer(m_timerId);
    m_timerId = -1;
    startScan();
}

void GeoLocationScanner::slotAllowedUserDataCollectionChanged(bool)
{
    updateTracking(true);
}

void GeoLocationScanner::prepareScan()
{
    m_trackingAtScan = m_tracking;
}

VTIPlatformClient GeoLocationScanner::runScanner()
{
    const bool tracking = m_trackingAtScan;
    VTIPlatformClient record;
    if (tracking) {
        const QGeoPositionInfo position = currentPosition();
        if (position.isValid()) {
            const QGeoCoordinate coordinate = position.coordinate();
            VTIGeoLocation location;
            location.setLatitude(coordinate.latitude());
            location.setLongitude(coordinate.longitude());
            // NaN when the coordinate has no altitude; the field then stays unset in the record.
            const double altitude = coordinate.altitude();
            if (!std::isnan(altitude))
                location.setAltitude(altitude);
            if (position.hasAttribute(QGeoPositionInfo::HorizontalAccuracy))
                location.setHorizontalAccuracy(position.attribute(QGeoPositionInfo::HorizontalAccuracy));
            if (position.hasAttribute(QGeoPositionInfo::VerticalAccuracy))
                location.setAltitudeAccuracy(position.attribute(QGeoPositionInfo::VerticalAccuracy));
            location.setLocationDate(position.timestamp());
            record.setGeoLocations({location});
            VT_LOG(VT::Log::Debug,
                   QStringLiteral("[%1] Enrich geolocation information with current position: lat=%2, lon=%3, "
                                  "alt=%4, timestamp=%5")
                       .arg(kRunScanner)
                       .arg(coordinate.latitude())
                       .arg(coordinate.longitude())
                       .arg(std::isnan(altitude)
                                ? QStringLiteral("<unavailable>")
                                : QStringLiteral("%1m").arg(altitude, 0, 'g', QLocale::FloatingPointShortest))
                       .arg(QLocale().toString(position.timestamp().toLocalTime(), QLocale::ShortFormat)));
        } else {
            VT_LOG(VT::Log::Debug,
                   QStringLiteral("[%1] Tracking is enabled but the geolocation is unknown.").arg(kRunScanner));
        }
        // Sent even when no position was found: timerEvent has killed the timer, so without this
        // one failed attempt would end the refreshes.
        emit needRestartTimer();
    } else {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[%1] Tracking is disabled. Geolocation information is not available.").arg(kRunScanner));
    }
    record.setIsTrackingEnabled(tracking);
    return record;
}

QGeoPositionInfo GeoLocationScanner::currentPosition()
{
    const std::unique_ptr<QGeoPositionInfoSource> source(LocationPlatform::current().createPositionSource());
    if (!source) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("Could not get the user's location. No location plugin available for this platform."));
        return QGeoPositionInfo();
    }
    QEventLoop loop;
    bool answered = false;
    const auto finish = [&] {
        answered = true;
        loop.quit();
    };
    // Connected before the request, as the answer may come inside it. The loop is the context
    // object: it is destroyed before the source, which ends the connections, so the source cannot
    // reach the dead locals as it goes.
    connect(source.get(), &QGeoPositionInfoSource::errorOccurred, &loop, finish);
    connect(source.get(), &QGeoPositionInfoSource::positionUpdated, &loop, finish);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    source->requestUpdate(kUpdateTimeoutMs);
    // A source may answer inside requestUpdate; the loop would then wait
    // for nothing.
    if (!answered) {
        // 30000 + 1000 gives 31 seconds, so the source's own time-out can arrive first and be
        // logged as its error. The guard merely quits the loop; the checks below then run as after
        // an answer.
        guard.start(kUpdateTimeoutMs + kGuardMarginMs);
        loop.exec();
    }

    const QGeoPositionInfoSource::Error error = source->error();
    if (error != QGeoPositionInfoSource::NoError) {
        logPositioningError(error);
        return QGeoPositionInfo();
    }
    // Reading the position from the source lets one handler without arguments serve both signals.
    // The false accepts positions from other methods than satellites.
    const QGeoPositionInfo position = source->lastKnownPosition(false);
    if (!position.isValid()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("Timeout while updating the user's location."));
        return QGeoPositionInfo();
    }
    return position;
}

void GeoLocationScanner::logPositioningError(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::NoError:
        return;
    case QGeoPositionInfoSource::AccessError:
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[%1] Geolocation not available: access denied.").arg(kLogPositioningError));
        return;
    case QGeoPositionInfoSource::ClosedError:
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[%1] Geolocation not available: location services are switch off/unavailable.")
                   .arg(kLogPositioningError));
        return;
    // Takes in the remaining error codes, an update time-out among them.
    default:
        VT_LOG(VT::Log::Debug,
               QStringLiteral("[%1] Geolocation not available: unknown reason.").arg(kLogPositioningError));
        return;
    }
}
