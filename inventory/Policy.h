#pragma once

#include "inventory/PolicyPayload.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariantList>

#include <memory>
#include <vector>

// A delivered policy: its payloads in the order the server gave them, owned
// by the policy.
class Policy : public std::vector<std::unique_ptr<PolicyPayload>>
{
public:
    Policy() = default;
    Policy(Policy &&) = default;
    Policy &operator=(Policy &&) = default;
};

// toVariantMap of each payload, in order.
QVariantList policyToVariantList(const Policy &policy);
// The payloads the factory can create, in list order; the other elements
// (unknown or missing bundle id, no dictionary) are dropped.
Policy policyFromVariantList(const QVariantList &payloads);

// The "name" of the first general, DDM general or DDM asset general
// payload; the translated "Unnamed" when there is none.
QString policyDisplayName(const Policy &policy);
// A general payload named `name` and a kiosk payload with "app_name" (left
// out when empty).
Policy makeKioskPolicy(const QString &name, const QString &appName);
// The dictionaries of one kind, each stamped with "fsId" = filesetId, as
// toVariantMap gives them; dictionaries of other kinds or that the factory
// cannot create are skipped.
QVariantList payloadMapsForFileset(const QVariantList &payloads, const QString &bundleId, quint32 filesetId);
// (bundle id, typeTraitA) of each dictionary the factory can create, in
// list order.
QList<QPair<QString, bool>> payloadTypeTraits(const QVariantList &payloads);
