#pragma once

#include "core/Seam.h"

#include <QString>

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
    // Removes the path and everything below it without following symbolic
    // links; false when nothing was there or anything was left. A
    // replacement that does not take this over removes nothing.
    virtual bool removeRecursively(const QString &path);

    // The real actions (RealSystemActions).
    static SystemActions &real();
};

// The real actions: the system's sleep, reboot(RB_AUTOBOOT) and
// removeDirectoryRecursively.
class RealSystemActions : public SystemActions
{
public:
    void sleepMs(int milliseconds) override;
    int reboot() override;
    bool removeRecursively(const QString &path) override;
};

} // namespace VT
