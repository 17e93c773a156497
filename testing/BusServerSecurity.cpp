/*
 * Plays the server in the bus payload security: it opens a client's request, hands the plaintext
 * to a reply function and seals the answer. The handler made by answering() ties the parts
 * together: agreedKey() derives the key from the client's certificate, gcmDecrypt() or
 * verifySignature() opens the request, and gcmEncrypt() protects the reply. Each request is noted
 * in m_seen, which the handler and the test's thread share under m_mutex. The handlers keep a
 * pointer to this object, so it must outlive the responder that uses them. OpenSSL failures come
 * back as empty values, nullopt or false, not as exceptions.
 */
#include "testing/BusServerSecurity.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vttest {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using CertificatePtr = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr int kTagBytes = 16;

KeyPtr publicKeyOfCertificate(const QByteArray &pem)
{
    // The BIO reads the caller's bytes in place, so `pem` has to live until the parse is done.
    // Each failing step passes null on, and callers need to test only the returned key.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
    CertificatePtr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
    // X509_get_pubkey() returns a reference of its own, so the key outlives the certificate
    // released here.
    return KeyPtr(certificate ? X509_get_pubkey(certificate.get()) : nullptr, &EVP_PKEY_free);
}

std::string headerValue(const NatsResponder::HeaderMap &headers, const char *name)
{
    // A missing header reads as empty text, which the handler treats like an absent one.
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

QByteArray fromBase64(const std::string &text)
{
    return QByteArray::fromBase64(QByteArray::fromStdString(text));
}

} // namespace

void BusServerSecurity::KeyFree::operator()(void *key) const
{
    // The header declares the key as void so that its users need no OpenSSL headers; the cast
    // restores the type.
    EVP_PKEY_free(static_cast<EVP_PKEY *>(key));
}

BusServerSecurity::BusServerSecurity()
    : m_key(EVP_EC_gen("prime256v1"))
{
    // OpenSSL keeps a queue of errors for each thread. Leftovers could be taken for the failure of
    // a later, unrelated call on the same thread, such as a TLS read, so the functions here empty
    // it.
    ERR_clear_error();
}

BusServerSecurity::~BusServerSecurity() = default;

QByteArray BusServerSecurity::publicKeyPem() const
{
    BioPtr out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || PEM_write_bio_PUBKEY(out.get(), static_cast<EVP_PKEY *>(m_key.get())) != 1)
        return QByteArray();
    char *data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // The data belongs to the BIO and has no terminating null, so it is copied by length before
    // the BIO is freed.
    return QByteArray(data, qsizetype(length));
}

QByteArray BusServerSecurity::agreedKey(const QByteArray &clientCertificatePem) const
{
    const KeyPtr peer = publicKeyOfCertificate(clientCertificatePem);
    KeyContextPtr context(EVP_PKEY_CTX_new(static_cast<EVP_PKEY *>(m_key.get()), nullptr), &EVP_PKEY_CTX_free);
    size_t length = 0;
    // The last call passes no buffer and only asks for the space needed. Setting the peer fails
    // when its key does not fit ours, for example one on another curve.
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    QByteArray secret(qsizetype(length), Qt::Uninitialized);
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(secret.data()), &length) != 1) {
        ERR_clear_error();
        return QByteArray();
    }
    // The second call stores the true length. For prime256v1 the shared secret is 32 bytes, just
    // what AES-256 takes, and it serves as the key without a derivation step.
    secret.resize(qsizetype(length));
    return secret;
}

bool BusServerSecurity::verifySignature(const QByteArray &certificatePem, const QByteArray &data,
                                        const QByteArray &signature)
{
    const KeyPtr key = publicKeyOfCertificate(certificatePem);
    DigestContextPtr context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // EVP_DigestVerify() returns 1 only for a match, 0 for a wrong signature and possibly a
    // negative value for other errors, hence the comparison with 1 instead of a plain truth test.
    const bool valid =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
        && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.constData()),
                            size_t(data.size()))
               == 1;
    ERR_clear_error();
    return valid;
}

std::optional<QByteArray> BusServerSecurity::gcmDecrypt(const QByteArray &key, const QByteArray &iv,
                                                        const QByteArray &data, const QByteArray &tag)
{
    CipherContextPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // GCM output is as long as its input, so the 16 extra bytes are spare: 100 bytes of data get a
    // buffer of 116, which is cut back to 100 at the end.
    QByteArray plain(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // The control call takes a pointer to non-const data, so the tag is handed over as a copy.
    QByteArray tagCopy = tag;
    // The order matters. The sizes are checked first because OpenSSL reads key and IV without
    // knowing their lengths, so the empty key of a failed agreement stops here. The cipher is
    // chosen before the IV length, and that before key and IV are loaded. The tag has to be set
    // before the final call, which compares it; until then the bytes in `plain` are
    // unauthenticated, and on failure they are not returned.
    const bool ok =
        key.size() == 32 && iv.size() == 12 && tag.size() == kTagBytes && context
        && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1
        && EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData()))
               == 1
        && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char *>(plain.data()), &written,
                             reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
               == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tagCopy.data()) == 1
        && EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(plain.data()) + written, &finalWritten)
               == 1;
    ERR_clear_error();
    if (!ok)
        return std::nullopt;
    plain.resize(written + finalWritten);
    return plain;
}

std::pair<QByteArray, QByteArray> BusServerSecurity::gcmEncrypt(const QByteArray &key, const QByteArray &iv,
                                                                const QByteArray &data)
{
    CipherContextPtr context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    QByteArray sealed(data.size() + 16, Qt::Uninitialized);
    QByteArray tag(kTagBytes, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    // The same order as in gcmDecrypt(), except that the tag is fetched after the final call,
    // because only then is it computed.
    const bool ok =
        key.size() == 32 && iv.size() == 12 && context
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1
        && EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                              reinterpret_cast<const unsigned char *>(iv.constData()))
               == 1
        && EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(sealed.data()), &written,
                             reinterpret_cast<const unsigned char *>(data.constData()), int(data.size()))
               == 1
        && EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(sealed.data()) + written, &finalWritten)
               == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
    ERR_clear_error();
    if (!ok)
        return {};
    sealed.resize(written + finalWritten);
    return {sealed, tag};
}

NatsResponder::Handler BusServerSecurity::answering(const QByteArray &clientCertificatePem,
                                                    std::function<QByteArray(const QByteArray &)> reply,
                                                    NatsResponder::HeaderMap extraHeaders)
{
    return answering([clientCertificatePem] { return clientCertificatePem; },
                     [reply](const QByteArray &plaintext) { return std::optional<QByteArray>(reply(plaintext)); },
                     std::move(extraHeaders));
}

NatsResponder::Handler BusServerSecurity::answering(std::function<QByteArray()> clientCertificatePem,
                                                    std::function<std::optional<QByteArray>(const QByteArray &)> reply,
                                                    NatsResponder::HeaderMap extraHeaders)
{
    return [this, clientCertificatePem, reply, extraHeaders](const NatsResponder::Request &request) {
        const QByteArray certificate = clientCertificatePem();
        Seen seen;
        seen.headers = request.headers;
        const std::string requestIv = headerValue(request.headers, "Request-IV");
        QByteArray key;
        // This header alone decides how the request is treated: with it the request counts as
        // encrypted and a "Signature" header is not looked at. Without it the request must carry a
        // valid signature.
        if (!requestIv.empty()) {
            seen.encrypted = true;
            key = agreedKey(certificate);
            const std::optional<QByteArray> plain = gcmDecrypt(key, fromBase64(requestIv), request.data,
                                                               fromBase64(headerValue(request.headers, "Auth-Tag")));
            seen.opened = plain.has_value();
            seen.plaintext = plain.value_or(QByteArray());
        } else {
            seen.signatureValid =
                verifySignature(certificate, request.data, fromBase64(headerValue(request.headers, "Signature")));
            seen.opened = seen.signatureValid;
            // Kept even when the signature is wrong, so a test can see what arrived.
            seen.plaintext = request.data;
        }
        {
            // Locked only for the append. The reply function runs later without the lock, so it
            // may call seen() without a deadlock and will find the current request there.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.append(seen);
        }
        NatsResponder::Answer answer;
        answer.headers = extraHeaders;
        if (!seen.opened) {
            answer.data = "unreadable";
            return answer;
        }
        const std::optional<QByteArray> plainReply = reply(seen.plaintext);
        if (!plainReply) {
            answer.send = false;
            return answer;
        }
        if (!seen.encrypted) {
            answer.data = *plainReply;
            return answer;
        }
        const auto [ciphertext, tag] =
            gcmEncrypt(key, fromBase64(headerValue(request.headers, "Reply-IV")), *plainReply);
        answer.data = ciphertext;
        // Set after the extra headers were copied, so it replaces an "Auth-Tag" among them.
        answer.headers["Auth-Tag"] = tag.toBase64().toStdString();
        return answer;
    };
}

QList<BusServerSecurity::Seen> BusServerSecurity::seen() const
{
    // Returns a copy, which stays unchanged while the responder's thread appends more.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
}

} // namespace vttest
