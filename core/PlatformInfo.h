#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// The operating-system record of the running kernel. Filled on the first
// call of platformInfo (during start-up, on the main thread, before other
// threads read it); it has no lock.
struct PlatformInfo
{
    qint32 majorVersion = 0;
    quint16 minorVersion = 0;
    quint16 patchVersion = 0;
    QString firstText;  // stays empty on Linux
    QString secondText; // stays empty on Linux
    QString systemName; // "Linux"
    QString fourthText; // stays empty on Linux

    // All three numbers 0: not filled yet, and the next call tries again.
    bool isFilled() const { return majorVersion || minorVersion || patchVersion; }
};

PlatformInfo &platformInfo();
void resetPlatformInfo();

} // namespace VT
