#pragma once

#include "servers/BonjourRecord.h"

#include <QObject>

#include <memory>

// Announces one local TCP service through DNS Service Discovery (the dns_sd
// library and the system's DNS-SD daemon). The registration lasts as long
// as the object, or until the DNS-SD daemon goes away: then the
// registration is dropped with one log line and nothing is retried; a new
// object registers again. Works in the thread of the object, whose event
// loop delivers the daemon's replies.
class BonjourServiceRegister : public QObject
{
public:
    explicit BonjourServiceRegister(QObject *parent = nullptr);
    ~BonjourServiceRegister() override;

    // False when the library refused the registration (no DNS-SD daemon, for
    // one); nothing is logged then. A null name lets the daemon use the
    // computer's name; an empty domain is the default domain.
    bool registerService(const BonjourRecord &record, quint16 port);
    bool registerService(const QString &name, const QString &type, const QString &domain, quint16 port);
    bool registerService(const QString &name, const QString &type, quint16 port);
    bool registerService(const QString &type, quint16 port);

    // The record as the daemon confirmed it (it may have renamed the service
    // to resolve a conflict); empty until its reply came.
    BonjourRecord registeredRecord() const;
    bool isRegistered() const;

    struct Private;

private:
    void processReply();

    std::unique_ptr<Private> d;
};
