// The geolocation scanner: this platform's answer (tracking never
// supported), and, behind a platform that tracks, the tracking rules with
// their log lines, the refresh timer and the position read from a position
// source on the scanning thread.
#include "core/PrefManager.h"
#include "core/VariantUtils.h"
#include "inventory/GeoLocationScanner.h"
#include "inventory/InventorySources.h"
#include "inventory/LocationPlatform.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Stands in for the server's permission. A test changes `allowed` between calls, and the scanner
// sees the new value the next time it decides about tracking.
class PermissionSources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return true; }
    quint64 userId() const override { return 1; }
    bool allowsUserDataCollection() const override { return allowed; }
    bool allowed = true;
};

// What a position source answers to one request.
struct Answer
{
    QGeoPositionInfo position; // the last known one afterwards
    QGeoPositionInfoSource::Error error = QGeoPositionInfoSource::NoError;
    bool synchronous = false; // inside requestUpdate rather than from the event loop
};

// Replays one prepared Answer to each requestUpdate(), either inside the call or from the event
// loop, and afterwards keeps the outcome in m_last or m_error for a caller that asks later.
class FakeSource : public QGeoPositionInfoSource
{
public:
    explicit FakeSource(const Answer &answer)
        : QGeoPositionInfoSource(nullptr)
        , m_answer(answer)
    { }
    // Invalid until a position has been answered; the argument makes no difference.
    QGeoPositionInfo lastKnownPosition(bool) const override { return m_last; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return m_error; }
    void startUpdates() override { }
    void stopUpdates() override { }
    // The timeout is only stored, so this source never times out by itself; a timeout has to be
    // given as the answer's error. The zero timer needs an event loop in the calling thread, and
    // passing `this` as context drops the answer if the source is deleted first.
    void requestUpdate(int timeout) override
    {
        m_timeout = timeout;
        if (m_answer.synchronous)
            answer();
        else
            QTimer::singleShot(0, this, [this] { answer(); });
    }

private:
    // An error returns before m_last is set, so no position is left behind. A default Answer has
    // neither error nor position and therefore emits positionUpdated with an invalid position,
    // which is how the "no position without an error" case comes about.
    void answer()
    {
        if (m_answer.error != NoError) {
            m_error = m_answer.error;
            emit errorOccurred(m_error);
            return;
        }
        m_last = m_answer.position;
        emit positionUpdated(m_last);
    }

    Answer m_answer;
    QGeoPositionInfo m_last;
    Error m_error = NoError;
    int m_timeout = 0;
};

// Supports tracking and hands out a new FakeSource for each request. The source gets a copy of
// `answer` when it is created, so a test must set `answer` before the scan starts. The source has
// no parent and the platform keeps no pointer to it, so the caller has to delete it.
class TrackingPlatform : public LocationPlatform
{
public:
    bool supportsTracking() const override { return true; }
    QGeoPositionInfoSource *createPositionSource() const override
    {
        // Counted before the null check, so requests are counted even while hasSource is false.
        ++sources;
        return hasSource ? new FakeSource(answer) : nullptr;
    }
    Answer answer;
    bool hasSource = true;
    // Mutable because createPositionSource() is const, and atomic because scans ask for their
    // source on the scanning thread while the test reads the count on its own.
    mutable std::atomic<int> sources{0};
};

class GeoLocationScannerTest : public ::testing::Test
{
protected:
    // A starting point from which tracking is allowed, with a refresh every 600 s. Tests then
    // change single values, and do so before makeScanner() where the constructor's decision
    // matters.
    void SetUp() override
    {
        prefs->deviceState = VT::ClientState::Tracked;
        prefs->denyPersonalDataCollection = false;
        prefs->locationRefreshInterval = 600;
    }

    // The constructor already decides about tracking, so preferences and permission must be in
    // place before this call. The counter is connected afterwards and counts only reports emitted
    // after construction. The scanner gets plain pointers to prefs and sources, which outlive it
    // because they belong to the fixture.
    std::unique_ptr<GeoLocationScanner> makeScanner()
    {
        auto scanner = std::make_unique<GeoLocationScanner>(prefs.get(), &sources);
        QObject::connect(scanner.get(), &InventoryScanner::dataScanned, [this] { ++reports; });
        return scanner;
    }
    // Tests for equality, so more reports than expected do not satisfy the wait.
    bool waitReports(int n)
    {
        return vttest::processEventsUntil([&] { return reports == n; });
    }

    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    PermissionSources sources;
    int reports = 0;
};

// No override is installed here, so the scanner asks the real platform. Even without support, each
// updateTracking(true) still produces a report, and that report says tracking is off.
TEST_F(GeoLocationScannerTest, ThisPlatformNeverTracks)
{
    vttest::LogCapture log;
    const auto scanner = makeScanner();
    EXPECT_EQ(log.messages(QStringLiteral("WARN")),
              QStringList{QStringLiteral("This platform does not support tracking the user's location.")});
    EXPECT_EQ(reports, 0); // the constructor decides without scanning
    // The constructor has logged one warning and each call adds another, so the count is 2 after
    // the first call and 3 after the second.
    for (int call = 1; call <= 2; ++call) {
        scanner->updateTracking(true);
        ASSERT_TRUE(waitReports(call));
        EXPECT_EQ(log.messages(QStringLiteral("WARN")).size(), call + 1);
        EXPECT_FALSE(scanner->isTracking());
        EXPECT_EQ(scanner->refreshIntervalMs(), -1);
        EXPECT_EQ(scanner->timerIdForTest(), -1);
        EXPECT_EQ(scanner->lastResult().data(), (QVariantMap{{QStringLiteral("is_tracking_enabled"), false}}));
    }
    // The line comes once per scan: two calls give two lines, and the constructor, which did not
    // scan, gives none.
    EXPECT_EQ(log.messages(QStringLiteral("DEBUG"))
                  .filter(QStringLiteral("[virtual VTIPlatformClient GeoLocationScanner::runScanner()] Tracking is "
                                         "disabled. Geolocation information is not available."))
                  .size(),
              2);
}

// Each case builds its own scanner, so the decision and its log line come from the constructor;
// the second half then withdraws the permission and expects tracking to end whatever the case
// began with.
TEST_F(GeoLocationScannerTest, TrackingRulesWithTheirLogLines)
{
    TrackingPlatform platform;
    // Declared after the platform it refers to, so it is removed before the platform is destroyed.
    LocationPlatform::Override installed(platform);
    platform.hasSource = false;
    struct Case
    {
        const char *name;
        bool serverAllows;
        VT::ClientState state;
        bool deny;
        int intervalSec;
        bool tracking;
        QString line;
    };
    // Each refusal differs from the tracking case in the value it is about, and an interval of 0
    // or below means Never. 600 s appears as "every 10 minutes" in the log and as 600 * 1000 =
    // 600000 ms in refreshIntervalMs().
    const Case cases[] = {
        {"server forbids", false, VT::ClientState::Tracked, false, 600, false,
         QStringLiteral("User data collection is disabled. The user's location will not be tracked.")},
        {"untracked device", true, VT::ClientState::Untracked, false, 600, false,
         QStringLiteral("User device is in 'Untracked' state. The user's location will not be tracked.")},
        {"client denies", true, VT::ClientState::Missing, true, 600, false,
         QStringLiteral("User data collection is disabled for this client. The user's location will not be tracked.")},
        {"every ten minutes", true, VT::ClientState::Tracked, false, 600, true,
         QStringLiteral("User data collection is enabled. Tracking the user's location every 10 minutes.")},
        {"interval 0", true, VT::ClientState::Tracked, false, 0, false,
         QStringLiteral("The location refresh interval is set to Never. The user's location will not be tracked.")},
        {"interval -1", true, VT::ClientState::Tracked, false, -1, false,
         QStringLiteral("The location refresh interval is set to Never. The user's location will not be tracked.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sources.allowed = c.serverAllows;
        prefs->deviceState = c.state;
        prefs->denyPersonalDataCollection = c.deny;
        prefs->locationRefreshInterval = c.intervalSec;
        // Must exist before makeScanner(), because the expected line is written during
        // construction.
        vttest::LogCapture log;
        reports = 0;
        const auto scanner = makeScanner();
        EXPECT_EQ(log.messages(QStringLiteral("INFO")), QStringList{c.line});
        EXPECT_TRUE(log.messages(QStringLiteral("WARN")).isEmpty());
        EXPECT_EQ(scanner->isTracking(), c.tracking);
        EXPECT_EQ(scanner->refreshIntervalMs(), c.tracking ? c.intervalSec * 1000 : -1);
        // A timer id of -1 means that no timer is running, so the timer must exist exactly when
        // tracking is on.
        EXPECT_EQ(scanner->timerIdForTest() != -1, c.tracking);
        // The permission slot decides again, reading the server's flag.
        sources.allowed = false;
        // The argument says true while the source now says false. Ending up untracked shows that
        // the source decides, not the argument.
        scanner->slotAllowedUserDataCollectionChanged(true);
        ASSERT_TRUE(waitReports(1));
        EXPECT_FALSE(scanner->isTracking());
        EXPECT_EQ(scanner->timerIdForTest(), -1);
    }
}

// Checks when updateTracking() scans: a changed interval scans, an unchanged one does not. It also
// follows the timer through one refresh.
TEST_F(GeoLocationScannerTest, AnUnchangedIntervalScansOnceAndTheTimerCountsFromTheScan)
{
    TrackingPlatform platform;
    LocationPlatform::Override installed(platform);
    platform.hasSource = false;
    // Starting at Never makes the first updateTracking() below a real change, from 0 to 600 s; the
    // second call finds 600 s already in force and must not scan again.
    prefs->locationRefreshInterval = 0;
    const auto scanner = makeScanner();
    prefs->locationRefreshInterval = 600;
    scanner->updateTracking(true);
    scanner->updateTracking(true);
    ASSERT_TRUE(waitReports(1));
    // Gives a surplus scan's report the chance to arrive before the count is checked once more.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
    // The platform was asked for a source once, which confirms a single scan independently of the
    // reports.
    EXPECT_EQ(platform.sources.load(), 1);
    const int timer = scanner->timerIdForTest();
    ASSERT_NE(timer, -1);

    // The refresh timer's turn: the timer stops while the scan runs and the
    // scan's end arms it again.
    QTimerEvent tick(timer);
    // Sending the event by hand avoids a ten-minute wait. sendEvent() returns after the handler
    // has run, so the timer must already be stopped on the next line.
    QCoreApplication::sendEvent(scanner.get(), &tick);
    EXPECT_EQ(scanner->timerIdForTest(), -1);
    ASSERT_TRUE(waitReports(2));
    // The arming is awaited separately, as the report alone is not taken as proof that the timer
    // runs again.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return scanner->timerIdForTest() != -1; }));
    // True although there is no source: the record says whether tracking is on, not whether a
    // position was found.
    EXPECT_TRUE(scanner->lastResult().isTrackingEnabled());

    // A new interval restarts the timer and scans.
    prefs->locationRefreshInterval = 1200;
    // 1200 s becomes 1200000 ms, and the change alone causes the third report.
    scanner->updateTracking(true);
    EXPECT_EQ(scanner->refreshIntervalMs(), 1200000);
    ASSERT_TRUE(waitReports(3));
}

// Uses one fixed UTC time, the same as `when` in the test below, so the expected texts can be
// computed. A QGeoCoordinate built from two numbers has no altitude.
QGeoPositionInfo position(const QGeoCoordinate &coordinate, std::initializer_list<std::pair<int, double>> attributes)
{
    QGeoPositionInfo info(coordinate, QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    for (const auto &attribute : attributes)
        info.setAttribute(QGeoPositionInfo::Attribute(attribute.first), attribute.second);
    return info;
}

// Sends one scanner through a series of answers, so a position or an error left over from one case
// would show up in the next.
TEST_F(GeoLocationScannerTest, PositionsAndTheirFailures)
{
    TrackingPlatform platform;
    LocationPlatform::Override installed(platform);
    const QString scan = QStringLiteral("[virtual VTIPlatformClient GeoLocationScanner::runScanner()] ");
    const QString error =
        QStringLiteral("[static void GeoLocationScanner::logPositioningError(QGeoPositionInfoSource::Error)] ");
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    // The log line shows local time in the default locale's short format; computing it the same
    // way keeps the test independent of time zone and locale.
    const QString whenText = QLocale().toString(when.toLocalTime(), QLocale::ShortFormat);
    const QString stamp = QStringLiteral("2026-03-01T09:30:00Z"); // as the record stores it
    struct Case
    {
        const char *name;
        bool hasSource;
        Answer answer;
        QVariantList locations; // empty: no key
        QString line;
    };
    // Values that are not known leave their keys out instead of storing zero: the second case has
    // neither altitude nor accuracies. An UpdateTimeoutError is logged as "unknown reason", while
    // the "Timeout" line belongs to an answer without position and without error. The coordinates
    // are exact binary fractions, so their text has no rounding noise.
    const Case cases[] = {
        {"full position",
         true,
         {position(QGeoCoordinate(52.5, 13.25, 34.5),
                   {{QGeoPositionInfo::HorizontalAccuracy, 5}, {QGeoPositionInfo::VerticalAccuracy, 3}})},
         {QVariantMap{{QStringLiteral("latitude"), 52.5},
                      {QStringLiteral("longitude"), 13.25},
                      {QStringLiteral("altitude"), 34.5},
                      {QStringLiteral("horizontal_accuracy"), 5.0},
                      {QStringLiteral("altitude_accuracy"), 3.0},
                      {QStringLiteral("location_date"), stamp}}},
         scan
             + QStringLiteral("Enrich geolocation information with current position: lat=52.5, lon=13.25, "
                              "alt=34.5m, timestamp=%1")
                   .arg(whenText)},
        {"no altitude, answered at once",
         true,
         {position(QGeoCoordinate(-33.75, 151.5), {}), QGeoPositionInfoSource::NoError, true},
         {QVariantMap{{QStringLiteral("latitude"), -33.75},
                      {QStringLiteral("longitude"), 151.5},
                      {QStringLiteral("location_date"), stamp}}},
         scan
             + QStringLiteral("Enrich geolocation information with current position: lat=-33.75, lon=151.5, "
                              "alt=<unavailable>, timestamp=%1")
                   .arg(whenText)},
        {"no position without an error", true, {}, {}, QStringLiteral("Timeout while updating the user's location.")},
        {"access denied",
         true,
         {{}, QGeoPositionInfoSource::AccessError},
         {},
         error + QStringLiteral("Geolocation not available: access denied.")},
        {"closed",
         true,
         {{}, QGeoPositionInfoSource::ClosedError},
         {},
         error + QStringLiteral("Geolocation not available: location services are switch off/unavailable.")},
        {"timed out",
         true,
         {{}, QGeoPositionInfoSource::UpdateTimeoutError},
         {},
         error + QStringLiteral("Geolocation not available: unknown reason.")},
        {"no source",
         false,
         {},
         {},
         QStringLiteral("Could not get the user's location. No location plugin available for this platform.")},
    };
    // The scanner starts with tracking off, so the constructor arms no timer that could scan
    // between the cases.
    prefs->locationRefreshInterval = 0;
    const auto scanner = makeScanner();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform.hasSource = c.hasSource;
        // Read by the next scan, which runs on another thread. The wait at the end of each round
        // makes sure the previous scan is over before the fields change.
        platform.answer = c.answer;
        vttest::LogCapture log;
        // The scanner is connected once for the whole table, so reports keep adding up and each
        // case counts from here.
        const int before = reports;
        // Off, then on: every case scans once.
        scanner->stopTracking(false);
        // From the second case on the preference already holds 600, so it is the stop above that
        // makes updateTracking() see a change and scan.
        prefs->locationRefreshInterval = 600;
        scanner->updateTracking(true);
        ASSERT_TRUE(waitReports(before + 1));
        const VTIPlatformClient &record = scanner->lastResult();
        EXPECT_TRUE(record.isTrackingEnabled());
        // Without a position the key is absent altogether, rather than present with an empty list.
        EXPECT_EQ(record.contains(QStringLiteral("geo_locations")), !c.locations.isEmpty());
        if (!c.locations.isEmpty()) {
            EXPECT_TRUE(VT::variantsEqual(record.value(QStringLiteral("geo_locations")), c.locations))
                << qPrintable(QVariant(record.data()).toString());
        }
        EXPECT_TRUE(log.messages(QStringLiteral("DEBUG")).contains(c.line)) << qPrintable(log.text());
        // Having a source that gave no position is logged additionally as an unknown location; for
        // a missing source only its own line is asked for.
        if (c.locations.isEmpty() && c.hasSource) {
            EXPECT_TRUE(log.messages(QStringLiteral("DEBUG"))
                            .contains(scan + QStringLiteral("Tracking is enabled but the geolocation is unknown.")));
        }
        // Found or not, the timer is armed again.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return scanner->timerIdForTest() != -1; }));
    }
}

} // namespace
