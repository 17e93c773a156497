#include "core/CertificateLists.h"

#include <QMutex>
#include <QMutexLocker>

namespace VT {

namespace {

struct ServerChain
{
    QMutex mutex;
    QList<QSslCertificate> certificates;
};

ServerChain &serverChain()
{
    static ServerChain chain;
    return chain;
}

struct RevokedCounter
{
    QMutex mutex;
    std::function<int()> counter;
};

RevokedCounter &revokedCounter()
{
    static RevokedCounter c;
    return c;
}

} // namespace

int revokedSerialCount()
{
    RevokedCounter &c = revokedCounter();
    QMutexLocker lock(&c.mutex);
    return c.counter ? c.counter() : 0;
}

void setRevokedSerialCounter(std::function<int()> counter)
{
    RevokedCounter &c = revokedCounter();
    QMutexLocker lock(&c.mutex);
    c.counter = std::move(counter);
}

QList<QSslCertificate> &caCertificateList()
{
    static QList<QSslCertificate> list;
    return list;
}

void setServerCertificateChain(const QList<QSslCertificate> &chain)
{
    ServerChain &s = serverChain();
    QMutexLocker lock(&s.mutex);
    s.certificates = chain;
}

QList<QSslCertificate> serverCertificateChain()
{
    ServerChain &s = serverChain();
    QMutexLocker lock(&s.mutex);
    return s.certificates;
}

} // namespace VT
