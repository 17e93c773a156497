#pragma once

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

// Owning handles of OpenSSL objects: each releases its object with the
// matching OpenSSL free function on every path.
namespace VT {

template<auto Free>
struct OpenSslFree
{
    template<typename T>
    void operator()(T *object) const
    {
        Free(object);
    }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<&BIO_free_all>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<&EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree<&EVP_PKEY_CTX_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslFree<&EVP_MD_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree<&EVP_CIPHER_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<&X509_free>>;
// A stack of certificates that owns them.
struct X509StackFree
{
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslFree<&X509_CRL_free>>;
using X509ReqPtr = std::unique_ptr<X509_REQ, OpenSslFree<&X509_REQ_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, OpenSslFree<&PKCS12_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslFree<&CMS_ContentInfo_free>>;

// Clears the calling thread's OpenSSL error queue when it goes out of scope,
// so that no wrapper leaves errors behind for an unrelated later call.
class OpenSslErrorQueueGuard
{
public:
    OpenSslErrorQueueGuard() = default;
    ~OpenSslErrorQueueGuard();
    OpenSslErrorQueueGuard(const OpenSslErrorQueueGuard &) = delete;
    OpenSslErrorQueueGuard &operator=(const OpenSslErrorQueueGuard &) = delete;
};

// The text of the oldest error in the calling thread's queue (as
// ERR_error_string_n writes it); empty when the queue is empty. The queue is
// left as it is.
QByteArray openSslErrorText();

} // namespace VT
