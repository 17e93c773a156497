#pragma once

#include "core/Seam.h"

#include <QDateTime>

#include <cstdint>

namespace VT {

// The wall clock, as a seam: code whose decisions depend on the time of day
// or on elapsed wall time asks Clock::current() (or takes a Clock) so that
// tests can fix "now" with a Clock::Override.
class Clock : public Seam<Clock>
{
public:
    virtual QDateTime nowUtc() const = 0;
    // Nanoseconds since the epoch. The default derives them from nowUtc, so a
    // test clock only needs that one.
    virtual std::int64_t nowNsSinceEpoch() const;

    // The system clock. Lives for the process.
    static Clock &real();
};

} // namespace VT
