#include "inventory/FixedFolder.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

struct Override
{
    QMutex mutex;
    QString path; // guarded by mutex; empty: the real folder
};

Override &folderOverride()
{
    static Override instance;
    return instance;
}

} // namespace

QString FixedFolder::path()
{
    Override &o = folderOverride();
    const QMutexLocker lock(&o.mutex);
    return o.path.isEmpty() ? QString::fromLatin1(kPath) : o.path;
}

void FixedFolder::setPathForTest(const QString &path)
{
    Override &o = folderOverride();
    const QMutexLocker lock(&o.mutex);
    o.path = path;
}
