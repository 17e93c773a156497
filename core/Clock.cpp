/*
 * Provides the system clock and a default nanosecond reading for clocks that define only nowUtc.
 */
#include "core/Clock.h"

#include <chrono>

namespace VT {

namespace {
class SystemClock final : public Clock
{
public:
    QDateTime nowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    std::int64_t nowNsSinceEpoch() const override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};
} // namespace

std::int64_t Clock::nowNsSinceEpoch() const
{
    constexpr std::int64_t kNsPerMs = 1000000;
    // The result moves in whole milliseconds: a nowUtc 5 ms after the epoch gives 5000000.
    return nowUtc().toMSecsSinceEpoch() * kNsPerMs;
}

Clock &Clock::real()
{
    static SystemClock clock;
    return clock;
}

} // namespace VT
