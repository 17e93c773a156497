#pragma once

#include "core/Seam.h"

#include <QtGlobal>

namespace VT {

// The sleeps of the transfer code (probe attempt delays, send-rate pauses),
// as a seam: the daemon sleeps exactly what it asks for on the calling
// thread; tests shorten or record the sleeps without changing the delays
// the code chooses.
class TransferSleeper : public Seam<TransferSleeper>
{
public:
    // Blocks the calling thread (no events run); a value of 0 or less
    // returns at once.
    virtual void sleepMs(qint64 ms) = 0;

    static TransferSleeper &real();
};

} // namespace VT
