/*
 * Builds a PKCS#10 request in memory, signs it and returns it as PEM.
 * createCertificateRequestWithNewKey generates the key, passes its PEM form through
 * createCertificateRequestPem and stores the key only once the request exists.
 */
#include "security/CertificateRequests.h"

#include "security/KeyConversions.h"
#include "security/KeyGeneration.h"
#include "security/OpenSslContext.h"

#include <QIODevice>

#include <openssl/pem.h>

namespace VT {

QByteArray createCertificateRequestPem(const QString &commonName, const QByteArray &privateKeyPem)
{
    OpenSslContext &openSsl = OpenSslContext::instance();
    OpenSslErrorQueueGuard clearErrors;
    const X509ReqPtr request(X509_REQ_new());
    const EvpPkeyPtr key = readPrivateKeyPem(privateKeyPem);
    const EVP_MD *digest = openSsl.sha256();
    if (!request || !key || !digest || X509_REQ_set_version(request.get(), 0) != 1
        || X509_REQ_set_pubkey(request.get(), key.get()) != 1)
        return QByteArray();
    const QByteArray name = commonName.toUtf8();
    // The subject belongs to the request, so filling it changes the request directly and it is not
    // freed here. This must come before signing, because the signature covers the subject.
    X509_NAME *subject = X509_REQ_get_subject_name(request.get());
    if (!subject
        || X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char *>(name.constData()), int(name.size()), -1,
                                      0)
               != 1)
        return QByteArray();
    // X509_REQ_sign returns the signature's length on success, not 1.
    if (X509_REQ_sign(request.get(), key.get(), digest) <= 0)
        return QByteArray();
    const BioPtr out = memoryBio(QByteArray());
    if (!out || PEM_write_bio_X509_REQ(out.get(), request.get()) != 1)
        return QByteArray();
    return bioContents(out.get());
}

QByteArray createCertificateRequestWithNewKey(const QString &commonName, QIODevice *keyFile)
{
    OpenSslContext::instance();
    const QSslKey key = generateEcKey();
    if (key.isNull() || !keyFile)
        return QByteArray();
    const QByteArray keyPem = key.toPem();
    const QByteArray request = createCertificateRequestPem(commonName, keyPem);
    // The order of the two tests matters: a failed request leaves keyFile untouched. A short write
    // also counts as failure.
    if (request.isEmpty() || keyFile->write(keyPem) != keyPem.size())
        return QByteArray();
    return request;
}

} // namespace VT
