/*
 * Computes a shared secret by converting both Qt keys to OpenSSL keys and running one derivation
 * on them; a failure at any step ends in the same exception.
 */
#include "security/KeyAgreement.h"

#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"

#include <stdexcept>

namespace VT {

QByteArray deriveSharedKey(const QSslKey &ownPrivateKey, const QSslKey &peerPublicKey)
{
    constexpr size_t kSecretBufferBytes = 256;
    OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const EvpPkeyPtr own = toEvpPrivateKey(ownPrivateKey);
    const EvpPkeyPtr peer = toEvpPublicKey(peerPublicKey);
    const EvpPkeyCtxPtr context(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
    QByteArray secret(qsizetype(kSecretBufferBytes), Qt::Uninitialized);
    // EVP_PKEY_derive reads this as the room in the buffer and overwrites it with the secret's
    // size: for prime256v1 it goes from 256 to 32, and the buffer is cut to that.
    size_t length = kSecretBufferBytes;
    if (!own || !peer || !context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), CryptoPrivate::bytes(secret), &length) != 1)
        throw std::logic_error(
            CryptoPrivate::fillPlaceholder("Failed to derive common shared key: %1", openSslErrorText()));
    secret.truncate(qsizetype(length));
    return secret;
}

} // namespace VT
