/*
 * Keeps the installed revocation lists and the clientsCa certificates for the whole process, each
 * store behind its own mutex. setRevocationLists parses PEM texts into CrlEntry objects, and
 * installRevocationLists swaps them in as one set. Serial numbers are normalised both when a list
 * is read and when one is looked up, so a revocation check is a plain search for bytes in sets.
 * The same entries supply the PEM bundle, the serial count and the delay until the next refresh.
 */
#include "security/RevocationLists.h"

#include "core/CertificateLists.h"
#include "security/CertificateChecks.h"

#include <QDateTime>
#include <QMutex>
#include <QRandomGenerator>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace VT {

namespace {

constexpr qint64 kShortHorizonMs = 4500000;      // 75 minutes
constexpr qint64 kShortBaseMs = 900000;          // 15 minutes
constexpr qint64 kShortSpreadMs = 90000;         // 1.5 minutes
constexpr qint64 kAheadOfNextUpdateMs = 3600000; // one hour
constexpr qint64 kMaxSpreadMs = 3600000;

struct Lists
{
    QMutex mutex;
    std::vector<CrlEntry> entries;
};

Lists &lists()
{
    static Lists instance;
    return instance;
}

struct ClientsCa
{
    QMutex mutex;
    QList<QSslCertificate> certificates;
};

ClientsCa &clientsCa()
{
    static ClientsCa instance;
    return instance;
}

QByteArray serialOfEntry(const X509_REVOKED *entry)
{
    std::unique_ptr<BIGNUM, OpenSslFree<&BN_free>> number(
        ASN1_INTEGER_to_BN(X509_REVOKED_get0_serialNumber(entry), nullptr));
    if (!number)
        return QByteArray();
    QByteArray bytes(BN_num_bytes(number.get()), Qt::Uninitialized);
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char *>(bytes.data()));
    return normalisedSerialNumber(bytes);
}

class InstalledListsCounter final : public RevokedSerialCounter
{
public:
    int revokedSerialCount() const override { return revokedSerialNumberCount(); }
};

} // namespace

// On unreadable PEM, crl stays null and revokedSerials unset, so the entry matches nothing. A list
// that revokes no certificate gets an empty set instead: its stack may be null, for which
// sk_X509_REVOKED_num returns -1 and the loop does not run.
CrlEntry::CrlEntry(const QByteArray &bytes)
    : pem(bytes)
{
    OpenSslErrorQueueGuard clearErrors;
    BioPtr bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
    if (!bio)
        return;
    crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    if (!crl)
        return;
    QSet<QByteArray> serials;
    STACK_OF(X509_REVOKED) *revoked = X509_CRL_get_REVOKED(crl.get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const QByteArray serial = serialOfEntry(sk_X509_REVOKED_value(revoked, i));
        if (!serial.isEmpty())
            serials.insert(serial);
    }
    revokedSerials = std::move(serials);
}

QByteArray normalisedSerialNumber(const QByteArray &bigEndian)
{
    qsizetype zeros = 0;
    // The last byte is kept, so 00 00 becomes 00 and 00 8F becomes 8F; an empty array gives a
    // limit of -1 and stays empty.
    while (zeros < bigEndian.size() - 1 && bigEndian.at(zeros) == 0)
        ++zeros;
    return bigEndian.mid(zeros);
}

QByteArray serialNumberBytes(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QByteArray();
    QByteArray text = certificate.serialNumber();
    text.replace(':', QByteArray());
    return normalisedSerialNumber(QByteArray::fromHex(text));
}

void installRevocationLists(std::vector<CrlEntry> entries)
{
    Lists &l = lists();
    QMutexLocker lock(&l.mutex);
    l.entries.swap(entries);
    // The old lists are released here, still under the lock.
    entries.clear();
}

bool setRevocationLists(const QList<QByteArray> &pemTexts)
{
    std::vector<CrlEntry> entries;
    for (const QByteArray &pem : pemTexts) {
        entries.emplace_back(pem);
        // One unreadable text rejects the whole set before anything is installed, so the old lists
        // stay in force.
        if (!entries.back().crl)
            return false;
    }
    installRevocationLists(std::move(entries));
    return true;
}

void clearRevocationLists()
{
    installRevocationLists({});
}

bool isSerialNumberRevoked(const QByteArray &serialBigEndian)
{
    if (serialBigEndian.isEmpty())
        return false;
    const QByteArray serial = normalisedSerialNumber(serialBigEndian);
    Lists &l = lists();
    QMutexLocker lock(&l.mutex);
    for (const CrlEntry &entry : l.entries) {
        if (entry.revokedSerials && entry.revokedSerials->contains(serial))
            return true;
    }
    return false;
}

bool isCertificateRevoked(const QSslCertificate &certificate)
{
    return isSerialNumberRevoked(serialNumberBytes(certificate));
}

int revokedSerialNumberCount()
{
    Lists &l = lists();
    QMutexLocker lock(&l.mutex);
    qsizetype count = 0;
    // A serial found in two lists counts twice.
    for (const CrlEntry &entry : l.entries) {
        if (entry.revokedSerials)
            count += entry.revokedSerials->size();
    }
    return int(count);
}

QByteArray crlBundle()
{
    Lists &l = lists();
    QMutexLocker lock(&l.mutex);
    QByteArray bundle;
    for (const CrlEntry &entry : l.entries) {
        // Outdated lists are left out here, though isSerialNumberRevoked still searches them.
        if (entry.crl && !isCrlOutdated(entry.crl.get()))
            bundle += entry.pem;
    }
    return bundle;
}

// Up to 75 minutes, including the -1 for no known update, the delay is 15 to 16.5 minutes. Beyond
// that it starts an hour before the update: 24 hours give a base of 23 hours and a spread capped
// at one hour, so the refresh falls between hour 23 and hour 24.
qint64 crlRefreshDelayFor(qint64 msUntilNextUpdate, quint32 random)
{
    qint64 base = kShortBaseMs;
    qint64 spread = kShortSpreadMs;
    if (msUntilNextUpdate > kShortHorizonMs) {
        base = msUntilNextUpdate - kAheadOfNextUpdateMs;
        spread = qMin(base / 10, kMaxSpreadMs);
    }
    // Scales the 32-bit random number to 0..spread: 0 gives 0, 2^31 with a spread of 90000 gives
    // 45000, and the largest value gives spread itself.
    return base + qint64((quint64(random) * quint64(spread + 1)) >> 32);
}

qint64 crlRefreshDelay()
{
    QDateTime earliest;
    {
        Lists &l = lists();
        QMutexLocker lock(&l.mutex);
        for (const CrlEntry &entry : l.entries) {
            if (!entry.crl)
                continue;
            const QDateTime next = crlNextUpdateTime(entry.crl.get());
            if (next.isValid() && (!earliest.isValid() || next < earliest))
                earliest = next;
        }
    }
    const qint64 untilNext = earliest.isValid() ? QDateTime::currentDateTime().msecsTo(earliest) : -1;
    return crlRefreshDelayFor(untilNext, QRandomGenerator::global()->generate());
}

void installRevokedSerialCounter()
{
    // Static because install receives its address; repeated calls leave it in place.
    static InstalledListsCounter counter;
    if (&RevokedSerialCounter::current() != &counter)
        RevokedSerialCounter::install(&counter);
}

QList<QSslCertificate> clientsCaCertificates()
{
    ClientsCa &c = clientsCa();
    QMutexLocker lock(&c.mutex);
    return c.certificates;
}

void setClientsCaCertificates(const QList<QSslCertificate> &certificates)
{
    ClientsCa &c = clientsCa();
    QMutexLocker lock(&c.mutex);
    c.certificates = certificates;
}

} // namespace VT
