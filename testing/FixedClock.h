#pragma once

#include "core/Clock.h"

#include <QDateTime>

namespace vttest {

// A wall clock that stands still at the time it is given (and moves only when
// a test sets it); install it with VT::Clock::Override.
class FixedClock : public VT::Clock
{
public:
    explicit FixedClock(const QDateTime &now)
        : m_now(now.toUTC())
    { }
    QDateTime nowUtc() const override { return m_now; }
    void set(const QDateTime &now) { m_now = now.toUTC(); }

private:
    QDateTime m_now;
};

} // namespace vttest
