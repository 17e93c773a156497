/*
 * Builds a leaf certificate with its private key and issuer chain from PEM, DER or PKCS#12 data,
 * and answers questions about the result. OpenSSL opens bundles and reads the curve name, while
 * what the object keeps are Qt values. The chain runs from the leaf's issuer upwards;
 * appendIssuerCertificate() extends its end, which is also where caIssuersUrl() looks, so the two
 * can be used in turn to complete a chain. Input that cannot be read gives a null pair or false.
 */
#include "security/CertAndPKey.h"

#include "core/FileHelpers.h"
#include "core/Log.h"
#include "security/BuiltInDefaultIdentity_p.h"
#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"

#include <QMap>
#include <QSslCertificateExtension>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

namespace {

constexpr char kExpectedCurve[] = "prime256v1";
// Room for the curve name with its terminating zero; "prime256v1" takes 11 bytes.
constexpr int kCurveNameBytes = 64;
constexpr int kPkcs12MacFailureReason = 113; // PKCS12_R_MAC_VERIFY_FAILURE
constexpr char kAuthorityInfoAccessOid[] = "1.3.6.1.5.5.7.1.1";
constexpr char kCrlDistributionPointsOid[] = "2.5.29.31";

// Goes through PEM text because Qt and OpenSSL share no certificate object here. The argument
// stays owned by the caller; null or a failed write gives a null certificate.
QSslCertificate toQSslCertificate(X509 *certificate)
{
    VT::BioPtr bio = VT::memoryBio(QByteArray());
    if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return QSslCertificate();
    return QSslCertificate(VT::bioContents(bio.get()), QSsl::Pem);
}

// Lets sameName() compare the subject of one certificate with the issuer of another, which is the
// test for an issuing link.
enum class NameKind {
    Subject,
    Issuer
};

QList<QByteArray> nameAttributes(const QSslCertificate &certificate, NameKind kind)
{
    return kind == NameKind::Subject ? certificate.subjectInfoAttributes() : certificate.issuerInfoAttributes();
}

QStringList nameValues(const QSslCertificate &certificate, NameKind kind, const QByteArray &attribute)
{
    return kind == NameKind::Subject ? certificate.subjectInfo(attribute) : certificate.issuerInfo(attribute);
}

// One name of a equals one name of b: the same attributes in the same order,
// each with the same values.
bool sameName(const QSslCertificate &a, NameKind aKind, const QSslCertificate &b, NameKind bKind)
{
    const QList<QByteArray> attributes = nameAttributes(a, aKind);
    if (attributes != nameAttributes(b, bKind))
        return false;
    for (const QByteArray &attribute : attributes)
        if (nameValues(a, aKind, attribute) != nameValues(b, bKind, attribute))
            return false;
    return true;
}

// *found is written on both paths, so callers can tell a missing extension from one with an empty
// value.
QSslCertificateExtension firstExtension(const QSslCertificate &certificate, const char *oid, bool *found)
{
    const QList<QSslCertificateExtension> extensions = certificate.extensions();
    for (const QSslCertificateExtension &extension : extensions) {
        if (extension.oid() == QLatin1String(oid)) {
            *found = true;
            return extension;
        }
    }
    *found = false;
    return QSslCertificateExtension();
}

} // namespace

CertAndPKey::CertAndPKey()
    : m_cert(QByteArray(), QSsl::Pem)
{ }

CertAndPKey::CertAndPKey(const QSslCertificate &certificate, const QSslKey &key, const QList<QSslCertificate> &chain,
                         qint32 sourceKind)
    : m_cert(certificate)
    , m_chain(chain)
    , m_key(key)
    , m_sourceKind(sourceKind)
{ }

// QSslKey has to be told the algorithm, and it is fixed to RSA here, so the build input must be an
// RSA key.
CertAndPKey CertAndPKey::builtInDefault()
{
    return CertAndPKey(
        QSslCertificate(QByteArray(VT::CryptoPrivate::kDefaultCertificatePem), QSsl::Pem),
        QSslKey(QByteArray(VT::CryptoPrivate::kDefaultPrivateKeyPem), QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey));
}

// DER is tried only when PEM yields nothing. takeFirst() removes the leaf, so the remaining
// certificates form the chain in the order of the data, without sorting.
CertAndPKey CertAndPKey::fromCertificateData(const QByteArray &data)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = QSslCertificate::fromData(data, QSsl::Der);
    if (certificates.isEmpty())
        return CertAndPKey();
    const QSslCertificate leaf = certificates.takeFirst();
    return CertAndPKey(leaf, QSslKey(), certificates);
}

// *wrongPassword is reset before anything can fail, so data that is no bundle at all reports false
// there. After parsing, certificates are split into other issues of the leaf and possible issuers,
// and the chain is then built by following issuer names.
CertAndPKey CertAndPKey::fromPkcs12(const QByteArray &data, const QString &password, bool *wrongPassword)
{
    VT::OpenSslContext::instance();
    VT::OpenSslErrorQueueGuard clearErrors;
    if (wrongPassword)
        *wrongPassword = false;

    const VT::BioPtr bio = VT::memoryBio(data);
    const VT::Pkcs12Ptr bundle(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!bundle)
        return CertAndPKey();

    EVP_PKEY *parsedKey = nullptr;
    X509 *parsedCertificate = nullptr;
    STACK_OF(X509) *parsedExtras = nullptr;
    const QByteArray passphrase = password.toLocal8Bit();
    if (PKCS12_parse(bundle.get(), passphrase.constData(), &parsedKey, &parsedCertificate, &parsedExtras) != 1) {
        // Peeking leaves the error in the queue and reads the earliest one. Only the MAC failure
        // counts as a wrong password; other reasons go to the debug log.
        const unsigned long error = ERR_peek_error();
        if (ERR_GET_REASON(error) == kPkcs12MacFailureReason) {
            if (wrongPassword)
                *wrongPassword = true;
        } else {
            const char *reason = ERR_reason_error_string(error);
            VT_LOG(
                VT::Log::Debug,
                QStringLiteral("Could not parse PKCS12 data, reason: %1").arg(QString::fromUtf8(reason ? reason : "")));
        }
        return CertAndPKey();
    }
    // PKCS12_parse() hands over ownership of all three results; the wrappers release them on every
    // way out from here.
    const VT::EvpPkeyPtr privateKey(parsedKey);
    const VT::X509Ptr leafCertificate(parsedCertificate);
    const VT::X509StackPtr extras(parsedExtras);
    QList<QSslCertificate> others;
    // The stack is null when the bundle holds no further certificates, hence the check in the
    // condition.
    for (int i = 0; extras && i < sk_X509_num(extras.get()); ++i)
        others.append(toQSslCertificate(sk_X509_value(extras.get(), i)));

    const QSslKey key = privateKey ? VT::fromEvpPrivateKey(privateKey.get()) : QSslKey();
    QSslCertificate leaf = toQSslCertificate(leafCertificate.get());

    QMap<QStringList, QSslCertificate> bySubject;
    for (const QSslCertificate &other : std::as_const(others)) {
        // Both names must agree: a leaf with 30 days left is replaced by another issue with 90
        // days left, and the older one is dropped. Neither enters the map, so the leaf is never
        // listed as its own issuer or as a leftover.
        if (sameName(other, NameKind::Issuer, leaf, NameKind::Issuer)
            && sameName(other, NameKind::Subject, leaf, NameKind::Subject)) {
            // Another issue of the leaf: the latest one is kept.
            if (other.expiryDate() > leaf.expiryDate())
                leaf = other;
            continue;
        }
        bySubject.insert(other.subjectInfo(QSslCertificate::CommonName), other);
    }

    QList<QSslCertificate> chain;
    QSslCertificate current = leaf;
    // take() removes what it returns, so the walk must end and the map keeps only unrelated
    // certificates. With a leaf issued by B, B by A and A by itself, it takes B, then A, then
    // finds no A and stops with the chain B, A.
    while (!current.isNull()) {
        // A self-signed root ends the walk: its entry has been taken already.
        current = bySubject.take(current.issuerInfo(QSslCertificate::CommonName));
        if (!current.isNull())
            chain.append(current);
    }
    // Leftovers are only logged; the bundle is still accepted without them.
    if (!bySubject.isEmpty() && VT::Log::isEnabled(VT::Log::Fatal)) {
        QStringList names;
        for (auto it = bySubject.cbegin(); it != bySubject.cend(); ++it)
            names.append(it.key().join(QLatin1Char(' ')));
        VT::Log::write(VT::Log::Fatal,
                       QStringLiteral("READING A PKCS12 file, the following certificates %1 were not part of the chain")
                           .arg(names.join(QStringLiteral(", "))));
    }
    return CertAndPKey(leaf, key, chain, kPkcs12Source);
}

CertAndPKey CertAndPKey::fromPkcs12File(const QString &path, const QString &password, bool *wrongPassword)
{
    return fromPkcs12(VT::readFileContents(path), password, wrongPassword);
}

QSslCertificate CertAndPKey::certificate() const
{
    return m_cert;
}

// In this file only a successful fromPkcs12() sets this kind; its failures return a default pair,
// for which this is false.
bool CertAndPKey::isPkcs12Bundle() const
{
    return m_sourceKind == kPkcs12Source;
}

bool CertAndPKey::hasExpectedCurve() const
{
    // Returns before the log call, so a key of another type, or none, fails silently.
    if (m_key.algorithm() != QSsl::Ec)
        return false;
    VT::OpenSslErrorQueueGuard clearErrors;
    const VT::EvpPkeyPtr key = VT::toEvpPrivateKey(m_key);
    char name[kCurveNameBytes] = {};
    size_t length = 0;
    const bool read = key && EVP_PKEY_get_utf8_string_param(key.get(), "group", name, sizeof name, &length) == 1;
    if (read && qstrcmp(name, kExpectedCurve) == 0)
        return true;
    // When the name could not be read, the message shows an empty curve.
    VT_LOG(VT::Log::Fatal, QStringLiteral("Expected curve %1, got %2. Regenerating the private key.")
                               .arg(QLatin1String(kExpectedCurve), read ? QString::fromUtf8(name) : QString()));
    return false;
}

bool CertAndPKey::privateKeyMatchesCertificate() const
{
    const QSslKey publicKey = VT::publicKeyOf(m_key);
    // The null check keeps a pair without a key from matching a certificate that has no public key
    // either.
    return !publicKey.isNull() && publicKey == m_cert.publicKey();
}

QByteArray CertAndPKey::chainPem() const
{
    QByteArray pem = m_cert.toPem();
    for (const QSslCertificate &certificate : m_chain)
        pem += certificate.toPem();
    return pem;
}

// Leaving out a null leaf means that a default pair gives an empty list, not a list with one null
// entry.
QList<QSslCertificate> CertAndPKey::fullChain() const
{
    QList<QSslCertificate> all;
    if (!m_cert.isNull())
        all.append(m_cert);
    all += m_chain;
    return all;
}

// Only names are compared, with attributes in the same order; no signature is checked here. With
// the chain B, A the new certificate's subject must equal A's issuer. On failure the chain stays
// as it was.
bool CertAndPKey::appendIssuerCertificate(const QByteArray &data)
{
    QSslCertificate issuer(data, QSsl::Pem);
    if (issuer.isNull())
        issuer = QSslCertificate(data, QSsl::Der);
    if (issuer.isNull())
        return false;
    // May refer to an element inside m_chain, so it must not be used after the append below, which
    // can move the elements.
    const QSslCertificate &reference = m_chain.isEmpty() ? m_cert : m_chain.constLast();
    if (!sameName(issuer, NameKind::Subject, reference, NameKind::Issuer))
        return false;
    m_chain.append(issuer);
    return true;
}

QUrl CertAndPKey::caIssuersUrl() const
{
    const QSslCertificate &last = m_chain.isEmpty() ? m_cert : m_chain.constLast();
    bool found = false;
    const QSslCertificateExtension extension = firstExtension(last, kAuthorityInfoAccessOid, &found);
    if (!found)
        return QUrl();
    // An extension without a "caIssuers" entry gives an empty string and so an empty URL, the same
    // result as a missing extension.
    return QUrl(extension.value().toMap().value(QStringLiteral("caIssuers")).toString());
}

QUrl CertAndPKey::crlDistributionPointUrl() const
{
    bool found = false;
    const QSslCertificateExtension extension = firstExtension(m_cert, kCrlDistributionPointsOid, &found);
    if (!found)
        return QUrl();
    QByteArray text = extension.value().toByteArray();
    // Drops a label in front of the address: for text starting with "URI:http" the index is 4 and
    // four bytes go. At 0 there is nothing to cut, and at -1 the text is kept whole.
    const qsizetype start = text.indexOf("http");
    if (start > 0)
        text = text.mid(start);
    // Has to precede the loop, which would otherwise cut at leading white space and leave nothing.
    text = text.trimmed();
    // Only the first address: a list of several distribution points would
    // otherwise run into one unusable URL.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The cast keeps bytes above 127 from turning into negative values where char is signed.
        if (QChar::isSpace(uchar(text.at(i)))) {
            text.truncate(i);
            break;
        }
    }
    return QUrl(QString::fromUtf8(text));
}

// A self-signed leaf that carries a chain gives false.
bool CertAndPKey::isSelfSigned() const
{
    return m_chain.isEmpty() && m_cert.isSelfSigned();
}
