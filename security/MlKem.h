#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>
#include <QSslKey>

// ML-KEM-768 key encapsulation with a signed wrapped key. Where the TLS
// library has no ML-KEM (OpenSSL before 3.5) key generation gives null and
// encapsulation and decapsulation throw their set-up errors.
namespace VT {

struct EncapsulatedKey
{
    QByteArray sharedKey;  // the AES key to use
    QByteArray wrappedKey; // the ciphertext that carries it to the peer
    QByteArray signature;  // the sender's signature of wrappedKey
};

// A new ML-KEM-768 key pair; null on failure.
EvpPkeyPtr generateMlKemKey();

// Encapsulates to the peer's public key and signs the wrapped key with the
// sender's private key. Throws std::logic_error ("ML-KEM encapsulation init
// failed: %1", "ML-KEM getting lengths failed: %1", "ML-KEM encapsulation
// failed: %1", or the signer's errors).
EncapsulatedKey mlKemEncapsulate(EVP_PKEY *peerPublicKey, const QSslKey &senderPrivateKey);

// Checks the signature of wrappedKey first (std::runtime_error "ML-KEM
// failed to check signature of ciphered AES key"), then decapsulates with the
// own private key (std::logic_error for the set-up, std::runtime_error
// "ML-KEM decapsulation failed (Invalid ciphertext or key)").
QByteArray mlKemDecapsulate(EVP_PKEY *ownPrivateKey, const QSslKey &senderPublicKey, const QByteArray &wrappedKey,
                            const QByteArray &signature);

} // namespace VT
