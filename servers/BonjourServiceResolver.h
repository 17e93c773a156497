#pragma once

#include "servers/BonjourRecord.h"

#include <QHostInfo>
#include <QObject>

class QSocketNotifier;

// Resolves a DNS-SD service instance into its host, port and TXT record.
// Part of the DNS-SD pair; nothing in the daemon starts a resolve.
class BonjourServiceResolver : public QObject
{
    Q_OBJECT
public:
    // Error code of a reference without a socket descriptor.
    static constexpr int kNoSocketError = -65549;
    // Error code of a failed host lookup.
    static constexpr int kHostLookupError = 3;

    explicit BonjourServiceResolver(QObject *parent = nullptr);
    ~BonjourServiceResolver() override;

    // Only one resolve at a time; a second call while one runs is ignored.
    void resolveBonjourRecord(const BonjourRecord &record);

signals:
    void bonjourResolverReady();
    void bonjourTXTRecordResolved(ushort txtRecordLen, const uchar *pTxtRecord);
    void bonjourRecordResolved(const QHostInfo &hostInfo, int port);
    void error(int error);

private:
    void cleanUp();
    void processReply();
    void finishConnect(const QHostInfo &hostInfo);

public:
    // Called by the library's resolve reply.
    void resolved(int errorCode, const char *hostTarget, quint16 port, quint16 txtLen, const unsigned char *txt);

private:
    void *m_ref = nullptr; // DNSServiceRef
    QSocketNotifier *m_notifier = nullptr;
    int m_port = -1;
    int m_lookupId = 0;
};
