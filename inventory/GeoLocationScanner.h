#pragma once

#include "inventory/InventoryScanner.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>

namespace VT {
class PrefManager;
}
class InventorySources;

// The device's position, when tracking is supported, allowed and wanted,
// re-reported on a refresh timer. On this platform tracking is never
// supported: every report says only that tracking is off.
//
// Threads: the members are written on the scanner's (main) thread; a scan
// reads the tracking state copied as it starts and asks for the timer's
// restart through a queued signal. The position source lives and dies on the
// scanning thread.
class GeoLocationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    static constexpr int kUpdateTimeoutMs = 30000;

    // Neither is owned; both must outlive the scanner. Decides on tracking
    // at once, without scanning.
    GeoLocationScanner(VT::PrefManager *prefs, InventorySources *sources, QObject *parent = nullptr);
    ~GeoLocationScanner() override;

    bool isExpress() const override { return true; }

    // Decides from the platform, the server's permission, the device state
    // and the preferences whether to track, and logs why; with scanNow a
    // change starts a scan.
    void updateTracking(bool scanNow);
    // Tracks every intervalMs; an unchanged interval changes nothing.
    void startTracking(int intervalMs, bool scanNow);
    void stopTracking(bool scanNow);

    // The platform's current position; invalid when there is none. Blocks
    // for at most kUpdateTimeoutMs.
    QGeoPositionInfo currentPosition();
    static void logPositioningError(QGeoPositionInfoSource::Error error);

    bool isTracking() const { return m_tracking; }
    int refreshIntervalMs() const { return m_refreshInterval; }
    // -1 when no refresh timer runs.
    int timerIdForTest() const { return m_timerId; }

signals:
    void needRestartTimer();

public slots:
    // Decides again (the decision reads the server's flag itself) and scans.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;
    // Re-arms the refresh timer while tracking, else stops it.
    void resetTimer();

protected:
    void timerEvent(QTimerEvent *event) override;
    void prepareScan() override;
    VTIPlatformClient runScanner() override;

private:
    VT::PrefManager *m_prefs;
    InventorySources *m_sources;
    bool m_tracking = false;
    int m_refreshInterval = -1; // milliseconds; -1 while not tracking
    int m_timerId = -1;
    bool m_trackingAtScan = false;
};
