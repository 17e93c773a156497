#include "core/PlatformInfo.h"

#include "core/VersionInfo.h"

#include <sys/utsname.h>

#include <cstring>

namespace VT {

namespace {
PlatformInfo &record()
{
    static PlatformInfo info;
    return info;
}

QString fieldText(const char *field, size_t size)
{
    return QString::fromLocal8Bit(field, qsizetype(strnlen(field, size)));
}
} // namespace

PlatformInfo &platformInfo()
{
    PlatformInfo &info = record();
    if (info.isFilled())
        return info;
    struct utsname names;
    if (uname(&names) != 0)
        return info;
    QString release = fieldText(names.release, sizeof names.release);
    const qsizetype dash = release.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        release.truncate(dash);
    const VersionInfo version = VersionInfo::fromString(release);
    info.majorVersion = version.component(0);
    info.minorVersion = quint16(version.component(1));
    info.patchVersion = quint16(version.component(2));
    info.systemName = fieldText(names.sysname, sizeof names.sysname);
    return info;
}

void resetPlatformInfo()
{
    record() = PlatformInfo();
}

} // namespace VT
