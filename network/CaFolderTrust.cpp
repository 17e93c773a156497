#include "network/CaFolderTrust_p.h"

#include <QDir>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace NetworkPrivate {

namespace {

struct X509Deleter
{
    void operator()(X509 *x) const { X509_free(x); }
};
struct StoreDeleter
{
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter
{
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};
struct StackDeleter
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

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

QList<QSslCertificate> certificatesIn(const QString &folder)
{
    QList<QSslCertificate> found;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
    for (const QFileInfo &file : files) {
        found += QSslCertificate::fromPath(file.absoluteFilePath(), QSsl::Pem);
        found += QSslCertificate::fromPath(file.absoluteFilePath(), QSsl::Der);
    }
    return found;
}

} // namespace

bool chainsToCaFolder(const QList<QSslCertificate> &chain, const QString &folder)
{
    if (chain.isEmpty() || folder.isEmpty())
        return false;

    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    if (!store)
        return false;
    int anchors = 0;
    for (const QSslCertificate &certificate : certificatesIn(folder)) {
        X509Ptr x509 = toX509(certificate);
        if (x509 && isCa(x509.get()) && X509_STORE_add_cert(store.get(), x509.get()) == 1)
            ++anchors;
    }
    bool trusted = false;
    if (anchors > 0) {
        X509Ptr leaf = toX509(chain.first());
        std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
        for (qsizetype i = 1; untrusted && i < chain.size(); ++i) {
            if (X509Ptr x509 = toX509(chain.at(i)); x509 && sk_X509_push(untrusted.get(), x509.get()) > 0)
                x509.release();
        }
        std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> context(X509_STORE_CTX_new());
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
