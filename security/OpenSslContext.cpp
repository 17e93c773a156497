#include "security/OpenSslContext.h"

#include "security/OpenSslSupport_p.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace VT {

OpenSslErrorQueueGuard::~OpenSslErrorQueueGuard()
{
    ERR_clear_error();
}

QByteArray openSslErrorText()
{
    const unsigned long code = ERR_peek_error();
    if (code == 0)
        return QByteArray();
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QByteArray(text);
}

OpenSslContext &OpenSslContext::instance()
{
    static OpenSslContext context;
    return context;
}

OpenSslContext::OpenSslContext()
{
    OpenSslErrorQueueGuard clearErrors;
    // Loading a provider explicitly switches off OpenSSL's implicit loading
    // of the default one, so the default is loaded here too: without it no
    // digest, cipher or key type would be found.
    m_defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    m_legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

OpenSslContext::~OpenSslContext()
{
    EVP_MD_free(m_sha256);
    EVP_CIPHER_free(m_aes256Gcm);
    if (m_legacyProvider)
        OSSL_PROVIDER_unload(m_legacyProvider);
    // The default provider stays until OpenSSL's own clean-up: code that runs
    // later at exit (other static objects, the TLS back-end) may still use it.
}

const EVP_MD *OpenSslContext::sha256()
{
    std::call_once(m_sha256Fetched, [this] {
        OpenSslErrorQueueGuard clearErrors;
        m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    });
    return m_sha256;
}

const EVP_CIPHER *OpenSslContext::aes256Gcm()
{
    std::call_once(m_aes256GcmFetched, [this] {
        OpenSslErrorQueueGuard clearErrors;
        m_aes256Gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    });
    return m_aes256Gcm;
}

BioPtr memoryBio(const QByteArray &bytes)
{
    if (bytes.isNull())
        return BioPtr(BIO_new(BIO_s_mem()));
    return BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray bioContents(BIO *bio)
{
    if (!bio)
        return QByteArray();
    char *data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? QByteArray(data, qsizetype(length)) : QByteArray();
}

QByteArray randomBytes(int n)
{
    OpenSslErrorQueueGuard clearErrors;
    QByteArray out(qMax(n, 0), Qt::Uninitialized);
    if (n > 0 && RAND_bytes(CryptoPrivate::bytes(out), n) != 1)
        throw std::runtime_error(
            CryptoPrivate::fillPlaceholder("Failed to generate random bytes: %1", openSslErrorText()));
    return out;
}

QByteArray randomIv()
{
    constexpr int kGcmIvBytes = 12;
    return randomBytes(kGcmIvBytes);
}

} // namespace VT
