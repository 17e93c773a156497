#pragma once

#include <QMetaType>
#include <QString>

// One DNS-SD service instance: its name, its registration type (for example
// "_vtcld._tcp") and its domain (empty: the default domain).
class BonjourRecord
{
public:
    BonjourRecord() = default;
    BonjourRecord(const QString &name, const QString &regType, const QString &domain)
        : serviceName(name)
        , registeredType(regType)
        , replyDomain(domain)
    { }

    bool operator==(const BonjourRecord &other) const
    {
        return serviceName == other.serviceName && registeredType == other.registeredType
               && replyDomain == other.replyDomain;
    }

    QString serviceName;
    QString registeredType;
    QString replyDomain;
};

Q_DECLARE_METATYPE(BonjourRecord)
