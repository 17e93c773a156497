#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace VT {

class File;

// The per-user copies of "All Users" folders that other platforms keep.
// Linux has no such folders: the user list stays empty, no path is an All
// Users path and every operation answers false. Every operation holds the
// recursive All Users lock for its whole run; callable from any thread.
class AllUsers
{
public:
    static AllUsers &instance();

    bool isAllUsersPath(const QString &path);
    // Whether the list of users changed; never on Linux.
    bool refreshUsers();
    // Creates the per-user copies of an All Users folder; the result is that
    // of isAllUsersPath.
    bool createAllUsersFolders(const QString &path);

    // The per-user copies of an All Users path ("All Users" replaced by each
    // user's name); empty here.
    QStringList pathsForAllUsers(const QString &path);
    void setFlagsForUserCopies(const File &file);
    void setModeForUserCopies(const File &file);
    // Copies an activated file to every user's copy of its path; false when
    // the path is no All Users path or does not exist.
    bool copyToUserFolders(File &file, bool internalVersion);
    bool setAclForUserCopies(const QString &path, const QByteArray &securityDescriptor);
    // The user whose per-user copy the path is; empty when none.
    QString userNameOfPath(const QString &path);
    void setOwnerForUserCopy(const QString &path);
    // Removes the empty per-user copies of a folder tree.
    void deleteEmptyUserFolders(const QString &path, const QSet<QString> &folderPaths);
    // Deletes the per-user copies of an All Users file (unlocking them first
    // when asked); false when the path is no All Users path.
    bool deleteUserCopies(const QString &path, bool unlockFirst);
    // Moves the per-user copies of an All Users file to the users' copies of
    // the destination; false when neither is an All Users path.
    bool moveUserCopies(const QString &from, const QString &to);
    // Asks for the All Users copies to be activated again (verification
    // found one missing); activation clears it.
    void setReactivationRequested(bool on);
    bool reactivationRequested();
    // Removes "<users' base folder>/All Users" (below the fileset root) and
    // everything in it; the result is that of the removal.
    bool removeAllUsersFolder();
    // Links to the target in every user's copy of the pattern path where All
    // Users links apply; they never do here, so false and nothing is made.
    bool createAllUsersLinks(const QString &linkTarget, const QString &linkPathPattern);
    // Never called by the daemon: gives every user's folder back to its user.
    void setDefaultOwnershipForUserFolders();

private:
    AllUsers();

    QStringList m_userNames;
    QHash<QString, quint32> m_userIds;
    QHash<QString, quint32> m_groupIds;
    bool m_reactivationRequested = false;
    const QString m_usersRoot;
    QRecursiveMutex m_mutex;
};

} // namespace VT
