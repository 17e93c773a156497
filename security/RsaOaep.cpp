/*
 * Encrypts and decrypts data of any length block by block, because one RSA operation takes no more
 * than the key size less the padding. Both directions check the key, prepare one context with
 * rsaOaepContext and reuse it for every block. The first block that fails throws, so a caller
 * never receives partial output.
 */
#include "security/RsaOaep.h"

#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"

#include <openssl/rsa.h>

#include <stdexcept>

namespace VT {

namespace {

// Two 20-byte SHA-1 digests plus 2 bytes; a 256-byte key therefore carries 214 bytes of data per
// block.
constexpr int kOaepOverheadBytes = 42;

int keyBytes(EVP_PKEY *key)
{
    if (!key)
        throw std::runtime_error("Keys not correctly initialized");
    return EVP_PKEY_get_size(key);
}

} // namespace

EvpPkeyCtxPtr rsaOaepContext(EVP_PKEY *key, bool encrypt)
{
    OpenSslErrorQueueGuard clearErrors;
    // A null key leaves the context null, and the test below then stops before it asks the key for
    // its size.
    EvpPkeyCtxPtr context(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
    // A key too small for one byte of OAEP payload cannot be used either.
    if (!context || EVP_PKEY_get_size(key) <= kOaepOverheadBytes
        || (encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1)
        throw std::runtime_error("Error initializing RSA encryption context");
    return context;
}

QByteArray rsaEncrypt(EVP_PKEY *key, const QByteArray &data)
{
    const int size = keyBytes(key);
    const EvpPkeyCtxPtr context = rsaOaepContext(key, true);
    OpenSslErrorQueueGuard clearErrors;
    // At least 1, since rsaOaepContext refused keys of 42 bytes or less; the division below relies
    // on it.
    const qsizetype chunk = size - kOaepOverheadBytes;
    // Truncated toward zero, so empty data makes one empty chunk.
    const qsizetype chunks = (data.size() - 1) / chunk + 1;
    // With a 256-byte key, 500 bytes make 499 / 214 + 1 = 3 chunks of 214, 214 and 72 bytes, and
    // 768 bytes of output.
    QByteArray out(size * chunks, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunks; ++i) {
        const QByteArray part = data.mid(i * chunk, chunk);
        size_t written = size_t(out.size() - i * size);
        if (EVP_PKEY_encrypt(context.get(), CryptoPrivate::bytes(out) + i * size, &written, CryptoPrivate::bytes(part),
                             size_t(part.size()))
                != 1
            || written != size_t(size))
            throw std::runtime_error("Error encrypting data");
    }
    return out;
}

QByteArray rsaDecrypt(EVP_PKEY *key, const QByteArray &data)
{
    const int size = keyBytes(key);
    const EvpPkeyCtxPtr context = rsaOaepContext(key, false);
    OpenSslErrorQueueGuard clearErrors;
    if (data.isEmpty() || data.size() % size != 0)
        throw std::runtime_error("Error decrypting data");
    QByteArray out;
    QByteArray scratch(data.size(), Qt::Uninitialized);
    for (qsizetype offset = 0; offset < data.size(); offset += size) {
        // Reset for each block, because the call replaces it with the plaintext length; only that
        // many bytes are appended.
        size_t written = size_t(scratch.size());
        if (EVP_PKEY_decrypt(context.get(), CryptoPrivate::bytes(scratch), &written,
                             CryptoPrivate::bytes(data) + offset, size_t(size))
            < 1)
            throw std::runtime_error("Error decrypting data");
        out.append(scratch.constData(), qsizetype(written));
    }
    return out;
}

} // namespace VT
