/*
 * Gives the Linux answers to operations that shared code calls. The flag, lock, removal and
 * login-check hooks do nothing or return constants, while the umask, disk-space and settings
 * functions act through the system or Qt. Each disk-space function ends in diskSpace(path) and so
 * shares its failure result. The only state held here is the forced device-management answer.
 */
#include "core/PlatformHooks.h"

#include "core/Log.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>

namespace VT {

void applyFileFlags(quint32) { }

bool applyPlatformFileInfo(quint32)
{
    return true;
}

bool applyPkgInfoFile(const VT::File &)
{
    return true;
}

bool guiLoginCheckEnabled()
{
    return false;
}

namespace {
// -1 the platform's answer, else the answer a test forced.
std::atomic<int> &forcedDeviceManagementAnswer()
{
    // Relaxed access is enough for this value because no other data is published through it.
    static std::atomic<int> answer{-1};
    return answer;
}
} // namespace

bool isAppleDeviceManagementPlatform()
{
    // Linux never works with it; only a forced answer says otherwise.
    return forcedDeviceManagementAnswer().load(std::memory_order_relaxed) == 1;
}

void setAppleDeviceManagementPlatformForTest(bool on)
{
    forcedDeviceManagementAnswer().store(on ? 1 : 0, std::memory_order_relaxed);
}

void resetAppleDeviceManagementPlatformForTest()
{
    forcedDeviceManagementAnswer().store(-1, std::memory_order_relaxed);
}

bool removalAllowed()
{
    return true;
}

mode_t setUmask(mode_t mask)
{
    // The mask belongs to the whole process, so a change also affects files that other threads
    // create.
    return ::umask(mask);
}

std::pair<quint64, quint64> diskSpace(const QString &path)
{
    struct statvfs fs
    { };
    if (statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return {0, 0};
    // Block counts are in units of f_frsize, so 1000 blocks of 4096 bytes give 4096000. Widening
    // before the multiplication keeps the product in 64 bits.
    return {quint64(fs.f_frsize) * quint64(fs.f_blocks), quint64(fs.f_frsize) * quint64(fs.f_bavail)};
}

std::pair<quint64, quint64> rootDiskSpace()
{
    return diskSpace(QStringLiteral("/"));
}

QString productDataPath()
{
    return Paths::settings().dataRoot;
}

std::pair<quint64, quint64> diskSpace()
{
    return diskSpace(productDataPath());
}

quint64 rootFreeSpace()
{
    return rootDiskSpace().second;
}

bool cloudImagingEnabled()
{
    // Read afresh on each call; an unset variable gives an empty text, which counts as disabled.
    const QString value = QProcessEnvironment::systemEnvironment().value(QStringLiteral("CLOUD_IMAGING_ENABLED"));
    const bool enabled = value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    if (enabled)
        VT_LOG(Log::Debug, QStringLiteral("Cloud Imaging is enabled."));
    return enabled;
}

bool isFileLocked(const QString &)
{
    return false;
}

bool unlockFile(const QString &)
{
    return true;
}

bool lockFile(const QString &)
{
    return true;
}

QSettings *createSettings(QSettings::Scope scope, const QString &organisation, const QString &application)
{
    return new QSettings(QSettings::NativeFormat, scope,
                         organisation.isEmpty() ? QCoreApplication::organizationName() : organisation,
                         application.isEmpty() ? QCoreApplication::applicationName() : application);
}

} // namespace VT
