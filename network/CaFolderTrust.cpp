#include "network/CaFolderTrust_p.h"

#include "security/OpenSslHandles.h"
#include "security/TrustStoreFolder.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace NetworkPrivate {

namespace {

using VT::X509Ptr;
using StorePtr = std::unique_ptr<X509_STORE, VT::OpenSslFree<&X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, VT::OpenSslFree<&X509_STORE_CTX_free>>;

X509Ptr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    const unsigned char *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

bool isCa(X509 *certificate)
{
    return (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0;
}

} // namespace

bool chainsToCaFolder(const QList<QSslCertificate> &chain, const QString &folder)
{
    if (chain.isEmpty() || folder.isEmpty())
        return false;

    StorePtr store(X509_STORE_new());
    if (!store)
        return false;
    int anchors = 0;
    for (const QSslCertificate &certificate : VT::trustStoreCertificates(folder)) {
        X509Ptr x509 = toX509(certificate);
        if (x509 && isCa(x509.get()) && X509_STORE_add_cert(store.get(), x509.get()) == 1)
            ++anchors;
    }
    bool trusted = false;
    if (anchors > 0) {
        X509Ptr leaf = toX509(chain.first());
        VT::X509StackPtr untrusted(sk_X509_new_null());
        for (qsizetype i = 1; untrusted && i < chain.size(); ++i) {
            if (X509Ptr x509 = toX509(chain.at(i)); x509 && sk_X509_push(untrusted.get(), x509.get()) > 0)
                x509.release();
        }
        StoreCtxPtr context(X509_STORE_CTX_new());
        if (leaf && untrusted && context
            && X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) == 1) {
            // A CA of the folder may itself be an intermediate.
            X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
            X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
            trusted = X509_verify_cert(context.get()) == 1;
        }
    }
    ERR_clear_error();
    return trusted;
}

} // namespace NetworkPrivate
