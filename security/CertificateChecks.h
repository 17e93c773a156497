#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSslCertificate>

#include <openssl/types.h>

// Certificate and revocation-list checks. None throws; a missing input makes
// a check false. A loaded revocation list is passed as the list itself, null
// when none is loaded.
namespace VT {

// A certificate can be read from pem and carries a public key.
bool certificateHasPublicKey(const QByteArray &pem);

// The certificate in certificatePem carries a valid signature by issuer's key.
bool isSignedBy(const QByteArray &certificatePem, const QSslCertificate &issuer);

// The first basicConstraints extension says "ca" true.
bool isCaCertificate(const QSslCertificate &certificate);

// The list's signature verifies with ca's public key.
bool isCrlSignedBy(X509_CRL *crl, const QSslCertificate &ca);

// The list's next update in local time; invalid without a list or without a
// next-update field.
QDateTime crlNextUpdateTime(const X509_CRL *crl);

// The next update lies in the past; also true without a list or without a
// next-update field.
bool isCrlOutdated(const X509_CRL *crl);

// True when `chain` (the peer's certificate first, then the intermediates
// it sent) verifies for a TLS server against the CA certificates among
// `anchors` alone (those with basicConstraints "CA:TRUE"; any of them may be
// an intermediate or a root). Validity dates and signatures are checked, the
// host name is not.
bool chainVerifiesAgainst(const QList<QSslCertificate> &chain, const QList<QSslCertificate> &anchors);

} // namespace VT
