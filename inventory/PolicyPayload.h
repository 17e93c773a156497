#pragma once

#include <QString>
#include <QVariantMap>

// A policy payload as the server delivers it: a map of named values whose
// "bundle_id" names the payload's kind. Subclasses give the kinds their
// behaviour; the factory creates them from the map.
class PolicyPayload
{
public:
    explicit PolicyPayload(const QVariantMap &payload)
        : m_payload(payload)
    { }
    virtual ~PolicyPayload() = default;

    const QVariantMap &payload() const { return m_payload; }
    QString bundleId() const { return m_payload.value(QStringLiteral("bundle_id")).toString(); }

private:
    QVariantMap m_payload;
};
