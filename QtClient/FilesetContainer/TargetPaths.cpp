// Target paths of a container's folders and files, and the protected folders.

#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace VT {

namespace {

// Limit for the walk from a folder up to the root. It ends a walk through parents that refer to
// each other in a circle.
constexpr int kMaxPathSteps = 201;
// Taken out of the folder paths again once they are all built.
const QString kEmptyVarFolder = QStringLiteral("/var/empty");

// The system folders of the platforms whose rules the filesets carry, and
// those of Linux.
const char *const kProtectedFolders[] = {
    "/Applications",
    "/Library",
    "/System",
    "/System/Library",
    "/System/Library/LaunchDaemons",
    "/System/Library/LaunchAgents",
    "/System/Library/Frameworks",
    "/Library/LaunchDaemons",
    "/Library/LaunchAgents",
    "/Library/Frameworks",
    "/Users",
    "/bin",
    "/home",
    "/cores",
    "/dev",
    "/etc",
    "/usr",
    "/sbin",
    "/var",
    "/var/empty",
    "/private",
    "/private/etc",
    "/private/var",
    "/private/var/empty",
    "/private/var/agentx",
    "/private/var/backups",
    "/private/var/mail",
    "/private/var/netboot",
    "/private/var/rwho",
    "/private/var/spool",
    "/private/var/spool/cups",
    "/private/var/spool/cups/tmp",
    "/private/var/spool/fax",
    "/private/var/spool/mqueue",
    "/private/var/spool/postfix",
    "/private/var/spool/postfix/active",
    "/private/var/spool/postfix/bounce",
    "/private/var/spool/postfix/corrupt",
    "/private/var/spool/postfix/defer",
    "/private/var/spool/postfix/deferred",
    "/private/var/spool/postfix/flush",
    "/private/var/spool/postfix/hold",
    "/private/var/spool/postfix/incoming",
    "/private/var/spool/postfix/maildrop",
    "/private/var/spool/postfix/saved",
    "/private/var/spool/postfix/trace",
    "/private/var/spool/uucp",
    "/private/var/virusmails",
    "/private/var/xgrid",
    // Linux.
    "/",
    "/boot",
    "/efi",
    "/lib",
    "/lib32",
    "/lib64",
    "/libx32",
    "/media",
    "/mnt",
    "/opt",
    "/proc",
    "/root",
    "/run",
    "/snap",
    "/srv",
    "/sys",
    "/tmp",
    "/usr/bin",
    "/usr/include",
    "/usr/lib",
    "/usr/lib32",
    "/usr/lib64",
    "/usr/libexec",
    "/usr/libx32",
    "/usr/local",
    "/usr/local/bin",
    "/usr/local/etc",
    "/usr/local/include",
    "/usr/local/lib",
    "/usr/local/sbin",
    "/usr/local/share",
    "/usr/sbin",
    "/usr/share",
    "/usr/src",
    "/var/backups",
    "/var/cache",
    "/var/lib",
    "/var/local",
    "/var/lock",
    "/var/log",
    "/var/mail",
    "/var/opt",
    "/var/run",
    "/var/spool",
    "/var/tmp",
    "/etc/systemd",
    "/etc/systemd/system",
    "/lib/systemd",
    "/lib/systemd/system",
    "/usr/lib/systemd",
    "/usr/lib/systemd/system",
};

// Brings paths to one spelling so that they can be compared as strings: "/usr//lib/" becomes
// "/usr/lib". A relative path is resolved against the current directory; symbolic links are not
// followed.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString dataRoot()
{
    return Paths::settings().dataRoot;
}

// Prefix lists of platforms that install only below some folders; empty on
// Linux, so every folder path counts and no folder is protected.
const QStringList &allowedPrefixes()
{
    static const QStringList none;
    return none;
}

const QStringList &protectedPrefixes()
{
    static const QStringList none;
    return none;
}

// Compares plain text, not path components, so "/usr" also matches "/usrdata". An empty list
// matches nothing.
bool startsWithAny(const QString &path, const QStringList &prefixes)
{
    for (const QString &prefix : prefixes)
        if (path.startsWith(prefix))
            return true;
    return false;
}

} // namespace

const QSet<QString> &protectedFolders()
{
    // Filled at the first call and unchanged afterwards; C++ guarantees that concurrent first
    // calls build it once.
    static const QSet<QString> folders = [] {
        QSet<QString> set;
        for (const char *folder : kProtectedFolders)
            set.insert(QString::fromLatin1(folder));
        return set;
    }();
    return folders;
}

// Only the folder itself is protected, not what lies below it: "/usr/lib" gives true,
// "/usr/lib/app" gives false. An empty path is not protected.
bool isProtectedFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QString clean = cleanAbsolute(path);
    if (protectedFolders().contains(clean))
        return true;
    // The data root follows the preferences, so it is compared at each call.
    const QString root = dataRoot();
    return !root.isEmpty() && clean == cleanAbsolute(root);
}

// Checks the path both as given and as seen below the root, so a system folder is recognised in
// either form.
bool isProtectedTargetPath(const QString &path)
{
    return isProtectedFolder(pathBelowRoot(path)) || isProtectedFolder(path);
}

// Works out the target path of each folder, then of each file, and rebuilds the four path sets
// from nothing. Folders must come first: the files take their folder's path and need to know which
// folders were excluded. Files in excluded folders are removed from the container's table.
void FilesetContainer::buildPathsForAllFolders()
{
    m_folderPaths.clear();
    m_filePaths.clear();
    m_neverOverwritePaths.clear();
    m_keepNewerPaths.clear();

    QSet<quint32> protectedIds;
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
        QStringList components;
        QString prefix = rootPath();
        FolderPtr current = it.value();
        int steps = 0;
        // Climbs from the folder to its parents and puts each name in front. A folder "conf" in
        // "app" directly below the root gives "app", "conf", and so rootPath() followed by
        // "app/conf". The climb ends at the root folder, at a missing parent or at one of the
        // special folders.
        while (current) {
            const quint32 id = current->folderId();
            if (id == Folder::kRootFolderId)
                break;
            bool ends = true;
            // The special folders stand for fixed places, so their own names and parents are not
            // used. What was collected below them is kept and follows the fixed part.
            switch (id) {
            case kUsersFolderId:
                components = QStringList{QStringLiteral("Users"), QStringLiteral("All Users")} + components;
                break;
            case kImagingDriversFolderId:
                components = QStringList{QStringLiteral("imaging"), QStringLiteral("drivers")} + components;
                break;
            // The revision ID keeps the images of different revisions apart: revision 12 puts them
            // below "imaging/images/osx/FS_12" or the same with "windows".
            case kImagingOsxImagesFolderId:
            case kImagingWindowsImagesFolderId:
                components =
                    QStringList{QStringLiteral("imaging"), QStringLiteral("images"),
                                id == kImagingOsxImagesFolderId ? QStringLiteral("osx") : QStringLiteral("windows"),
                                QStringLiteral("FS_%1").arg(m_revisionId)}
                    + components;
                break;
            case kDataRootFolderId:
                // This path is already absolute, so the root prefix is cleared. Splitting "/a/b"
                // gives an empty first part, "a" and "b", and joining them later restores the
                // leading slash.
                components = dataRoot().split(QLatin1Char('/')) + components;
                prefix.clear();
                break;
            case kTrustStoreFolderId:
                components = Paths::trustStoreFolder().split(QLatin1Char('/')) + components;
                prefix.clear();
                break;
            default:
                components.prepend(current->name());
                current = folderById(current->parentFolderId());
                ends = false;
                break;
            }
            if (ends)
                break;
            // Reached when 201 names have been collected and a parent still follows. The path is
            // then built from the names found so far, so the folder still gets a target path.
            if (++steps >= kMaxPathSteps && current) {
                VT_LOG(Log::Fatal, QStringLiteral("Error, endless loop of paths in buildPathsForAllFolders for %1, "
                                                  "version %2")
                                       .arg(displayName(true))
                                       .arg(m_version));
                break;
            }
        }
        // Nothing is inserted between the prefix and the first name. For the root folder itself
        // there are no names, and the path is the cleaned prefix.
        const QString path = cleanAbsolute(prefix + components.join(QLatin1Char('/')));
        it.value()->setTargetPath(path);
        // With both lists empty the second test holds for every path, so no folder ends up in
        // protectedIds. With filled lists, an allowed prefix wins over a protected one.
        if (startsWithAny(path, allowedPrefixes()) || !startsWithAny(path, protectedPrefixes()))
            m_folderPaths.insert(path);
        else
            protectedIds.insert(it.key());
    }
    // Only the set loses this path; a folder that resolved to it keeps its target path.
    m_folderPaths.remove(kEmptyVarFolder);

    // Entries may be erased on the way, so the iterator moves on either through erase() or at the
    // end of the body.
    for (auto it = m_files.begin(); it != m_files.end();) {
        const FilePtr &file = it.value();
        const QString path = cleanAbsolute(folderPathById(file->folderId()) + QLatin1Char('/') + file->name());
        if (protectedIds.contains(file->folderId())) {
            VT_LOG(Log::Trace, QStringLiteral("File %1 (%2, version %3) in a protected folder, ignoring it")
                                   .arg(path, displayName(true))
                                   .arg(m_version));
            // The file reference points into the table and dies with the entry, so the message
            // above has to come first.
            it = m_files.erase(it);
            continue;
        }
        file->setTargetPath(path);
        m_filePaths.insert(path);
        // A file goes into at most one of the two sets; keeping newer files takes precedence over
        // never overwriting.
        if (file->skipsOverwritingNewerFiles())
            m_keepNewerPaths.insert(path);
        else if (file->isNeverOverwrite())
            m_neverOverwritePaths.insert(path);
        ++it;
    }
}

} // namespace VT
