#pragma once

#include <QDir>
#include <QDirIterator>
#include <QString>

#include <memory>

// Every file and folder that the daemon finds by a fixed name. Files and
// folders under the data root follow the configured data root anew at every
// call (nothing is cached); each of those accessors creates the data root
// when it is missing and returns the path whether or not that worked.
namespace VT::Paths {

// The preference manager's values that the accessors follow. The daemon top
// passes them in from the preferences; until then these defaults (the
// preference manager's own) hold. Any thread may read or configure them.
struct Settings
{
    QString dataRoot = QStringLiteral("/var/Vantrell");
    QString logFile = QStringLiteral("/var/log/vtcld.log");
    // The installation folder, whose "certs" holds the database key files.
    QString installationFolder = QStringLiteral("/usr/local/vantrell");
};
void configure(const Settings &settings);
Settings settings();

// The data root, created (with missing parents) mode 0755 when missing.
QDir dataFolder();

QString catalogFile();
QString userNotificationsFile();
QString customFile();
QString customFieldsFile();
QString customFieldValuesFile();
QString newUserManifestFile();
QString imagingManifestFile();
QString userManifestFile(quint32 id);
QString smartFilterManifestFile(quint64 id);
QString imagingFolder(quint32 id);
QString filesetFolder(quint32 filesetId);
QString filesetContainerFile(quint32 revisionId, quint32 version);
QString filesetIndexFile(quint32 revisionId, quint32 version);

// Every container file of a revision, any version (files only).
std::unique_ptr<QDirIterator> filesetContainerFiles(quint32 revisionId);
QDir smartFilterManifestFolder();
// "trust_store" under the data root as configured; neither created nor
// given native separators.
QString trustStoreFolder();

// "db_symmetric_key" + suffix + ".aes" in "certs" of the installation
// folder (not created).
QString symmetricKeyFile(const QString &suffix = QString());

// Where the data of one fileset file is stored: "VT" and the id in decimal
// in the data root, absolute, with native separators.
QString fileDataPath(quint32 fileId);

// For installer id 0 the daemon's own log file.
QString installerLogFile(quint32 installerId);
QString installersFolderName();
QString installersFolder();
QDir systemLogFolder();
QDir translationsFolder();

// True for a path inside "/usr/local/etc" or inside the data root, and for
// any path ending in "vtcld.newprefs.plist". Paths are made absolute and
// cleaned first and compared by whole components: "/usr/local/etcetera" is
// not inside "/usr/local/etc", and ".." cannot climb out of a folder.
// Symbolic links are not resolved.
bool isClientOwnedPath(const QString &path);

} // namespace VT::Paths
