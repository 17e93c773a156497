#include "inventory/FixedFolder.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct MovedFolder
{
    QMutex mutex;
    QString path; // guarded by mutex; empty: the real folder
};

MovedFolder &movedFolder()
{
    static MovedFolder instance;
    return instance;
}

// Sets the moved folder and returns the one it replaced.
QString exchangePath(const QString &path)
{
    MovedFolder &moved = movedFolder();
    const QMutexLocker lock(&moved.mutex);
    QString previous = moved.path;
    moved.path = path;
    return previous;
}

} // namespace

QString FixedFolder::path()
{
    MovedFolder &moved = movedFolder();
    const QMutexLocker lock(&moved.mutex);
    return moved.path.isEmpty() ? QString::fromLatin1(kPath) : moved.path;
}

FixedFolder::Override::Override(const QString &path)
    : m_previous(exchangePath(path))
{ }

FixedFolder::Override::~Override()
{
    exchangePath(m_previous);
}
