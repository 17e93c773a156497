/*
 * Stores a fingerprint in QSettings behind a cache guarded by one mutex. The public methods take
 * the lock and pass on to the Locked ones, which a subclass calls when it already holds the mutex;
 * calling a public one then would deadlock, since QMutex is not recursive.
 */
#include "security/FingerprintHandler.h"

#include "core/Log.h"
#include "core/PlatformHooks.h"

#include <memory>

namespace VT {

FingerprintHandler::FingerprintHandler(QSettings::Scope scope, const QString &organization, const QString &application,
                                       const QString &settingsKey)
    : m_scope(scope)
    , m_organization(organization)
    , m_application(application)
    , m_settingsKey(settingsKey)
{ }

FingerprintHandler::~FingerprintHandler() = default;

QString FingerprintHandler::storedFingerprint()
{
    QMutexLocker lock(&m_mutex);
    return storedFingerprintLocked();
}

bool FingerprintHandler::storeFingerprint(const QString &fingerprint)
{
    QMutexLocker lock(&m_mutex);
    return storeFingerprintLocked(fingerprint);
}

bool FingerprintHandler::clearFingerprint()
{
    // No lock is taken here because storeFingerprint() takes it.
    return storeFingerprint(QString());
}

void FingerprintHandler::forgetCachedFingerprintForTest()
{
    QMutexLocker lock(&m_mutex);
    m_cachedFingerprint.clear();
}

QString FingerprintHandler::storedFingerprintLocked()
{
    // An empty cache counts as not read yet, so while nothing is stored each call goes to the
    // settings again.
    if (m_cachedFingerprint.isEmpty()) {
        const std::unique_ptr<QSettings> settings(createSettings(m_scope, m_organization, m_application));
        m_cachedFingerprint = settings->value(m_settingsKey).toString();
    }
    return m_cachedFingerprint;
}

bool FingerprintHandler::storeFingerprintLocked(const QString &fingerprint)
{
    // The cache is set before the write, so this process keeps using the value even if the store
    // fails.
    m_cachedFingerprint = fingerprint;
    const std::unique_ptr<QSettings> settings(createSettings(m_scope, m_organization, m_application));
    settings->setValue(m_settingsKey, fingerprint);
    // QSettings writes lazily and says nothing of a failed write until asked.
    settings->sync();
    if (settings->status() == QSettings::NoError)
        return true;
    VT_LOG(Log::Fatal, QStringLiteral("The machine fingerprint could not be written to %1; the next start will compute "
                                      "another one and the server will take this computer for a new one")
                           .arg(settings->fileName()));
    return false;
}

} // namespace VT
