/*
 * Passes a fresh shared key to a peer under an ML-KEM key pair. mlKemEncapsulate makes the key and
 * its ciphertext from the peer's public key and signs the ciphertext; the peer calls
 * mlKemDecapsulate, which checks that signature and then recovers the same key. The receiver's
 * pair can come from generateMlKemKey, while the sender signs with a separate QSslKey.
 */
#include "security/MlKem.h"

#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"
#include "security/PrivateKeySignatureVerifier.h"
#include "security/PrivateKeySigner.h"

#include <stdexcept>

namespace VT {

using CryptoPrivate::bytes;
using CryptoPrivate::fillPlaceholder;

EvpPkeyPtr generateMlKemKey()
{
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "ML-KEM-768", nullptr));
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &key) != 1)
        return nullptr;
    return EvpPkeyPtr(key);
}

EncapsulatedKey mlKemEncapsulate(EVP_PKEY *peerPublicKey, const QSslKey &senderPrivateKey)
{
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyCtxPtr context(peerPublicKey ? EVP_PKEY_CTX_new(peerPublicKey, nullptr) : nullptr);
    // The message is built while clearErrors is still in scope, so openSslErrorText can read the
    // queue before it is cleared.
    if (!context || EVP_PKEY_encapsulate_init(context.get(), nullptr) < 1)
        throw std::logic_error(fillPlaceholder("ML-KEM encapsulation init failed: %1", openSslErrorText()));
    size_t wrappedLength = 0;
    size_t sharedLength = 0;
    // Null buffers make this call report the two sizes alone; for ML-KEM-768 they are 1088 bytes
    // of ciphertext and 32 of shared key.
    if (EVP_PKEY_encapsulate(context.get(), nullptr, &wrappedLength, nullptr, &sharedLength) < 1)
        throw std::logic_error(fillPlaceholder("ML-KEM getting lengths failed: %1", openSslErrorText()));
    EncapsulatedKey result;
    result.wrappedKey = QByteArray(qsizetype(wrappedLength), Qt::Uninitialized);
    result.sharedKey = QByteArray(qsizetype(sharedLength), Qt::Uninitialized);
    if (EVP_PKEY_encapsulate(context.get(), bytes(result.wrappedKey), &wrappedLength, bytes(result.sharedKey),
                             &sharedLength)
        < 1)
        throw std::logic_error(fillPlaceholder("ML-KEM encapsulation failed: %1", openSslErrorText()));
    result.wrappedKey.truncate(qsizetype(wrappedLength));
    result.sharedKey.truncate(qsizetype(sharedLength));
    // The signature covers the ciphertext, which the peer receives and can check before it
    // decapsulates.
    result.signature = PrivateKeySigner(senderPrivateKey.toPem()).sign(result.wrappedKey);
    return result;
}

QByteArray mlKemDecapsulate(EVP_PKEY *ownPrivateKey, const QSslKey &senderPublicKey, const QByteArray &wrappedKey,
                            const QByteArray &signature)
{
    // This has to come first: ML-KEM answers an altered ciphertext of the right length with a
    // different secret, not an error, so the decapsulation below would not notice the change.
    if (!PrivateKeySignatureVerifier(senderPublicKey).verify(wrappedKey, signature))
        throw std::runtime_error("ML-KEM failed to check signature of ciphered AES key");
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyCtxPtr context(ownPrivateKey ? EVP_PKEY_CTX_new(ownPrivateKey, nullptr) : nullptr);
    if (!context || EVP_PKEY_decapsulate_init(context.get(), nullptr) <= 0)
        throw std::logic_error("ML-KEM decapsulation init failed");
    size_t secretLength = 0;
    if (EVP_PKEY_decapsulate(context.get(), nullptr, &secretLength, bytes(wrappedKey), size_t(wrappedKey.size())) < 1)
        throw std::logic_error("ML-KEM getting secret length failed");
    QByteArray secret(qsizetype(secretLength), Qt::Uninitialized);
    if (EVP_PKEY_decapsulate(context.get(), bytes(secret), &secretLength, bytes(wrappedKey), size_t(wrappedKey.size()))
        <= 0)
        throw std::runtime_error("ML-KEM decapsulation failed (Invalid ciphertext or key)");
    secret.truncate(qsizetype(secretLength));
    return secret;
}

} // namespace VT
