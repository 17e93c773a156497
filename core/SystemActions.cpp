#include "core/SystemActions.h"

#include <QThread>

#include <sys/reboot.h>
#include <unistd.h>

namespace VT {

namespace {
SystemActions *override = nullptr;
} // namespace

SystemActions::~SystemActions() = default;

SystemActions &SystemActions::current()
{
    static RealSystemActions real;
    return override ? *override : real;
}

void SystemActions::setForTest(SystemActions *actions)
{
    override = actions;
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
