#include "security/CertificateChecks.h"

#include "security/KeyConversions.h"
#include "security/OpenSslHandles.h"

#include <QSslCertificateExtension>

#include <openssl/asn1.h>
#include <openssl/x509.h>

namespace VT {

bool certificateHasPublicKey(const QByteArray &pem)
{
    OpenSslErrorQueueGuard clearErrors;
    const X509Ptr certificate = readCertificatePem(pem);
    return certificate && X509_get0_pubkey(certificate.get()) != nullptr;
}

bool isSignedBy(const QByteArray &certificatePem, const QSslCertificate &issuer)
{
    OpenSslErrorQueueGuard clearErrors;
    const X509Ptr certificate = readCertificatePem(certificatePem);
    const EvpPkeyPtr key = issuer.isNull() ? nullptr : toEvpPublicKey(issuer.publicKey());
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
