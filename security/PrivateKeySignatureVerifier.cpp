/*
 * Prepares a digest context for one public key in the constructor and gives each verify call its
 * own copy, so the prepared one is never used up and concurrent calls share no changing state.
 */
#include "security/PrivateKeySignatureVerifier.h"

#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"
#include "security/OpenSslSupport_p.h"

#include <stdexcept>

PrivateKeySignatureVerifier::PrivateKeySignatureVerifier(const QSslKey &publicKey)
{
    VT::OpenSslContext &openSsl = VT::OpenSslContext::instance();
    VT::OpenSslErrorQueueGuard clearErrors;
    m_key = VT::toEvpPublicKey(publicKey);
    m_context.reset(EVP_MD_CTX_new());
    // ML-DSA takes the message itself, so no digest is named; the choice has to match the one in
    // PrivateKeySigner.
    const EVP_MD *digest = VT::keyKind(m_key.get()) == VT::kKeyKindMlDsa ? nullptr : openSsl.sha256();
    if (!m_key || !m_context || EVP_DigestVerifyInit(m_context.get(), nullptr, digest, nullptr, m_key.get()) != 1)
        throw std::logic_error("PrivateKeySignatureVerifier public key could not be loaded");
}

PrivateKeySignatureVerifier::~PrivateKeySignatureVerifier() = default;

bool PrivateKeySignatureVerifier::verify(const QByteArray &data, const QByteArray &signature) const
{
    VT::OpenSslErrorQueueGuard clearErrors;
    const VT::EvpMdCtxPtr context(EVP_MD_CTX_new());
    // A wrong signature and an OpenSSL error both end as false.
    return context && EVP_MD_CTX_copy_ex(context.get(), m_context.get()) == 1
           && EVP_DigestVerify(context.get(), VT::CryptoPrivate::bytes(signature), size_t(signature.size()),
                               VT::CryptoPrivate::bytes(data), size_t(data.size()))
                  == 1;
}
