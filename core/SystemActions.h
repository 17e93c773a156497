#pragma once

#include "core/Seam.h"

namespace VT {

// Actions that change the machine, behind one seam so that tests can replace
// them (SystemActions::Override). The current actions are process-wide; the
// real ones are the default.
class SystemActions : public Seam<SystemActions>
{
public:
    ~SystemActions() override;

    // Puts the calling thread to sleep.
    virtual void sleepMs(int milliseconds) = 0;
    // Reboots the machine at once; returns only when that failed, with the
    // call's result.
    virtual int reboot() = 0;

    // The real actions (RealSystemActions).
    static SystemActions &real();
};

// The real actions: the system's sleep and reboot(RB_AUTOBOOT).
class RealSystemActions : public SystemActions
{
public:
    void sleepMs(int milliseconds) override;
    int reboot() override;
};

} // namespace VT
