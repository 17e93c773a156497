/*
 * Turns a service record into host, port and TXT data in two steps: the DNS-SD library answers
 * first, then QHostInfo looks up the host name it gave. A socket notifier drives processReply, the
 * library calls back through resolveReply into resolved, and finishConnect reports the result.
 * m_ref marks a resolve in progress, and m_port stays -1 until an answer has been taken; cleanUp
 * resets both.
 */
#include "servers/BonjourServiceResolver.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <dns_sd.h>

namespace {

void DNSSD_API resolveReply(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error, const char *,
                            const char *hostTarget, uint16_t port, uint16_t txtLen, const unsigned char *txtRecord,
                            void *context)
{
    static_cast<BonjourServiceResolver *>(context)->resolved(error, hostTarget, port, txtLen, txtRecord);
}

DNSServiceRef refOf(void *ref)
{
    return static_cast<DNSServiceRef>(ref);
}

} // namespace

BonjourServiceResolver::BonjourServiceResolver(QObject *parent)
    : QObject(parent)
{
    // Queued because errors are also emitted inside the notifier's signal and the library's
    // callback, where deleting the notifier or freeing the reference would pull them away from
    // running code.
    connect(this, &BonjourServiceResolver::error, this, &BonjourServiceResolver::cleanUp, Qt::QueuedConnection);
}

BonjourServiceResolver::~BonjourServiceResolver()
{
    cleanUp();
}

void BonjourServiceResolver::cleanUp()
{
    if (m_ref) {
        DNSServiceRefDeallocate(refOf(m_ref));
        m_ref = nullptr;
    }
    m_port = -1;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_lookupId != 0) {
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = 0;
    }
}

void BonjourServiceResolver::resolveBonjourRecord(const BonjourRecord &record)
{
    if (m_ref) {
        qWarning("resolve in process, aborting");
        return;
    }
    DNSServiceRef ref = nullptr;
    const DNSServiceErrorType err = DNSServiceResolve(&ref, 0, 0, record.serviceName.toLocal8Bit().constData(),
                                                      record.registeredType.toLocal8Bit().constData(),
                                                      record.replyDomain.toLocal8Bit().constData(), resolveReply, this);
    if (err != kDNSServiceErr_NoError) {
        emit error(err);
        return;
    }
    // Stored before the descriptor check, so that the queued clean-up frees the reference on that
    // error too.
    m_ref = ref;
    const int fd = DNSServiceRefSockFD(ref);
    if (fd == -1) {
        emit error(kNoSocketError);
        return;
    }
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BonjourServiceResolver::processReply);
}

void BonjourServiceResolver::processReply()
{
    if (!m_ref)
        return;
    // Runs resolveReply, and through it resolved, before it returns.
    const DNSServiceErrorType err = DNSServiceProcessResult(refOf(m_ref));
    if (err != kDNSServiceErr_NoError) {
        // Stops the notifier at once; the queued clean-up releases the rest.
        m_notifier->setEnabled(false);
        emit error(err);
    }
}

void BonjourServiceResolver::resolved(int errorCode, const char *hostTarget, quint16 port, quint16 txtLen,
                                      const unsigned char *txt)
{
    if (m_port != -1 || !m_ref)
        return; // only the first answer counts
    if (errorCode != kDNSServiceErr_NoError) {
        emit error(errorCode);
        return;
    }
    emit bonjourTXTRecordResolved(txtLen, txt);
    // The port arrives in network byte order: 8080 reads as 36895 on a little-endian machine until
    // ntohs swaps the bytes.
    m_port = ntohs(port);
    m_lookupId = QHostInfo::lookupHost(QString::fromUtf8(hostTarget), this, &BonjourServiceResolver::finishConnect);
}

void BonjourServiceResolver::finishConnect(const QHostInfo &hostInfo)
{
    // Cleared first, so that cleanUp does not abort a lookup that has ended; m_port is sent before
    // cleanUp resets it to -1.
    m_lookupId = 0;
    if (hostInfo.error() != QHostInfo::NoError)
        emit error(kHostLookupError);
    else
        emit bonjourRecordResolved(hostInfo, m_port);
    cleanUp();
    emit bonjourResolverReady();
}
