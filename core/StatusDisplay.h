#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// What long fileset work shows to status peers: an activity text and a
// progress of steps. The status service implements it; the fileset code
// below the service gets one passed in and calls it on the main thread.
class StatusDisplay
{
public:
    virtual ~StatusDisplay();

    virtual QString statusText() const = 0;
    virtual void setStatusText(const QString &text) = 0;
    // The number of steps of the current phase.
    virtual void setProgressMax(qint32 steps) = 0;
    // Steps done so far in the current phase.
    virtual void setProgressCurrent(qint32 steps) = 0;
    virtual void incrementProgress() = 0;
    // What the current step works on (a file's name); a display without a
    // detail line ignores it.
    virtual void setDetailText(const QString &text);
    // The client's standing with the management server, as the server
    // connection learns it; a display that does not show it ignores both.
    virtual void setClientLocked(bool locked);
    virtual void setClientLoggedOn(bool loggedOn);
};

} // namespace VT
