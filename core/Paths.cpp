#include "core/Paths.h"

#include "core/PrefManager.h"

#include <QDir>

namespace VT::Paths {

QString trustStoreFolder()
{
    return QDir(PrefManager::instance()->dataRoot).filePath(QStringLiteral("trust_store"));
}

} // namespace VT::Paths
