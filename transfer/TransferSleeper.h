#pragma once

#include "core/Seam.h"

#include <QtGlobal>

namespace VT {

// The sleeps of the transfer code (probe attempt delays, send-rate pauses,
// the pauses before a request is retried),
// as a seam: the daemon sleeps exactly what it asks for on the calling
// thread; tests shorten or record the sleeps without changing the delays
// the code chooses.
class TransferSleeper : public Seam<TransferSleeper>
{
public:
    // Blocks the calling thread (no events run); a value of 0 or less
    // returns at once.
    virtual void sleepMs(qint64 ms) = 0;
    // Runs the calling thread's pending events, waiting for more for up to
    // ms milliseconds. Tests may run them without waiting.
    virtual void processEventsFor(int ms);

    static TransferSleeper &real();
};

} // namespace VT
