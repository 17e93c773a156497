#pragma once

#include "security/OpenSslHandles.h"

#include <QByteArray>

#include <atomic>
#include <mutex>

#include <openssl/provider.h>

namespace VT {

// The process-wide OpenSSL set-up: the "legacy" provider (old PKCS#12
// ciphers) beside the default one, the library initialisation, and the
// SHA-256 digest and AES-256-GCM cipher fetched once and then shared
// read-only by every thread. Everything that uses OpenSSL's algorithms
// ensures it through instance() first.
class OpenSslContext
{
public:
    // Created on the first call (thread-safe), destroyed at process exit.
    static OpenSslContext &instance();

    // Fetched on first use; null when the algorithm is unavailable.
    const EVP_MD *sha256();
    const EVP_CIPHER *aes256Gcm();

    // Whether the "legacy" provider could be loaded (it holds the ciphers of
    // PKCS#12 bundles made with openssl's -legacy option).
    bool hasLegacyProvider() const { return m_legacyProvider != nullptr; }

    OpenSslContext(const OpenSslContext &) = delete;
    OpenSslContext &operator=(const OpenSslContext &) = delete;

private:
    OpenSslContext();
    ~OpenSslContext();

    OSSL_PROVIDER *m_legacyProvider = nullptr;
    OSSL_PROVIDER *m_defaultProvider = nullptr;
    EVP_MD *m_sha256 = nullptr;
    EVP_CIPHER *m_aes256Gcm = nullptr;
    std::once_flag m_sha256Fetched;
    std::once_flag m_aes256GcmFetched;
};

// A read-only memory BIO over the bytes (which must outlive it), or an empty
// writable memory BIO when the array is null (pass QByteArray()).
BioPtr memoryBio(const QByteArray &bytes);
// The bytes written to a memory BIO.
QByteArray bioContents(BIO *bio);

// n bytes from the OpenSSL random generator. Throws std::runtime_error when
// the generator fails: predictable bytes are never returned.
QByteArray randomBytes(int n);
// 12 random bytes: the IV of AES-256-GCM.
QByteArray randomIv();

} // namespace VT
