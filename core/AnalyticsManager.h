#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <memory>

namespace VT {

class AnalyticsPoster;

// Counts how the desktop kiosk is used and posts the counts to the inventory
// service once per send period; counts that were sent start again from zero,
// counts whose post failed go with the next period. Nothing is stored: what
// was not sent is lost at exit.
//
// Process-wide singleton on the main thread. increment may be called from
// any thread (the kiosk server counts on its own thread); the send runs on
// the main thread and blocks it for the length of the post.
class AnalyticsManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDefaultSendIntervalMinutes = 720;
    static constexpr qint64 kMsPerMinute = 60000;

    static AnalyticsManager *instance();
    // A manager of its own that posts through the given poster.
    static std::unique_ptr<AnalyticsManager> createForTest(std::unique_ptr<AnalyticsPoster> poster);
    ~AnalyticsManager() override;

    // Adds amount to the named counter (0 when it does not exist yet).
    void increment(const QString &name, float amount);

    // "VTCLD_SEND_ANALYTICS_INTERVAL_MINUTES" as an integer; 720 when it is
    // absent, not an integer, not positive or too large for a millisecond
    // timer interval.
    static int sendIntervalMinutes();

    // The send timer's handler.
    void onSendTimer();

    // The wiring of the REST client: the daemon top hands the real poster
    // over at start-up. Without one, every send fails and keeps its counts.
    void setPoster(std::unique_ptr<AnalyticsPoster> poster);

    QVariantMap countersForTest() const;
    int sendIntervalMsForTest() const { return sendTimer.interval(); }

private:
    explicit AnalyticsManager(std::unique_ptr<AnalyticsPoster> poster);

    QTimer sendTimer;
    mutable QMutex countersMutex;
    QVariantMap counters; // name -> float; guarded by countersMutex
    std::unique_ptr<AnalyticsPoster> poster;
};

} // namespace VT
