/*
 * Registers one DNS-SD service through the dns_sd C library and feeds the library from the Qt
 * event loop. registerService opens the connection and watches its socket; when that becomes
 * readable, processReply lets the library call registerReply, which leaves the record or an error
 * in the shared Private object. An error ends the registration and frees the connection. The
 * owning thread must run an event loop, since replies are handled no other way.
 */
#include "servers/BonjourServiceRegister.h"

#include "core/Log.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <dns_sd.h>

struct BonjourServiceRegister::Private
{
    DNSServiceRef ref = nullptr;
    BonjourRecord record;
    QSocketNotifier *notifier = nullptr; // a child of the register object
    // Carries an error from the C callback, which cannot return one, to processReply.
    DNSServiceErrorType laterError = kDNSServiceErr_NoError;

    // Clearing the reference makes a second call do nothing and isRegistered() false.
    void release()
    {
        if (ref)
            DNSServiceRefDeallocate(ref);
        ref = nullptr;
    }
};

namespace {

// Runs inside DNSServiceProcessResult, in the register object's thread.
void DNSSD_API registerReply(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
                             const char *type, const char *domain, void *context)
{
    auto *d = static_cast<BonjourServiceRegister::Private *>(context);
    if (error != kDNSServiceErr_NoError) {
        d->laterError = error;
        return;
    }
    // Stores what the daemon reports, since it may have changed the name to resolve a conflict.
    d->record = BonjourRecord(QString::fromUtf8(name), QString::fromUtf8(type), QString::fromUtf8(domain));
}

} // namespace

BonjourServiceRegister::BonjourServiceRegister(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{ }

BonjourServiceRegister::~BonjourServiceRegister()
{
    d->release();
}

bool BonjourServiceRegister::registerService(const BonjourRecord &record, quint16 port)
{
    if (d->ref)
        return false; // one registration per object
    const QByteArray name = record.serviceName.toUtf8();
    const QByteArray type = record.registeredType.toUtf8();
    const QByteArray domain = record.replyDomain.toUtf8();
    // A null name lets the library use the computer's name, while an empty one that is not null is
    // passed as it is. The port goes in network byte order. The callback gets Private itself,
    // which the destructor frees only after releasing the connection.
    const DNSServiceErrorType error =
        DNSServiceRegister(&d->ref, 0, 0, record.serviceName.isNull() ? nullptr : name.constData(), type.constData(),
                           record.replyDomain.isEmpty() ? nullptr : domain.constData(), nullptr, htons(port), 0,
                           nullptr, registerReply, d.get());
    if (error != kDNSServiceErr_NoError) {
        d->ref = nullptr;
        return false;
    }
    const int fd = DNSServiceRefSockFD(d->ref);
    if (fd == -1) {
        d->release();
        return false;
    }
    d->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &BonjourServiceRegister::processReply);
    return true;
}

bool BonjourServiceRegister::registerService(const QString &name, const QString &type, const QString &domain,
                                             quint16 port)
{
    return registerService(BonjourRecord(name, type, domain), port);
}

bool BonjourServiceRegister::registerService(const QString &name, const QString &type, quint16 port)
{
    return registerService(BonjourRecord(name, type, QString()), port);
}

bool BonjourServiceRegister::registerService(const QString &type, quint16 port)
{
    return registerService(BonjourRecord(QString(), type, QString()), port);
}

BonjourRecord BonjourServiceRegister::registeredRecord() const
{
    return d->record;
}

// True as soon as the request was accepted; registeredRecord() stays empty until the daemon's
// reply has been processed.
bool BonjourServiceRegister::isRegistered() const
{
    return d->ref != nullptr;
}

void BonjourServiceRegister::processReply()
{
    if (!d->ref)
        return;
    // Runs registerReply before it returns, so laterError is up to date on the next lines.
    DNSServiceErrorType error = DNSServiceProcessResult(d->ref);
    if (error == kDNSServiceErr_NoError)
        error = d->laterError;
    if (error == kDNSServiceErr_NoError)
        return;
    // The DNS-SD daemon went away or gave the registration up: its
    // descriptor may stay readable with every further call failing, so stop
    // listening to it.
    VT_LOG(VT::Log::Warn,
           QStringLiteral("[BonjourServiceRegister] the DNS-SD daemon ended the registration of \"%1\" (error %2); "
                          "it is dropped")
               .arg(d->record.serviceName)
               .arg(error));
    // This runs inside the notifier's own signal, so the notifier is silenced now and deleted
    // later from the event loop.
    d->notifier->setEnabled(false);
    d->notifier->deleteLater();
    d->notifier = nullptr;
    d->release();
}
