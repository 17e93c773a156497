/*
 * Keeps short-lived files in one folder under the data root, which can be emptied as a whole;
 * makeScratchFile creates the folder itself if needed, so it does not depend on an earlier
 * recreateTmpDataFolder.
 */
#include "transfer/TmpDataFolder.h"

#include "core/Paths.h"

#include <QTemporaryFile>

#include <stdexcept>

namespace VT {

QDir tmpDataFolder()
{
    return QDir(Paths::dataFolder().absoluteFilePath(QStringLiteral("tmp_data")));
}

void recreateTmpDataFolder()
{
    QDir folder = tmpDataFolder();
    folder.removeRecursively();
    QDir().mkpath(folder.absolutePath());
}

std::shared_ptr<QTemporaryFile> makeScratchFile(const QString &nameTemplate)
{
    const QDir folder = tmpDataFolder();
    QDir().mkpath(folder.absolutePath());
    auto file = std::make_shared<QTemporaryFile>(folder.absoluteFilePath(nameTemplate));
    // QTemporaryFile creates the file and picks its unique name only on open, so failures show up
    // here.
    if (!file->open())
        throw std::runtime_error(QStringLiteral("Unable to create a temporary file %1 in %2: %3")
                                     .arg(nameTemplate, folder.absolutePath(), file->errorString())
                                     .toStdString());
    return file;
}

} // namespace VT
