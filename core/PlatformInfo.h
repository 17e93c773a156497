#pragma once

#include <QString>
#include <QtGlobal>

namespace VT {

// The operating-system record of the running kernel.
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

// The record of the running kernel, read with uname on the first call and
// kept once its version is filled. Safe from any thread: the first fill is
// done once under a lock and the kept record never changes afterwards; while
// the release cannot be read, each thread gets a record of its own that its
// next call reads again.
const PlatformInfo &platformInfo();
// Forgets the kept record. Tests only, while no other thread reads it.
void resetPlatformInfo();

// The record of a kernel release and system name: the release is cut before
// its first "-" and read as two or three dot-separated numbers, an absent or
// unreadable part giving 0 ("5.10" is 5.10.0, "6.1.0-rc3" 6.1.0).
PlatformInfo platformInfoFromRelease(const QString &release, const QString &systemName);

// "major.minor" when shortForm is true, else "major.minor.patch".
QString platformVersionString(const PlatformInfo &info, bool shortForm);

} // namespace VT
