#pragma once

#include "core/Seam.h"

#include <QtGlobal>

// The waits of the inventory manager's timers, as a seam: the daemon waits
// exactly what it asks for; tests shorten the waits without changing the
// delays the manager chooses and logs.
class InventoryDelays : public VT::Seam<InventoryDelays>
{
public:
    // The milliseconds to wait for a delay of `ms` milliseconds.
    virtual int waitMs(int ms) const = 0;

    static InventoryDelays &real();
};
