#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// Read-only queries on a configuration profile already parsed from its
// property list. Payload kinds compare case-sensitively. No state.
namespace VT {

QString profilePayloadIdentifier(const QVariantMap &profile);
QString profilePayloadDisplayName(const QVariantMap &profile);
QString profilePayloadDescription(const QVariantMap &profile);
QString profilePayloadScope(const QVariantMap &profile);

bool profileHasCommandPolicy(const QVariantMap &profile);

// The "DEConfigurationName" of the first disk-encryption payload named
// "Disk Encryption"; name is left untouched when there is none.
bool profileFileVaultConfigurationName(const QVariantMap &profile, QString &name);

// The value of key in the first payload of the kind (empty when that
// payload lacks the key); value is left untouched when no payload matches.
bool profilePayloadValue(const QVariantMap &profile, const QString &payloadType, const QString &key, QString &value);
bool profileVpnUuid(const QVariantMap &profile, QString &uuid);
bool profileContentFilterUuid(const QVariantMap &profile, QString &uuid);
bool profileDnsProxyUuid(const QVariantMap &profile, QString &uuid);
bool profileRelayUuid(const QVariantMap &profile, QString &uuid);

// True when some payload is an account payload; uuids gains the distinct
// "VPNUUID" values of those payloads that it does not hold yet.
bool profileAccountVpnUuids(const QVariantMap &profile, QStringList &uuids);

} // namespace VT
