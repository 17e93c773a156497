/*
 * Maps absolute system paths into the temporary folder before writing or deleting there.
 */
#include "testing/SystemRootFolder.h"

#include "testing/TestSupport.h"

#include <QFile>

namespace vttest {

bool SystemRootFolder::put(const QString &absolutePath, const QByteArray &content) const
{
    return writeFile(filePath(absolutePath), content);
}

bool SystemRootFolder::remove(const QString &absolutePath) const
{
    const QString path = filePath(absolutePath);
    // QFile::remove fails for a missing file, which still counts as gone.
    return QFile::remove(path) || !QFile::exists(path);
}

} // namespace vttest
