#pragma once

#include <QHash>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace VT {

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
