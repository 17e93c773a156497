#include "core/SystemActions.h"

#include <QThread>

#include <sys/reboot.h>
#include <unistd.h>

namespace VT {

SystemActions::~SystemActions() = default;

SystemActions &SystemActions::real()
{
    static RealSystemActions actions;
    return actions;
}

void RealSystemActions::sleepMs(int milliseconds)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

int RealSystemActions::reboot()
{
    sync();
    return ::reboot(RB_AUTOBOOT);
}

} // namespace VT
