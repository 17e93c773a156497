/*
 * Holds the process-wide TLS certificates and key in function-local statics built on first use;
 * the server chain and its key share one mutex.
 */
#include "core/CertificateLists.h"

#include <QMutex>
#include <QMutexLocker>

namespace VT {

namespace {

struct ServerChain
{
    QMutex mutex;
    QList<QSslCertificate> certificates;
    QSslKey key;
};

ServerChain &serverChain()
{
    // C++ guarantees that one thread builds this while others wait, so the mutex inside exists
    // before anyone can lock it.
    static ServerChain chain;
    return chain;
}

class NoRevocationLists final : public RevokedSerialCounter
{
public:
    int revokedSerialCount() const override { return 0; }
};

} // namespace

RevokedSerialCounter &RevokedSerialCounter::real()
{
    static NoRevocationLists none;
    return none;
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
    // The returned copy is made before the lock is released, so a later setter cannot change the
    // caller's list.
    return s.certificates;
}

void setServerPrivateKey(const QSslKey &key)
{
    ServerChain &s = serverChain();
    QMutexLocker lock(&s.mutex);
    s.key = key;
}

QSslKey serverPrivateKey()
{
    ServerChain &s = serverChain();
    QMutexLocker lock(&s.mutex);
    return s.key;
}

} // namespace VT
