/*
 * Keeps per-user copies in step with files below "All Users", which on Linux comes down to almost
 * nothing. Most operations ask isAllUsersPath first, and its constant false stops them before they
 * touch a file; others loop over m_userNames, which is empty here. Removing the All Users folder
 * and keeping the reactivation flag still do real work. One shared instance holds the user list,
 * the flag and the lock, and the lock must be recursive because operations call one another while
 * holding it.
 */
#include "QtClient/FilesetContainer/AllUsers.h"

#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QProcess>

namespace VT {

namespace {
const QString kAllUsers = QStringLiteral("All Users");
} // namespace

// Created on first use; C++ guarantees that a static local is initialised once even when several
// threads arrive together.
AllUsers &AllUsers::instance()
{
    static AllUsers allUsers;
    return allUsers;
}

// The base folder has no trailing slash, so code that builds on it adds its own separator.
AllUsers::AllUsers()
    : m_usersRoot(QStringLiteral("/Users"))
{ }

bool AllUsers::isAllUsersPath(const QString &)
{
    QMutexLocker lock(&m_mutex);
    return false;
}

bool AllUsers::refreshUsers()
{
    QMutexLocker lock(&m_mutex);
    return false;
}

bool AllUsers::createAllUsersFolders(const QString &path)
{
    // isAllUsersPath takes the same lock again on this thread; with a plain mutex this call would
    // deadlock.
    QMutexLocker lock(&m_mutex);
    return isAllUsersPath(path);
}

// Each operation below asks isAllUsersPath first and, on Linux, stops there.

QStringList AllUsers::pathsForAllUsers(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    QStringList paths;
    if (!isAllUsersPath(path))
        return paths;
    // replace() edits in place, so each user starts from a new copy of the path: "/Users/All
    // Users/Docs" becomes "/Users/guest/Docs" for user guest.
    for (const QString &user : std::as_const(m_userNames))
        paths.append(QString(path).replace(kAllUsers, user));
    return paths;
}

void AllUsers::setFlagsForUserCopies(const File &file)
{
    QMutexLocker lock(&m_mutex);
    if (!isAllUsersPath(file.targetPath()))
        return;
    for (const QString &copy : pathsForAllUsers(file.targetPath())) {
        Q_UNUSED(copy);
        applyFileFlags(file.attributes());
    }
}

void AllUsers::setModeForUserCopies(const File &file)
{
    QMutexLocker lock(&m_mutex);
    if (!isAllUsersPath(file.targetPath()))
        return;
    for (const QString &copy : pathsForAllUsers(file.targetPath()))
        setPathMode(copy, file.mode());
}

bool AllUsers::copyToUserFolders(File &file, bool)
{
    QMutexLocker lock(&m_mutex);
    // The copies follow the user list, which is empty on this platform.
    return isAllUsersPath(file.targetPath()) && QFileInfo::exists(file.targetPath());
}

bool AllUsers::setAclForUserCopies(const QString &path, const QByteArray &)
{
    QMutexLocker lock(&m_mutex);
    return isAllUsersPath(path);
}

// The slash after the name makes the match exact: "/Users/guest2/a" does not belong to guest, and
// neither does "/Users/guest" itself, only what lies below it.
QString AllUsers::userNameOfPath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    for (const QString &user : std::as_const(m_userNames))
        if (path.startsWith(m_usersRoot + QLatin1Char('/') + user + QLatin1Char('/')))
            return user;
    return QString();
}

void AllUsers::setOwnerForUserCopy(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    const QString user = userNameOfPath(path);
    if (user.isEmpty())
        return;
    // value() gives 0 for a user missing from the table, and the test below then leaves the owner
    // unchanged, so a copy is never handed to root by default.
    const quint32 uid = m_userIds.value(user);
    const quint32 gid = m_groupIds.value(user);
    if (uid != 0 && gid != 0)
        setPathOwner(path, uid, gid);
}

void AllUsers::deleteEmptyUserFolders(const QString &path, const QSet<QString> &)
{
    QMutexLocker lock(&m_mutex);
    if (!isAllUsersPath(path))
        return;
}

// A copy that cannot be unlocked is logged and skipped, and the rest are still tried. The result
// says only that the path was an All Users path, not that each copy is gone.
bool AllUsers::deleteUserCopies(const QString &path, bool unlockFirst)
{
    QMutexLocker lock(&m_mutex);
    if (!isAllUsersPath(path))
        return false;
    for (const QString &copy : pathsForAllUsers(path)) {
        if (unlockFirst && !unlockFile(copy)) {
            VT_LOG(Log::Debug, QStringLiteral("Error unlocking All Users file %1").arg(copy));
            continue;
        }
        VT_LOG(Log::Debug, QStringLiteral("Attempting to delete all users file: %1").arg(copy));
        QFile::remove(copy);
        // Looks at the disk rather than at the result of remove(), so a copy that was absent from
        // the start is not reported as an error.
        if (QFileInfo::exists(copy))
            VT_LOG(Log::Info, QStringLiteral("Error deleting All Users file %1").arg(copy));
    }
    return true;
}

bool AllUsers::moveUserCopies(const QString &from, const QString &to)
{
    QMutexLocker lock(&m_mutex);
    // Both paths are examined; Linux has no All Users folders, so there is
    // never a copy to move.
    return isAllUsersPath(from) && isAllUsersPath(to);
}

// activateAllFiles clears the flag before it starts, so a request made during the activation
// survives it.
void AllUsers::setReactivationRequested(bool on)
{
    QMutexLocker lock(&m_mutex);
    m_reactivationRequested = on;
}

bool AllUsers::reactivationRequested()
{
    QMutexLocker lock(&m_mutex);
    return m_reactivationRequested;
}

// Unlike its neighbours it does not ask isAllUsersPath, so it removes a real folder on Linux too.
// With "/mnt/root" as the root override, that is "/mnt/root/Users/All Users".
bool AllUsers::removeAllUsersFolder()
{
    QMutexLocker lock(&m_mutex);
    const QString folder = QStringLiteral("%1/%2").arg(rootPathOverride() + m_usersRoot, kAllUsers);
    VT_LOG(Log::Trace, QStringLiteral("About to delete ") + folder);
    return removeDirectoryRecursively(folder, false, true, true);
}

bool AllUsers::createAllUsersLinks(const QString &linkTarget, const QString &)
{
    QMutexLocker lock(&m_mutex);
    // The links would follow the user list; whether they apply to a target
    // has one answer on this platform.
    Q_UNUSED(linkTarget);
    return false;
}

void AllUsers::setDefaultOwnershipForUserFolders()
{
    QMutexLocker lock(&m_mutex);
    VT_LOG(Log::Info, QStringLiteral("AllUsers::setDefaultOwnershipForUserFolders(), resetting user folders to their "
                                     "proper owners..."));
    // One detached process per user: nothing waits for them, so ownership may still be changing
    // after the return. An empty user list starts none.
    for (const QString &user : std::as_const(m_userNames))
        QProcess::startDetached(QStringLiteral("/usr/sbin/chown"),
                                {QStringLiteral("-R"), user, rootPath() + QStringLiteral("Users/") + user});
}

} // namespace VT
