#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QSslKey>

// Checks signatures made by PrivateKeySigner with the matching public key.
// verify may run concurrently on one object.
class PrivateKeySignatureVerifier
{
public:
    // Throws std::logic_error "PrivateKeySignatureVerifier public key could
    // not be loaded" for a key that is null, private or unusable.
    explicit PrivateKeySignatureVerifier(const QSslKey &publicKey);
    ~PrivateKeySignatureVerifier();
    PrivateKeySignatureVerifier(const PrivateKeySignatureVerifier &) = delete;
    PrivateKeySignatureVerifier &operator=(const PrivateKeySignatureVerifier &) = delete;

    // Whether signature is a valid signature of data; never throws.
    bool verify(const QByteArray &data, const QByteArray &signature) const;

private:
    VT::EvpPkeyPtr m_key;
    VT::EvpMdCtxPtr m_context;
};
