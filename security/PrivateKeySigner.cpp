/*
 * Loads a PEM private key into a signing context once and signs each message on a copy of that
 * context, which leaves the prepared one ready for the next call.
 */
#include "security/PrivateKeySigner.h"

#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"

#include <stdexcept>

namespace {
// Upper limit for a signature; an ML-DSA-87 one takes 4627 bytes. A longer one makes
// EVP_DigestSign fail, and sign throws.
constexpr size_t kSignatureBufferBytes = 8192;
}

PrivateKeySigner::PrivateKeySigner(const QByteArray &privateKeyPem)
{
    VT::OpenSslContext &openSsl = VT::OpenSslContext::instance();
    VT::OpenSslErrorQueueGuard clearErrors;
    m_key = VT::readPrivateKeyPem(privateKeyPem);
    m_context.reset(EVP_MD_CTX_new());
    // PrivateKeySignatureVerifier makes the same choice; a change here alone would make its checks
    // fail.
    const EVP_MD *digest = VT::keyKind(m_key.get()) == VT::kKeyKindMlDsa ? nullptr : openSsl.sha256();
    if (!m_key || !m_context || EVP_DigestSignInit(m_context.get(), nullptr, digest, nullptr, m_key.get()) != 1)
        throw std::logic_error(VT::CryptoPrivate::fillPlaceholder(
            "PrivateKeySigner private key could not be loaded: %1", VT::openSslErrorText()));
}

PrivateKeySigner::~PrivateKeySigner() = default;

QByteArray PrivateKeySigner::sign(const QByteArray &data) const
{
    VT::OpenSslErrorQueueGuard clearErrors;
    const VT::EvpMdCtxPtr context(EVP_MD_CTX_new());
    QByteArray signature(qsizetype(kSignatureBufferBytes), Qt::Uninitialized);
    // Goes in as the buffer's capacity and comes back as the real length, which varies for DER
    // ECDSA signatures.
    size_t length = kSignatureBufferBytes;
    if (!context || EVP_MD_CTX_copy_ex(context.get(), m_context.get()) != 1
        || EVP_DigestSign(context.get(), VT::CryptoPrivate::bytes(signature), &length, VT::CryptoPrivate::bytes(data),
                          size_t(data.size()))
               != 1)
        throw std::logic_error(
            VT::CryptoPrivate::fillPlaceholder("Failed to sign data with private key %1", VT::openSslErrorText()));
    signature.truncate(qsizetype(length));
    return signature;
}
