#pragma once

#include "testing/NatsResponder.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vttest {

// The server's side of the bus payload security, written on OpenSSL from
// the wire format alone: a prime256v1 key pair whose public half the server
// publishes, the AES-256-GCM key agreed with a client certificate's key (the
// raw ECDH secret), GCM with 12-byte IVs and 16-byte tags, and the check of
// an ECDSA/SHA-256 signature over the payload. Headers carry Base64.
class BusServerSecurity
{
public:
    // What one served request was found to be.
    struct Seen
    {
        bool encrypted = false;
        bool signatureValid = false; // of a signed request
        bool opened = false;         // decrypted (encrypted) or verified (signed)
        QByteArray plaintext;
        NatsResponder::HeaderMap headers;
    };

    BusServerSecurity();
    ~BusServerSecurity();

    bool isValid() const { return static_cast<bool>(m_key); }
    // The public key in PEM, as the server puts it into its bucket.
    QByteArray publicKeyPem() const;
    // The key agreed with the public key of a client certificate (PEM);
    // empty on failure.
    QByteArray agreedKey(const QByteArray &clientCertificatePem) const;

    static bool verifySignature(const QByteArray &certificatePem, const QByteArray &data, const QByteArray &signature);
    static std::optional<QByteArray> gcmDecrypt(const QByteArray &key, const QByteArray &iv, const QByteArray &data,
                                                const QByteArray &tag);
    // Ciphertext and tag; empty on failure.
    static std::pair<QByteArray, QByteArray> gcmEncrypt(const QByteArray &key, const QByteArray &iv,
                                                        const QByteArray &data);

    // A responder handler for the client with this certificate: opens the
    // request (decrypts it, or checks its signature), and answers with
    // reply(plaintext), encrypted under the request's "Reply-IV" when the
    // request was encrypted. `extraHeaders` go on every answer. Requests that
    // cannot be opened are answered with "unreadable" in clear.
    NatsResponder::Handler answering(const QByteArray &clientCertificatePem,
                                     std::function<QByteArray(const QByteArray &)> reply,
                                     NatsResponder::HeaderMap extraHeaders = {});
    // The same for a client whose certificate is known only when a request
    // comes (`clientCertificatePem` is asked then, on the responder's
    // thread); a reply of nullopt leaves the request unanswered.
    NatsResponder::Handler answering(std::function<QByteArray()> clientCertificatePem,
                                     std::function<std::optional<QByteArray>(const QByteArray &)> reply,
                                     NatsResponder::HeaderMap extraHeaders = {});
    // What the requests served through answering() were, in order.
    QList<Seen> seen() const;

private:
    struct KeyFree
    {
        void operator()(void *key) const;
    };
    std::unique_ptr<void, KeyFree> m_key; // EVP_PKEY
    mutable std::mutex m_mutex;
    QList<Seen> m_seen;
};

} // namespace vttest
