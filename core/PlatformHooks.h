#pragma once

#include <QSettings>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <utility>

// Operations that the code shared with other platforms calls; on Linux most
// of them have fixed answers, and callers rely on exactly those.
namespace VT {

class File;

// Platform flag word of a file, folder or link: nothing to apply on Linux.
void applyFileFlags(quint32 flags);
// Platform file information of a file's record: nothing to apply; true.
bool applyPlatformFileInfo(quint32 value);
// The bundle hook for an activated file named exactly "PkgInfo": true.
bool applyPkgInfoFile(const VT::File &file);
// Whether verification checks graphical logins: never on Linux.
bool guiLoginCheckEnabled();
// Whether recursive removal may proceed: always on Linux.
bool removalAllowed();
// Sets the process's file-creation mask; returns the previous one.
mode_t setUmask(mode_t mask);
// Bytes available to unprivileged users on "/"; 0 when statvfs fails.
quint64 rootFreeSpace();
// (total bytes, available bytes) of "/"; (0, 0) when statvfs fails.
std::pair<quint64, quint64> rootDiskSpace();
// (total bytes, bytes available to unprivileged users) of the file system
// that holds path; (0, 0) when statvfs fails.
std::pair<quint64, quint64> diskSpace(const QString &path);
// The product's data folder: the data root that the daemon top configured
// in VT::Paths at start.
QString productDataPath();
// diskSpace of productDataPath().
std::pair<quint64, quint64> diskSpace();
// Whether this platform works with Apple device management: never on Linux,
// and nothing the daemon reads can change that. Only a test forces the
// other answer, to reach the code that platform would run.
bool isAppleDeviceManagementPlatform();
// Sets the answer for tests; reset puts the platform's own answer back.
void setAppleDeviceManagementPlatformForTest(bool on);
void resetAppleDeviceManagementPlatformForTest();
// True when CLOUD_IMAGING_ENABLED is "1" or, ignoring case, "true".
bool cloudImagingEnabled();

// The immutable-file flag of other platforms. Linux has none: never locked,
// and unlocking or locking succeeds without doing anything.
bool isFileLocked(const QString &path);
bool unlockFile(const QString &path);
bool lockFile(const QString &path);

// A new settings store in Qt's native format; an empty organisation or
// application is replaced by the application object's. The caller owns it.
QSettings *createSettings(QSettings::Scope scope, const QString &organisation, const QString &application);

} // namespace VT
