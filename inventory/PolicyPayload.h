#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// A policy payload as the server delivers it: the map holds its keys and
// values exactly as delivered, and "bundle_id" names its kind. Subclasses
// add no data, so a payload is copied by copying the map; the factory
// creates them from a dictionary.
class PolicyPayload : public QMap<QString, QVariant>
{
public:
    PolicyPayload() = default;
    explicit PolicyPayload(const QVariantMap &payload)
        : QMap<QString, QVariant>(payload)
    { }
    virtual ~PolicyPayload();

    virtual QString bundleId() const = 0;
    // Fixed per kind. Only trait A is read (payloadTypeTraits): whether only
    // the first payload of its kind in a policy counts.
    virtual bool typeTraitA() const { return true; }
    virtual bool typeTraitB() const { return false; }
    virtual bool typeTraitC() const { return false; }

    // A copy of the map with "bundle_id" set to bundleId().
    QVariantMap toVariantMap() const;
    // "fsId" as an unsigned number; 0 when absent or not a number.
    quint32 filesetId() const;
};
