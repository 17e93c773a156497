#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

// Conversions between Qt's keys and certificates and OpenSSL's, and the
// small key facts the certificate code asks for. Nothing throws: a failure
// gives a null handle, a null QSslKey or an empty result.
namespace VT {

// VT::keyKind of an OpenSSL key. 1 to 3 are also the QSsl::KeyAlgorithm
// values of the same algorithms.
constexpr int kKeyKindOther = 0;
constexpr int kKeyKindRsa = 1;
constexpr int kKeyKindDsa = 2;
constexpr int kKeyKindEc = 3;
constexpr int kKeyKindMlDsa = 5; // any "ML-DSA-*" key

int keyKind(const EVP_PKEY *key);

// An unencrypted PEM private key (PKCS#8 or traditional). An encrypted one
// gives null: no pass phrase is ever asked for.
EvpPkeyPtr readPrivateKeyPem(const QByteArray &pem);
X509Ptr readCertificatePem(const QByteArray &pem);

// The private key through its PEM text (no pass phrase).
EvpPkeyPtr toEvpPrivateKey(const QSslKey &key);
// A public key through its DER SubjectPublicKeyInfo; null for a private key.
EvpPkeyPtr toEvpPublicKey(const QSslKey &key);
// The key as a private QSslKey; null for no key or a key Qt cannot hold.
QSslKey fromEvpPrivateKey(EVP_PKEY *key);
// The public half of a private key as a public QSslKey; null for a null key.
QSslKey publicKeyOf(const QSslKey &privateKey);
// VT::keyKind of a public QSslKey.
int publicKeyKind(const QSslKey &key);

// A new memory BIO holding the key as DER SubjectPublicKeyInfo (null on
// failure); publicKeyDer gives those bytes, copyEvpPublicKey a new key made
// of the public part alone.
BioPtr writePublicKeyDer(EVP_PKEY *key);
QByteArray publicKeyDer(EVP_PKEY *key);
EvpPkeyPtr copyEvpPublicKey(EVP_PKEY *key);

// The certificate's serial as a signed 64-bit number; 0 when it does not
// fit (more than 63 bits) or does not parse.
qint64 certificateSerialNumber(const QSslCertificate &certificate);

} // namespace VT
