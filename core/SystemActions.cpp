/*
 * Provides the default machine actions as one shared object, created on the first call of real().
 */
#include "core/SystemActions.h"

#include "core/FileHelpers.h"

#include <QThread>

#include <sys/reboot.h>
#include <unistd.h>

namespace VT {

SystemActions::~SystemActions() = default;

bool SystemActions::removeRecursively(const QString &)
{
    return false;
}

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
    // reboot(2) does not flush cached file data itself; without this call, recent writes could be
    // lost.
    sync();
    return ::reboot(RB_AUTOBOOT);
}

bool RealSystemActions::removeRecursively(const QString &path)
{
    return removeDirectoryRecursively(path, false, true, true);
}

} // namespace VT
