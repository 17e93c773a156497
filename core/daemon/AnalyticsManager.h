#pragma once

#include <QObject>

namespace VT {

// Counts usage events of the client for the management server's analytics.
// Process-wide singleton on the main thread.
class AnalyticsManager : public QObject {
    Q_OBJECT
public:
    static AnalyticsManager *instance();

private:
    AnalyticsManager();
};

} // namespace VT
