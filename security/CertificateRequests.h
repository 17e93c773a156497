#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// PKCS#10 certificate signing requests. Every OpenSSL step is checked: a
// failed step gives an empty result, never a request reported as made.
namespace VT {

// A request (PEM) with the subject "CN=<commonName>", the public key of the
// unencrypted PEM private key, signed with that key and SHA-256.
QByteArray createCertificateRequestPem(const QString &commonName, const QByteArray &privateKeyPem);

// Generates a prime256v1 key, builds its request and writes the key
// (unencrypted PEM) to keyFile. The key is written only for a request that
// was made; an empty result when any step, the write included, failed. The
// caller owns the device; the client key file is best written whole from a
// QBuffer with VT::writeFileWithPermissions and VT::kPrivateKeyFileMode.
QByteArray createCertificateRequestWithNewKey(const QString &commonName, QIODevice *keyFile);

} // namespace VT
