/*
 * Keeps one process-wide set of settings behind a mutex and hands out copies, so a reader's values
 * do not change under it.
 */
#include "servers/FileServerSettings.h"

#include "core/BusNames.h"
#include "core/Paths.h"

#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace VT {

namespace {

struct SettingsStore
{
    QMutex mutex;
    // Empty until the first set, which tells "never set" from settings with empty values.
    std::optional<FileServerSettings> settings;
};

SettingsStore &store()
{
    static SettingsStore instance;
    return instance;
}

} // namespace

FileServerSettings FileServerSettings::defaults()
{
    FileServerSettings settings;
    settings.storeRoot = Paths::settings().dataRoot;
    settings.expectedPeerHostNames = {Bus::cachingServerTlsHostName(), clientTlsHostName()};
    settings.statisticsFile = settings.storeRoot + QStringLiteral("/tornelStatus");
    return settings;
}

void setFileServerSettings(const FileServerSettings &settings)
{
    QMutexLocker lock(&store().mutex);
    store().settings = settings;
}

FileServerSettings fileServerSettings()
{
    QMutexLocker lock(&store().mutex);
    // Until something is set, the defaults are built on each call under the lock, so defaults()
    // must not call fileServerSettings(): the mutex would block itself.
    return store().settings ? *store().settings : FileServerSettings::defaults();
}

QString clientTlsHostName()
{
    return QStringLiteral(VTCLD_NATS_CLIENT_TLS_HOSTNAME);
}

} // namespace VT
