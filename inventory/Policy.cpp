/*
 * Converts policies between payload objects and the dictionaries they are delivered and stored as,
 * and answers questions about them. Reading goes through the payload factory, which picks the
 * class, and writing goes through toVariantMap. The loops over a Policy dereference every element,
 * so a policy must hold no null payload; policyFromVariantList keeps this rule.
 */
#include "inventory/Policy.h"

#include "inventory/PolicyPayloadFactory.h"
#include "inventory/PolicyPayloads.h"

#include <QObject>

namespace {

const QString kNameKey = QStringLiteral("name");

bool namesThePolicy(const QString &bundleId)
{
    return bundleId == PolicyGeneralPayload::staticBundleId() || bundleId == DDMGeneralPayload::staticBundleId()
           || bundleId == DDMAssetGeneralPayload::staticBundleId();
}

} // namespace

PolicyPayload::~PolicyPayload() = default;

QVariantMap PolicyPayload::toVariantMap() const
{
    QVariantMap map = *this;
    // Set last, so the class's own bundle id replaces any value stored under that key.
    map.insert(QStringLiteral("bundle_id"), bundleId());
    return map;
}

quint32 PolicyPayload::filesetId() const
{
    bool ok = false;
    const quint32 id = value(QStringLiteral("fsId")).toUInt(&ok);
    // A missing or non-numeric "fsId" gives 0, so such payloads share fileset 0: "12" gives 12,
    // "abc" gives 0.
    return ok ? id : 0;
}

QVariantList policyToVariantList(const Policy &policy)
{
    QVariantList list;
    list.reserve(qsizetype(policy.size()));
    for (const std::unique_ptr<PolicyPayload> &payload : policy)
        list.append(payload->toVariantMap());
    return list;
}

Policy policyFromVariantList(const QVariantList &payloads)
{
    Policy policy;
    for (const QVariant &element : payloads)
        if (std::unique_ptr<PolicyPayload> payload = PolicyPayloadFactory::create(element.toMap()))
            policy.push_back(std::move(payload));
    return policy;
}

QString policyDisplayName(const Policy &policy)
{
    for (const std::unique_ptr<PolicyPayload> &payload : policy)
        if (namesThePolicy(payload->bundleId()))
            return payload->value(kNameKey).toString();
    return QObject::tr("Unnamed");
}

Policy makeKioskPolicy(const QString &name, const QString &appName)
{
    Policy policy;
    auto general = std::make_unique<PolicyGeneralPayload>();
    general->insert(kNameKey, name);
    policy.push_back(std::move(general));
    auto kiosk = std::make_unique<KioskPayload>();
    // PolicyManager tells an absent key from an empty one: without the key it removes the
    // application name from the kiosk settings.
    if (!appName.isEmpty())
        kiosk->insert(QStringLiteral("app_name"), appName);
    policy.push_back(std::move(kiosk));
    return policy;
}

QVariantList payloadMapsForFileset(const QVariantList &payloads, const QString &bundleId, quint32 filesetId)
{
    QVariantList result;
    for (const QVariant &element : payloads) {
        std::unique_ptr<PolicyPayload> payload = PolicyPayloadFactory::create(element.toMap());
        if (!payload || payload->bundleId() != bundleId)
            continue;
        // Stamped after creation, so it replaces an "fsId" that the dictionary brought along.
        payload->insert(QStringLiteral("fsId"), filesetId);
        result.append(payload->toVariantMap());
    }
    return result;
}

QList<QPair<QString, bool>> payloadTypeTraits(const QVariantList &payloads)
{
    QList<QPair<QString, bool>> traits;
    for (const QVariant &element : payloads)
        if (std::unique_ptr<PolicyPayload> payload = PolicyPayloadFactory::create(element.toMap()))
            traits.append({payload->bundleId(), payload->typeTraitA()});
    return traits;
}
