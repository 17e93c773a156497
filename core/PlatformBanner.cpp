/*
 * Logs the running system's name and version, then the SSL library version. Both lines go out at
 * Info level, and their text is built only when that level is enabled.
 */
#include "core/Log.h"
#include "core/PlatformInfo.h"

#include <QSslSocket>

namespace VT::Log {

void logPlatformBanner()
{
    const PlatformInfo &info = platformInfo();
    if (isEnabled(Info))
        write(Info, QStringLiteral("Running on %1 %2.%3.%4 (%5)")
                        .arg(info.systemName)
                        .arg(info.majorVersion)
                        .arg(info.minorVersion)
                        .arg(info.patchVersion)
                        .arg(QStringLiteral("intel")));
    if (isEnabled(Info))
        write(Info, QStringLiteral("SSL Version: %1").arg(QSslSocket::sslLibraryVersionString()));
}

} // namespace VT::Log
