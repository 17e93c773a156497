/*
 * Answers questions about certificates and revocation lists with OpenSSL, after turning Qt
 * certificates or PEM text into OpenSSL handles. A conversion that fails leaves a null handle,
 * which the checks treat as a failed check. isSignedBy and isCrlSignedBy test one signature and
 * nothing else, while chainVerifiesAgainst builds and verifies a whole path. isCrlOutdated rests
 * on crlNextUpdateTime and counts its invalid result as outdated.
 */
#include "security/CertificateChecks.h"

#include "security/KeyConversions.h"
#include "security/OpenSslHandles.h"

#include <QSslCertificateExtension>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace VT {

bool certificateHasPublicKey(const QByteArray &pem)
{
    OpenSslErrorQueueGuard clearErrors;
    const X509Ptr certificate = readCertificatePem(pem);
    // The key is borrowed from the certificate and must not be freed; it is null when the key
    // cannot be decoded.
    return certificate && X509_get0_pubkey(certificate.get()) != nullptr;
}

bool isSignedBy(const QByteArray &certificatePem, const QSslCertificate &issuer)
{
    OpenSslErrorQueueGuard clearErrors;
    const X509Ptr certificate = readCertificatePem(certificatePem);
    const EvpPkeyPtr key = issuer.isNull() ? nullptr : toEvpPublicKey(issuer.publicKey());
    // X509_verify gives 0 for a wrong signature and a negative value for an error, so only 1
    // counts.
    return certificate && key && X509_verify(certificate.get(), key.get()) == 1;
}

bool isCaCertificate(const QSslCertificate &certificate)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions)
        if (extension.name() == QLatin1String("basicConstraints"))
            return extension.value().toMap().value(QStringLiteral("ca")).toBool();
    return false;
}

bool isCrlSignedBy(X509_CRL *crl, const QSslCertificate &ca)
{
    OpenSslErrorQueueGuard clearErrors;
    if (!crl || ca.isNull())
        return false;
    const EvpPkeyPtr key = toEvpPublicKey(ca.publicKey());
    return key && X509_CRL_verify(crl, key.get()) == 1;
}

QDateTime crlNextUpdateTime(const X509_CRL *crl)
{
    OpenSslErrorQueueGuard clearErrors;
    const ASN1_TIME *nextUpdate = crl ? X509_CRL_get0_nextUpdate(crl) : nullptr;
    if (!nextUpdate)
        return QDateTime();
    // ASN1_TIME has no direct conversion here, so the time is measured as a distance from the
    // epoch. A next update at 1970-01-02 01:00 UTC gives days 1 and seconds 3600, which are added
    // to the same start below.
    const std::unique_ptr<ASN1_TIME, OpenSslFree<&ASN1_TIME_free>> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), nextUpdate) != 1)
        return QDateTime();
    const QDateTime start(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    return start.addDays(days).addSecs(seconds).toLocalTime();
}

bool isCrlOutdated(const X509_CRL *crl)
{
    const QDateTime nextUpdate = crlNextUpdateTime(crl);
    // An invalid time orders before every valid one.
    return !nextUpdate.isValid() || nextUpdate < QDateTime::currentDateTime();
}

} // namespace VT

namespace VT {

namespace {

using StorePtr = std::unique_ptr<X509_STORE, OpenSslFree<&X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslFree<&X509_STORE_CTX_free>>;

X509Ptr toX509(const QSslCertificate &certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given, so it gets this separate one; der must stay alive
    // until the parse is done.
    const unsigned char *data = reinterpret_cast<const unsigned char *>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

} // namespace

bool chainVerifiesAgainst(const QList<QSslCertificate> &chain, const QList<QSslCertificate> &anchors)
{
    OpenSslErrorQueueGuard clearErrors;
    if (chain.isEmpty())
        return false;
    StorePtr store(X509_STORE_new());
    if (!store)
        return false;
    int anchorCount = 0;
    for (const QSslCertificate &certificate : anchors) {
        // The store takes its own reference to an added certificate, so this handle may free its
        // own at the end of each pass.
        X509Ptr x509 = toX509(certificate);
        if (x509 && (X509_get_extension_flags(x509.get()) & EXFLAG_CA) != 0
            && X509_STORE_add_cert(store.get(), x509.get()) == 1)
            ++anchorCount;
    }
    if (anchorCount == 0)
        return false;
    X509Ptr leaf = toX509(chain.first());
    X509StackPtr untrusted(sk_X509_new_null());
    for (qsizetype i = 1; untrusted && i < chain.size(); ++i) {
        // The stack keeps the pushed pointer without taking a reference, so ownership is given up
        // only after a successful push.
        if (X509Ptr x509 = toX509(chain.at(i)); x509 && sk_X509_push(untrusted.get(), x509.get()) > 0)
            x509.release();
    }
    // The context keeps plain pointers to the store, leaf and stack. Being declared last, it is
    // destroyed before them.
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!leaf || !untrusted || !context
        || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    // An anchor may itself be an intermediate.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    return X509_verify_cert(context.get()) == 1;
}

} // namespace VT
