#include "core/PrefManager.h"

#include "core/Singleton.h"

#include <QFile>
#include <QSettings>

namespace VT {

PrefManager::PrefManager() = default;

PrefManager *PrefManager::instance()
{
    static PrefManager manager;
    moveSingletonToMainThread(&manager);
    return &manager;
}

bool PrefManager::load(const QString &path, bool)
{
    preferencesPath = path;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    bool ok = false;
    const int level = settings.value(QStringLiteral("debugLevel")).toInt(&ok);
    if (ok)
        debugLevel = level;
    return true;
}

} // namespace VT
