#include "QtClient/FilesetContainer/AllUsers.h"

#include <QMutexLocker>

namespace VT {

AllUsers &AllUsers::instance()
{
    static AllUsers allUsers;
    return allUsers;
}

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
    QMutexLocker lock(&m_mutex);
    return isAllUsersPath(path);
}

} // namespace VT
