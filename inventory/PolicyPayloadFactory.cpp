/*
 * Turns a delivered dictionary into a payload object by looking up its "bundle_id" in a
 * mutex-guarded map of creators. Both look-ups run the built-in registration before they take the
 * lock: it comes back through registerCreator, which locks the same non-recursive mutex.
 */
#include "inventory/PolicyPayloadFactory.h"

#include "inventory/PolicyPayloadRegistrations.h"

#include <QMap>
#include <QMutex>

namespace {

struct Registry
{
    QMutex mutex;
    QMap<QString, PolicyPayloadFactory::Creator> creators;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void PolicyPayloadFactory::registerCreator(const QString &bundleId, Creator creator)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    r.creators.insert(bundleId, std::move(creator));
}

std::unique_ptr<PolicyPayload> PolicyPayloadFactory::create(const QVariantMap &payload)
{
    registerBuiltInPolicyPayloads();
    const QString bundleId = payload.value(QStringLiteral("bundle_id")).toString();
    Creator creator;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.mutex);
        // Copied out so that the creator runs without the lock; an unknown identifier gives an
        // empty function, which tests false below.
        creator = r.creators.value(bundleId);
    }
    return creator ? std::unique_ptr<PolicyPayload>(creator(payload)) : nullptr;
}

QStringList PolicyPayloadFactory::registeredBundleIds()
{
    registerBuiltInPolicyPayloads();
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.creators.keys();
}
