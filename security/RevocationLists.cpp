#include "security/RevocationLists.h"

#include "security/OpenSslHandles.h"

#include <QMutex>
#include <QSet>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace VT {

namespace {

// A serial number as its big-endian magnitude without leading zero bytes, so
// that the forms of Qt and of OpenSSL compare equal.
QByteArray normalisedSerial(QByteArray bytes)
{
    qsizetype zeros = 0;
    while (zeros < bytes.size() - 1 && bytes.at(zeros) == 0)
        ++zeros;
    return bytes.mid(zeros);
}

QByteArray serialOf(const QSslCertificate &certificate)
{
    return normalisedSerial(QByteArray::fromHex(certificate.serialNumber().replace(':', "")));
}

struct Store
{
    QMutex mutex;
    QSet<QByteArray> revoked;
    int revokedCount = 0;
    QList<QSslCertificate> clientsCa;
};

Store &store()
{
    static Store instance;
    return instance;
}

// Appends the serials of every list in the text; false when it holds none.
bool readLists(const QByteArray &pem, QSet<QByteArray> &serials, int &count)
{
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return false;
    int lists = 0;
    while (X509CrlPtr crl{PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)}) {
        ++lists;
        STACK_OF(X509_REVOKED) *entries = X509_CRL_get_REVOKED(crl.get());
        for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
            const ASN1_INTEGER *serial = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(entries, i));
            std::unique_ptr<BIGNUM, OpenSslFree<&BN_free>> number(ASN1_INTEGER_to_BN(serial, nullptr));
            if (!number)
                continue;
            QByteArray bytes(BN_num_bytes(number.get()), Qt::Uninitialized);
            BN_bn2bin(number.get(), reinterpret_cast<unsigned char *>(bytes.data()));
            serials.insert(normalisedSerial(bytes));
            ++count;
        }
    }
    return lists > 0;
}

} // namespace

bool setRevocationLists(const QList<QByteArray> &pemTexts)
{
    OpenSslErrorQueueGuard clearErrors;
    QSet<QByteArray> serials;
    int count = 0;
    for (const QByteArray &pem : pemTexts) {
        if (!readLists(pem, serials, count))
            return false;
    }
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.revoked = std::move(serials);
    s.revokedCount = count;
    return true;
}

void clearRevocationLists()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.revoked.clear();
    s.revokedCount = 0;
}

bool isCertificateRevoked(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return false;
    const QByteArray serial = serialOf(certificate);
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.revoked.contains(serial);
}

int loadedRevokedSerialCount()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.revokedCount;
}

QList<QSslCertificate> clientsCaCertificates()
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.clientsCa;
}

void setClientsCaCertificates(const QList<QSslCertificate> &certificates)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    s.clientsCa = certificates;
}

} // namespace VT
