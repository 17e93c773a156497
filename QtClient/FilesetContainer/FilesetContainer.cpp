#include "QtClient/FilesetContainer/FilesetContainer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QObject>

namespace VT {

namespace {
struct StatusText
{
    int status;
    const char *text;
};
constexpr StatusText kStatusTexts[] = {
    {kStatusUnknown, QT_TRANSLATE_NOOP("QObject", "Unknown")},
    {kStatusPending, QT_TRANSLATE_NOOP("QObject", "Pending")},
    {kStatusDownloading, QT_TRANSLATE_NOOP("QObject", "Downloading")},
    {kStatusActive, QT_TRANSLATE_NOOP("QObject", "Active")},
    {kStatusFailed, QT_TRANSLATE_NOOP("QObject", "Failed")},
};
struct ProfilesCache
{
    QMutex mutex;
    bool valid = false;
    QStringList profiles;
};

ProfilesCache &profilesCache()
{
    static ProfilesCache cache;
    return cache;
}
} // namespace

void clearInstalledProfilesCache()
{
    ProfilesCache &cache = profilesCache();
    QMutexLocker lock(&cache.mutex);
    cache.valid = false;
    cache.profiles.clear();
}

QStringList installedProfiles()
{
    ProfilesCache &cache = profilesCache();
    QMutexLocker lock(&cache.mutex);
    // Configuration profiles are installed on platforms with a profile
    // store; this one has none, so the list is always empty.
    cache.valid = true;
    return cache.profiles;
}

QString FilesetContainer::displayName(const FilesetContainer &c, bool withIds)
{
    QString text = QStringLiteral("Fileset %1 %2").arg(c.filesetName, c.revisionName);
    if (withIds || c.filesetName.isEmpty())
        text += QStringLiteral(" (ID: %1, revision ID: %2)").arg(c.filesetId).arg(c.revisionId);
    return text;
}

bool FilesetContainer::processFilesetContainer()
{
    return !filesetName.isEmpty();
}

QString filesetStatusText(int status, int installOrigin, bool progress)
{
    if (status == kStatusActive && installOrigin == 1)
        return QObject::tr("Installed via Kiosk");
    if (status == kStatusActive && installOrigin == 2)
        return QObject::tr("Installed as dependency");
    if (status == kStatusDownloading && progress)
        return QObject::tr("Downloading: %1%");
    for (const auto &row : kStatusTexts)
        if (row.status == status)
            return QObject::tr(row.text);
    return QObject::tr(kStatusTexts[0].text);
}

} // namespace VT
