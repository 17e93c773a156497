#pragma once

#include "core/Seam.h"

#include <QList>
#include <QSslCertificate>
#include <QSslKey>

// The process-wide certificate lists of the TLS code.
namespace VT {

// The trusted CA certificates. Starts empty; only the client security code
// replaces its content, every thread that sets up TLS reads it.
QList<QSslCertificate> &caCertificateList();

// The chain that accepted TLS connections present. Starts empty; replaced
// when a client certificate is installed. Both calls lock, so a reader gets
// either the old or the new chain whole.
void setServerCertificateChain(const QList<QSslCertificate> &chain);
QList<QSslCertificate> serverCertificateChain();
// The private key of that chain: the client's key once a client certificate
// is installed. Locks like the chain.
void setServerPrivateKey(const QSslKey &key);
QSslKey serverPrivateKey();

// Counts the revoked serial numbers over all loaded revocation lists (a list
// that is not loaded counts 0). The lists belong to the security library,
// which installs its counter (taking the lists' own mutex; callable from any
// thread); the core cannot reach them otherwise. Until then no list is loaded.
class RevokedSerialCounter : public Seam<RevokedSerialCounter>
{
public:
    virtual int revokedSerialCount() const = 0;

    // The counter while no revocation list is loaded: always 0.
    static RevokedSerialCounter &real();
};

inline int revokedSerialCount()
{
    return RevokedSerialCounter::current().revokedSerialCount();
}

} // namespace VT
