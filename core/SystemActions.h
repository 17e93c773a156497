#pragma once

namespace VT {

// Actions that change the machine, behind one seam so that tests can replace
// them. The current actions are process-wide; the real ones are the default.
class SystemActions
{
public:
    virtual ~SystemActions();

    // Puts the calling thread to sleep.
    virtual void sleepMs(int milliseconds) = 0;
    // Reboots the machine at once; returns only when that failed, with the
    // call's result.
    virtual int reboot() = 0;

    static SystemActions &current();
    // Replaces the current actions (not owned); null restores the real ones.
    static void setForTest(SystemActions *actions);
};

// The real actions: the system's sleep and reboot(RB_AUTOBOOT).
class RealSystemActions : public SystemActions
{
public:
    void sleepMs(int milliseconds) override;
    int reboot() override;
};

} // namespace VT
