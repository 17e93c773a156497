#pragma once

#include <QCoreApplication>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

namespace VT {

// A fileset revision's container: what the catalog and its status report
// know of it.
class FilesetContainer
{
public:
    quint32 filesetId = 0;
    quint32 revisionId = 0;
    QString filesetName;
    QString revisionName;
    QString version;
    int status = 0; // a fileset status code, see filesetStatusText

    // "Fileset <name> <revision name>", with " (ID: <fileset>, revision ID:
    // <revision>)" when asked or when the name is empty.
    static QString displayName(const FilesetContainer &container, bool withIds);

    // Reads the container's file from disk so that its name and version are
    // known; false when there is no readable file.
    bool processFilesetContainer();
};

using FilesetContainerPtr = QSharedPointer<FilesetContainer>;

// Fileset status codes with a user-visible text.
enum FilesetStatusCode : int {
    kStatusUnknown = 0,
    kStatusPending = 1,
    kStatusDownloading = 2,
    kStatusActive = 3,
    kStatusFailed = 4,
};

// The user-visible text of a status, translated; for origins 1 (kiosk) and
// 2 (dependency) "Active" reads "Installed via Kiosk" and "Installed as
// dependency". With progress, downloading reads "Downloading: %1%" with the
// placeholder left for the caller.
QString filesetStatusText(int status, int installOrigin, bool progress);

// Discards the cached list of installed configuration profiles, so that the
// next query reads it anew.
void clearInstalledProfilesCache();
QStringList installedProfiles();

} // namespace VT
