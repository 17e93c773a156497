/*
 * Answers questions about a parsed configuration profile, either from its top-level keys or by
 * walking its list of payloads. The payload queries identify a payload by its type and mostly stop
 * at the first match. The network queries pick a type and key from a table and go through
 * profilePayloadValue, while the account query visits the whole list. Missing keys or values of
 * another type turn into empty strings, maps or lists through QVariant, so malformed profiles need
 * no separate error path.
 */
#include "core/ConfigurationProfile.h"

#include "core/ClientConstants.h"

#include <QVariantList>

namespace VT {

namespace {

using ProfileKey::kPayloadContent;
using ProfileKey::kPayloadDescription;
using ProfileKey::kPayloadDisplayName;
using ProfileKey::kPayloadIdentifier;
using ProfileKey::kPayloadType;
const QString kPayloadScope = QStringLiteral("PayloadScope");
const QString kDEConfigurationName = QStringLiteral("DEConfigurationName");
const QString kVpnUuidKey = QStringLiteral("VPNUUID");

const QString kCommandPolicyType = QStringLiteral("com.vantrell.mobiledevice.commandpolicy");
const QString kFileVaultType = QStringLiteral("com.apple.MCX.FileVault2");
const QString kDiskEncryptionName = QStringLiteral("Disk Encryption");

struct NetworkPayload
{
    const char *type;
    const char *key;
};

// These values index kNetworkPayloads, so both must keep the same order; inserting a row in only
// one would make a query read another payload kind.
enum NetworkPayloadIndex {
    Vpn,
    ContentFilter,
    DnsProxy,
    Relay
};

constexpr NetworkPayload kNetworkPayloads[] = {
    {"com.apple.vpn.managed.applayer", "VPNUUID"},
    {"com.apple.webcontent-filter", "ContentFilterUUID"},
    {"com.apple.dnsProxy.managed", "DNSProxyUUID"},
    {"com.apple.relay.managed", "RelayUUID"},
};

const QStringList &accountPayloadTypes()
{
    static const QStringList types = {
        QStringLiteral("com.apple.caldav.account"),
        QStringLiteral("com.apple.carddav.account"),
        QStringLiteral("com.apple.subscribedcalendar.account"),
        QStringLiteral("com.apple.mail.managed"),
        QStringLiteral("com.apple.ldap.account"),
        QStringLiteral("com.apple.eas.account"),
        QStringLiteral("com.apple.google-oauth"),
    };
    return types;
}

QVariantList payloads(const QVariantMap &profile)
{
    // A profile without this key, or with a value that is no list, gives an empty list, so the
    // callers' loops do not run and they return false.
    return profile.value(kPayloadContent).toList();
}

bool networkPayloadValue(const QVariantMap &profile, NetworkPayloadIndex index, QString &value)
{
    const NetworkPayload &entry = kNetworkPayloads[index];
    return profilePayloadValue(profile, QString::fromLatin1(entry.type), QString::fromLatin1(entry.key), value);
}

} // namespace

QString profilePayloadIdentifier(const QVariantMap &profile)
{
    return profile.value(kPayloadIdentifier).toString();
}

QString profilePayloadDisplayName(const QVariantMap &profile)
{
    return profile.value(kPayloadDisplayName).toString();
}

QString profilePayloadDescription(const QVariantMap &profile)
{
    return profile.value(kPayloadDescription).toString();
}

QString profilePayloadScope(const QVariantMap &profile)
{
    return profile.value(kPayloadScope).toString();
}

bool profileHasCommandPolicy(const QVariantMap &profile)
{
    const QVariantList list = payloads(profile);
    for (const QVariant &payload : list) {
        // An element that is not a map becomes an empty map, whose type is an empty string and
        // matches nothing here.
        if (payload.toMap().value(kPayloadType).toString() == kCommandPolicyType)
            return true;
    }
    return false;
}

bool profileFileVaultConfigurationName(const QVariantMap &profile, QString &name)
{
    const QVariantList list = payloads(profile);
    for (const QVariant &element : list) {
        const QVariantMap payload = element.toMap();
        // Both type and display name must match; a FileVault payload with another name is passed
        // over and the search goes on.
        if (payload.value(kPayloadType).toString() == kFileVaultType
            && payload.value(kPayloadDisplayName).toString() == kDiskEncryptionName) {
            name = payload.value(kDEConfigurationName).toString();
            return true;
        }
    }
    return false;
}

bool profilePayloadValue(const QVariantMap &profile, const QString &payloadType, const QString &key, QString &value)
{
    const QVariantList list = payloads(profile);
    for (const QVariant &element : list) {
        const QVariantMap payload = element.toMap();
        if (payload.value(kPayloadType).toString() == payloadType) {
            // The first payload of the type settles the answer even without the key: value is then
            // overwritten with an empty string and the result is still true. A later payload of
            // the same type is not consulted.
            value = payload.value(key).toString();
            return true;
        }
    }
    return false;
}

bool profileVpnUuid(const QVariantMap &profile, QString &uuid)
{
    return networkPayloadValue(profile, Vpn, uuid);
}

bool profileContentFilterUuid(const QVariantMap &profile, QString &uuid)
{
    return networkPayloadValue(profile, ContentFilter, uuid);
}

bool profileDnsProxyUuid(const QVariantMap &profile, QString &uuid)
{
    return networkPayloadValue(profile, DnsProxy, uuid);
}

bool profileRelayUuid(const QVariantMap &profile, QString &uuid)
{
    return networkPayloadValue(profile, Relay, uuid);
}

bool profileAccountVpnUuids(const QVariantMap &profile, QStringList &uuids)
{
    bool found = false;
    const QVariantList list = payloads(profile);
    for (const QVariant &element : list) {
        const QVariantMap payload = element.toMap();
        if (!accountPayloadTypes().contains(payload.value(kPayloadType).toString()))
            continue;
        // Set before looking for a UUID, so true means that an account payload exists, not that
        // uuids grew.
        found = true;
        // Without this check, an account payload lacking the key would add an empty string to the
        // list.
        if (payload.contains(kVpnUuidKey)) {
            const QString uuid = payload.value(kVpnUuidKey).toString();
            // The check also covers entries the caller passed in: with uuids holding A and two
            // mail payloads carrying A and B, the list ends as A, B.
            if (!uuids.contains(uuid))
                uuids.append(uuid);
        }
    }
    return found;
}

} // namespace VT
