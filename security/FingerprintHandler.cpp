#include "security/FingerprintHandler.h"

#include "core/PlatformHooks.h"

#include <memory>

namespace VT {

FingerprintHandler::FingerprintHandler(QSettings::Scope scope_, const QString &organization_,
                                       const QString &application_, const QString &settingsKey_)
    : scope(scope_)
    , organization(organization_)
    , application(application_)
    , settingsKey(settingsKey_)
{ }

FingerprintHandler::~FingerprintHandler() = default;

QString FingerprintHandler::storedFingerprint()
{
    QMutexLocker lock(&mutex);
    return storedFingerprintLocked();
}

void FingerprintHandler::storeFingerprint(const QString &fingerprint)
{
    QMutexLocker lock(&mutex);
    storeFingerprintLocked(fingerprint);
}

void FingerprintHandler::clearFingerprint()
{
    storeFingerprint(QString());
}

QString FingerprintHandler::storedFingerprintLocked()
{
    if (cachedFingerprint.isEmpty()) {
        const std::unique_ptr<QSettings> settings(createSettings(scope, organization, application));
        cachedFingerprint = settings->value(settingsKey).toString();
    }
    return cachedFingerprint;
}

void FingerprintHandler::storeFingerprintLocked(const QString &fingerprint)
{
    {
        const std::unique_ptr<QSettings> settings(createSettings(scope, organization, application));
        settings->setValue(settingsKey, fingerprint);
    }
    cachedFingerprint = fingerprint;
}

} // namespace VT
