/*
 * Builds the operating-system record from uname and shares one copy between threads. platformInfo
 * takes a lock-free path once the record is filled; until then it reads the kernel under the
 * mutex. A failed read or an all-zero version is not kept, so a later call tries again.
 */
#include "core/PlatformInfo.h"

#include "core/VersionInfo.h"

#include <QMutex>
#include <QMutexLocker>

#include <sys/utsname.h>

#include <atomic>
#include <cstring>

namespace VT {

namespace {

struct KeptRecord
{
    QMutex mutex;
    std::atomic<bool> filled{false};
    PlatformInfo info;
};

KeptRecord &kept()
{
    static KeptRecord record;
    return record;
}

QString fieldText(const char *field, size_t size)
{
    // strnlen stops at the field's end even if no terminator is found there.
    return QString::fromLocal8Bit(field, qsizetype(strnlen(field, size)));
}

PlatformInfo readKernel()
{
    struct utsname names;
    if (uname(&names) != 0)
        return PlatformInfo();
    return platformInfoFromRelease(fieldText(names.release, sizeof names.release),
                                   fieldText(names.sysname, sizeof names.sysname));
}

} // namespace

PlatformInfo platformInfoFromRelease(const QString &release, const QString &systemName)
{
    QString text = release;
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    // "6.8.0-45-generic" becomes "6.8.0", giving 6, 8 and 0 below.
    if (dash >= 0)
        text.truncate(dash);
    const VersionInfo version = VersionInfo::fromString(text);
    PlatformInfo info;
    info.majorVersion = version.component(0);
    info.minorVersion = quint16(version.component(1));
    info.patchVersion = quint16(version.component(2));
    info.systemName = systemName;
    return info;
}

const PlatformInfo &platformInfo()
{
    KeptRecord &record = kept();
    // Acquire pairs with the release store below, so a reader that sees true also sees the
    // complete record.
    if (record.filled.load(std::memory_order_acquire))
        return record.info;
    const QMutexLocker lock(&record.mutex);
    // Another thread may have filled the record while this one waited for the mutex.
    if (record.filled.load(std::memory_order_relaxed))
        return record.info;
    PlatformInfo fresh = readKernel();
    if (fresh.isFilled()) {
        record.info = fresh;
        // Set only after the record is written, since readers on the fast path take no lock.
        record.filled.store(true, std::memory_order_release);
        return record.info;
    }
    // Not kept: another thread may still read the record it was given.
    thread_local PlatformInfo unfilled;
    // The returned reference stays valid for this thread, but its next unfilled call overwrites
    // the contents.
    unfilled = fresh;
    return unfilled;
}

void resetPlatformInfo()
{
    KeptRecord &record = kept();
    const QMutexLocker lock(&record.mutex);
    record.filled.store(false, std::memory_order_release);
    record.info = PlatformInfo();
}

QString platformVersionString(const PlatformInfo &info, bool shortForm)
{
    if (shortForm)
        return QStringLiteral("%1.%2").arg(info.majorVersion).arg(info.minorVersion);
    return QStringLiteral("%1.%2.%3").arg(info.majorVersion).arg(info.minorVersion).arg(info.patchVersion);
}

} // namespace VT
