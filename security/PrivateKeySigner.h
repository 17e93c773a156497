#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>

// Signs with one private key: SHA-256 (none for ML-DSA keys), giving a DER
// ECDSA signature for EC keys and a PKCS#1 v1.5 one for RSA keys. Each
// signature works on a copy of the prepared context, so one signer may sign
// any number of times and from several threads at once.
class PrivateKeySigner
{
public:
    // Throws std::logic_error "PrivateKeySigner private key could not be
    // loaded: %1" (the TLS library's error, never the key) when the key
    // cannot be read or prepared.
    explicit PrivateKeySigner(const QByteArray &privateKeyPem);
    ~PrivateKeySigner();
    PrivateKeySigner(const PrivateKeySigner &) = delete;
    PrivateKeySigner &operator=(const PrivateKeySigner &) = delete;

    // Throws std::logic_error "Failed to sign data with private key %1".
    QByteArray sign(const QByteArray &data) const;

private:
    VT::EvpPkeyPtr m_key;
    VT::EvpMdCtxPtr m_context;
};
