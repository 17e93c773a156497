#pragma once

#include <QDateTime>

namespace VT {

// The wall clock, as a seam: code whose decisions depend on the time of day
// or on elapsed wall time takes a Clock so that tests can fix "now".
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime nowUtc() const = 0;

    // The real clock (QDateTime::currentDateTimeUtc). Lives for the process.
    static const Clock &system();
};

} // namespace VT
