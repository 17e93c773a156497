/*
 * Builds the daemon's fixed paths from one mutex-guarded copy of the settings, which configure()
 * replaces. Accessors for files under the data root mostly go through dataFile() to dataFolder(),
 * which fetches the current root, creates it if needed and lets the name be appended. Ownership
 * checks compare cleaned path text by whole components.
 */
#include "core/Paths.h"

#include "core/ClientConstants.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

constexpr mode_t kDataRootMode = 0755;

// The mutex guards settings; configure() and settings() hold it just for the copy, so callers work
// on a snapshot of their own.
struct ConfiguredSettings
{
    QMutex mutex;
    VT::Paths::Settings settings;
};

// A function-local static is initialised once, on first use, even when several threads ask at the
// same moment.
ConfiguredSettings &configured()
{
    static ConfiguredSettings c;
    return c;
}

// Creates every missing folder of the path with the given mode, whatever
// the process's umask.
void makePath(const QString &path, mode_t mode)
{
    // Cleaning drops doubled and trailing slashes and resolves "..", so each remaining slash ends
    // exactly one folder name.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    // Skips the leading slash: "/var/Vantrell" leads to mkdir of "/var" and then of
    // "/var/Vantrell".
    qsizetype from = 1;
    while (true) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        const QByteArray native = QFile::encodeName(part);
        // The umask may strip bits from mkdir's mode, so chmod sets them again. It runs just for
        // folders made here: an existing parent such as "/var" makes mkdir fail, keeps its own
        // mode, and the walk goes on.
        if (::mkdir(native.constData(), mode) == 0)
            ::chmod(native.constData(), mode);
        if (slash < 0)
            break;
        from = slash + 1;
    }
}

QString dataFile(const QString &name)
{
    return QDir::toNativeSeparators(VT::Paths::dataFolder().absoluteFilePath(name));
}

// Both arguments must already be normalised. Behind the prefix there must be a slash:
// "/var/VantrellX" has an "X" at index 13 and is not inside "/var/Vantrell". The index is valid
// because an equal path was accepted before it is used.
bool isInside(const QString &path, const QString &folder)
{
    // Every string starts with an empty prefix, so without this check each absolute path would
    // count as inside.
    if (folder.isEmpty())
        return false;
    // After the prefix "/" comes the first letter of a name and not a slash, so the general test
    // below would fail for the root.
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

QString normalised(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

namespace VT::Paths {

void configure(const Settings &settings)
{
    ConfiguredSettings &c = configured();
    QMutexLocker lock(&c.mutex);
    c.settings = settings;
}

Settings settings()
{
    ConfiguredSettings &c = configured();
    QMutexLocker lock(&c.mutex);
    return c.settings;
}

QDir dataFolder()
{
    const QString root = settings().dataRoot;
    QDir dir(root);
    if (!dir.exists())
        makePath(root, kDataRootMode);
    return dir;
}

QString catalogFile()
{
    return dataFile(QStringLiteral("theCatalog"));
}
QString userNotificationsFile()
{
    return dataFile(QStringLiteral("user_notifications.json"));
}
QString customFile()
{
    return dataFile(QStringLiteral("custom.ini"));
}
QString customFieldsFile()
{
    return dataFile(QStringLiteral("customfields.ini"));
}
QString customFieldValuesFile()
{
    return dataFile(QStringLiteral("customfieldsvalues.ini"));
}
QString newUserManifestFile()
{
    return dataFile(QStringLiteral("newUserManifest"));
}
QString imagingManifestFile()
{
    return dataFile(QStringLiteral("imagingManifest"));
}

QString userManifestFile(quint32 id)
{
    return dataFile(QStringLiteral("%1%2").arg(kUserManifestPrefix).arg(id));
}

QString smartFilterManifestFile(quint64 id)
{
    return dataFile(QStringLiteral("%1%2M").arg(kSmartFilterManifestPrefix).arg(id));
}

QString imagingFolder(quint32 id)
{
    return dataFile(QStringLiteral("VTIM%1").arg(id));
}
QString filesetFolder(quint32 filesetId)
{
    return dataFile(QStringLiteral("VT%1").arg(filesetId));
}

QString filesetContainerFile(quint32 revisionId, quint32 version)
{
    return dataFile(QStringLiteral("Fileset%1v%2").arg(revisionId).arg(version));
}

QString filesetIndexFile(quint32 revisionId, quint32 version)
{
    return dataFile(QStringLiteral("VT%1-%2.index").arg(revisionId).arg(version));
}

QString symmetricKeyFile(const QString &suffix)
{
    return QDir(settings().installationFolder)
        .absoluteFilePath(QStringLiteral("certs/db_symmetric_key%1.aes").arg(suffix));
}

// Gives the same name as filesetFolder() for the same number: id 7 becomes "VT7" in both.
QString fileDataPath(quint32 fileId)
{
    return dataFile(QStringLiteral("VT%1").arg(fileId));
}

std::unique_ptr<QDirIterator> filesetContainerFiles(quint32 revisionId)
{
    // The "v" in the pattern ends the number, so revision 12 does not pick up "Fileset123v1".
    return std::make_unique<QDirIterator>(dataFolder().absolutePath(),
                                          QStringList{QStringLiteral("Fileset%1v*").arg(revisionId)}, QDir::Files);
}

QDir smartFilterManifestFolder()
{
    return dataFolder();
}

QString trustStoreFolder()
{
    return QDir(settings().dataRoot).filePath(QStringLiteral("trust_store"));
}

QString installerLogFile(quint32 installerId)
{
    if (installerId == 0)
        return settings().logFile;
    return QStringLiteral("/usr/local/etc/VantrellInstallerLogfiles/%1.log").arg(installerId);
}

QString installersFolderName()
{
    return QStringLiteral("VantrellInstallers");
}
QString installersFolder()
{
    return QStringLiteral("/usr/local/etc/") + installersFolderName();
}
QDir systemLogFolder()
{
    return QDir(QStringLiteral("/private/var/log"));
}

QDir translationsFolder()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
}

bool isClientOwnedPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // Tested on the path as given, before it is made absolute, so the folder plays no part.
    if (path.endsWith(QLatin1String("vtcld.newprefs.plist")))
        return true;
    // The data root gets the same treatment below, since a configured trailing slash would
    // otherwise defeat the comparison.
    const QString p = normalised(path);
    return isInside(p, QStringLiteral("/usr/local/etc")) || isInside(p, normalised(settings().dataRoot));
}

} // namespace VT::Paths
