/*
 * Makes keys, certificates and revocation lists for tests in one folder, where a name stands for a
 * .crt, .key or .crl file. Certificates come from runs of the openssl command line tool, while
 * revocation lists are built in memory with the OpenSSL library. A CA has to be created before
 * anything is issued or revoked under its name, because the later steps read its certificate and
 * key back from the folder. A step that fails returns false or an empty array and leaves the
 * reason in m_error, which a later success does not clear.
 */
#include "testing/TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace vttest {

namespace {
constexpr int kOpensslTimeoutMs = 60000;

// An unreadable file gives empty bytes, which the callers turn into a null certificate or key or a
// failed parse.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TestPki::TestPki(const QString &folder)
    : m_folder(folder)
{
    // The folder should be an absolute path: openssl() runs inside it, and the file arguments are
    // built from the same path, so a relative one would be resolved twice.
    QDir().mkpath(folder);
}

QString TestPki::certPath(const QString &name) const
{
    return QDir(m_folder).filePath(name + QStringLiteral(".crt"));
}

QString TestPki::keyPath(const QString &name) const
{
    return QDir(m_folder).filePath(name + QStringLiteral(".key"));
}

QString TestPki::crlPath(const QString &name) const
{
    return QDir(m_folder).filePath(name + QStringLiteral(".crl"));
}

QSslCertificate TestPki::certificate(const QString &name) const
{
    return QSslCertificate(readAll(certPath(name)), QSsl::Pem);
}

QSslKey TestPki::key(const QString &name, QSsl::KeyAlgorithm algorithm) const
{
    // The algorithm has to match the key in the file. Keys made without a key type are EC keys, as
    // newKeyArguments chooses.
    return QSslKey(readAll(keyPath(name)), algorithm, QSsl::Pem);
}

QStringList TestPki::newKeyArguments(const QString &keyType) const
{
    const QString type = keyType.isEmpty() ? QStringLiteral("ec:prime256v1") : keyType;
    // "rsa:2048" is passed on whole, as -newkey takes that form itself. Other types lose their
    // first three characters, so "ec:prime256v1" becomes "ec_paramgen_curve:prime256v1".
    if (type.startsWith(QLatin1String("rsa:")))
        return {QStringLiteral("-newkey"), type};
    return {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:%1").arg(type.mid(3))};
}

bool TestPki::openssl(const QStringList &arguments)
{
    QProcess process;
    // Merging the channels puts what the tool writes to standard error into the message below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(QStringLiteral("openssl"), arguments);
    // A tool that cannot be started or runs past the time limit makes waitForFinished return
    // false, so the exit status and code are looked at only after a finished run.
    if (!process.waitForFinished(kOpensslTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// The options in extra come last and carry what sets a CA apart from a leaf: lifetime, extensions
// and configuration.
bool TestPki::selfSigned(const QString &name, const QString &commonName, const QStringList &extra)
{
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKeyArguments(QString())
                   + QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath(name),
                                 QStringLiteral("-out"), certPath(name), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=%1").arg(commonName)}
                   + extra);
}

// The CA may sign both certificates and revocation lists, which issueWith and createCrl need for
// their results to verify.
bool TestPki::createCa(const QString &name, const QString &commonName)
{
    return selfSigned(name, commonName,
                      {QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-addext"),
                       QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestPki::issue(const QString &name, const QString &caName, const QString &commonName, const QStringList &altNames,
                    Usage usage, int days)
{
    IssueOptions options;
    options.altNames = altNames;
    options.usage = usage;
    options.days = days;
    return issueWith(name, caName, commonName, options);
}

// Works in two runs: the first makes a new key and a request for it, the second signs the request
// with the CA. The .csr and .ext files stay in the folder, and issuing a name again replaces its
// files.
bool TestPki::issueWith(const QString &name, const QString &caName, const QString &commonName,
                        const IssueOptions &options)
{
    const QString request = QDir(m_folder).filePath(name + QStringLiteral(".csr"));
    const QString extensions = QDir(m_folder).filePath(name + QStringLiteral(".ext"));
    if (!writeExtensions(extensions, options))
        return false;

    // The counter moves on even if a run below fails, so a number it has given out is not given
    // out again by this object.
    const QString serial = options.serial.isEmpty() ? QString::number(++m_nextSerial) : options.serial;
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new")} + newKeyArguments(options.keyType)
                   + QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath(name),
                                 QStringLiteral("-out"), request, QStringLiteral("-subj"),
                                 QStringLiteral("/CN=%1").arg(commonName)})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-CA"), certPath(caName), QStringLiteral("-CAkey"), keyPath(caName),
                       QStringLiteral("-set_serial"), serial, QStringLiteral("-days"), QString::number(options.days),
                       QStringLiteral("-extfile"), extensions, QStringLiteral("-out"), certPath(name)});
}

// The file is closed when this method returns, so its content is on disk before the caller starts
// openssl on it.
bool TestPki::writeExtensions(const QString &path, const IssueOptions &options)
{
    QByteArray ext;
    // The ca option wins over usage, which is then ignored.
    if (options.ca)
        ext = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    else if (options.usage == Usage::Server)
        ext = "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
              "keyUsage=critical,digitalSignature,keyEncipherment\n";
    else
        ext = "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n";
    if (!options.altNames.isEmpty())
        ext += "subjectAltName=" + options.altNames.join(QLatin1Char(',')).toUtf8() + "\n";
    // The caller's lines go in unchanged after the standard ones, so they have to be in openssl's
    // extension file syntax.
    ext += options.extensions;
    QFile extFile(path);
    if (!extFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || extFile.write(ext) != ext.size()) {
        m_error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Every call takes a new number, so repeated or mixed uses do not overwrite each other's files,
// and the files of one certificate carry different numbers.
QString TestPki::scratchPath(const QString &suffix)
{
    return QDir(m_folder).filePath(QStringLiteral("scratch%1.%2").arg(++m_nextScratch).arg(suffix));
}

// Needs at least one byte, since the first one is adjusted below. The "0x" prefix makes openssl
// read the digits as hexadecimal; 20 bytes give 40 of them.
QString TestPki::randomSerial(int bytes)
{
    QByteArray serial(bytes, Qt::Uninitialized);
    for (char &byte : serial)
        byte = char(QRandomGenerator::global()->bounded(256));
    // For example 0x9c becomes 0x5c and 0x00 becomes 0x40. With the top bit set, the encoded
    // integer would need an extra zero byte in front.
    serial[0] = char((uchar(serial[0]) & 0x7f) | 0x40); // positive and of full length
    return QStringLiteral("0x") + QString::fromLatin1(serial.toHex());
}

// The common end of signRequest and issueForPublicKey: source holds the arguments that say where
// subject and public key come from, and the CA, serial, lifetime and extensions are added here.
// Returns the certificate's PEM text, or nothing after a failure.
QByteArray TestPki::issueFromScratch(const QString &caName, const QStringList &source, const IssueOptions &options,
                                     const QString &extensions, const QString &output)
{
    if (!writeExtensions(extensions, options))
        return QByteArray();
    const QString serial = options.serial.isEmpty() ? QString::number(++m_nextSerial) : options.serial;
    if (!openssl(QStringList{QStringLiteral("x509")} + source
                 + QStringList{QStringLiteral("-CA"), certPath(caName), QStringLiteral("-CAkey"), keyPath(caName),
                               QStringLiteral("-set_serial"), serial, QStringLiteral("-days"),
                               QString::number(options.days), QStringLiteral("-extfile"), extensions,
                               QStringLiteral("-out"), output}))
        return QByteArray();
    return readAll(output);
}

// Subject and public key are taken from the request, but the extensions come from the options and
// not from what the request asks for.
QByteArray TestPki::signRequest(const QString &caName, const QByteArray &requestPem, const IssueOptions &options)
{
    const QString request = scratchPath(QStringLiteral("csr"));
    QFile file(request);
    if (!file.open(QIODevice::WriteOnly) || file.write(requestPem) != requestPem.size()) {
        m_error = QStringLiteral("cannot write %1").arg(request);
        return QByteArray();
    }
    // The file object outlives the openssl run below, so it is closed here to flush its buffer
    // first.
    file.close();
    return issueFromScratch(caName, {QStringLiteral("-req"), QStringLiteral("-in"), request}, options,
                            scratchPath(QStringLiteral("ext")), scratchPath(QStringLiteral("crt")));
}

// Certifies a key whose private half is not at hand. A request would have to be signed with that
// private key, so the tool builds the certificate directly from the subject and the forced public
// key.
QByteArray TestPki::issueForPublicKey(const QString &caName, const QByteArray &publicKeyPem, const QString &commonName,
                                      const IssueOptions &options)
{
    const QString key = scratchPath(QStringLiteral("pub"));
    QFile file(key);
    if (!file.open(QIODevice::WriteOnly) || file.write(publicKeyPem) != publicKeyPem.size()) {
        m_error = QStringLiteral("cannot write %1").arg(key);
        return QByteArray();
    }
    file.close();
    return issueFromScratch(caName,
                            {QStringLiteral("-new"), QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(commonName),
                             QStringLiteral("-force_pubkey"), key},
                            options, scratchPath(QStringLiteral("ext")), scratchPath(QStringLiteral("crt")));
}

bool TestPki::createSelfSignedLeaf(const QString &name, const QString &commonName)
{
    // An empty configuration: no default extensions at all.
    return selfSigned(
        name, commonName,
        {QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-config"), QStringLiteral("/dev/null")});
}

// A convenience for serials that fit 64 bits; longer ones, such as those of randomSerial with more
// than 8 bytes, need crlPemOfSerials.
QByteArray TestPki::crlPem(const QString &caName, const QList<qint64> &revokedSerials, const QDateTime &lastUpdate,
                           const QDateTime &nextUpdate)
{
    QList<QByteArray> serials;
    for (qint64 serial : revokedSerials) {
        QByteArray bytes(8, Qt::Uninitialized);
        // 4097 becomes the bytes 00 00 00 00 00 00 10 01; the leading zeros vanish when they are
        // read as a number. Serials must not be negative, as the cast would turn them into huge
        // ones.
        qToBigEndian(quint64(serial), bytes.data());
        serials.append(bytes);
    }
    return crlPemOfSerials(caName, serials, lastUpdate, nextUpdate);
}

// Takes serials as unsigned big-endian bytes of any length. An invalid nextUpdate makes a list
// without that field.
QByteArray TestPki::crlPemOfSerials(const QString &caName, const QList<QByteArray> &revokedSerials,
                                    const QDateTime &lastUpdate, const QDateTime &nextUpdate)
{
    using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
    using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using CrlPtr = std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)>;
    using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;
    using TimePtr = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;
    using IntegerPtr = std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)>;

    const QByteArray caPem = readAll(certPath(caName));
    const QByteArray keyPem = readAll(keyPath(caName));
    // A memory BIO reads straight from the given bytes without a copy, so caPem and keyPem have to
    // outlive it.
    BioPtr caBio(BIO_new_mem_buf(caPem.constData(), int(caPem.size())), &BIO_free);
    BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())), &BIO_free);
    CertPtr ca(PEM_read_bio_X509(caBio.get(), nullptr, nullptr, nullptr), &X509_free);
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    CrlPtr crl(X509_CRL_new(), &X509_CRL_free);
    TimePtr last(ASN1_TIME_set(nullptr, time_t(lastUpdate.toSecsSinceEpoch())), &ASN1_TIME_free);
    // The version field counts from zero, so 1 means a version 2 list. The pointer checks come
    // first, so a missing CA file ends here before anything null is used.
    bool ok = ca && key && crl && last && X509_CRL_set_version(crl.get(), 1) == 1
              && X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca.get())) == 1
              && X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1;
    if (ok && nextUpdate.isValid()) {
        TimePtr next(ASN1_TIME_set(nullptr, time_t(nextUpdate.toSecsSinceEpoch())), &ASN1_TIME_free);
        ok = next && X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1;
    }
    for (const QByteArray &serial : revokedSerials) {
        // The entry is a plain pointer because X509_CRL_add0_revoked hands it over to the list.
        // Until that succeeds it belongs to this loop, which frees it on any failure.
        X509_REVOKED *entry = X509_REVOKED_new();
        using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
        BignumPtr value(
            BN_bin2bn(reinterpret_cast<const unsigned char *>(serial.constData()), int(serial.size()), nullptr),
            &BN_free);
        IntegerPtr number(value ? BN_to_ASN1_INTEGER(value.get(), nullptr) : nullptr, &ASN1_INTEGER_free);
        // The setters copy the serial and the date, so number can go at the end of the pass and
        // last can serve every entry. All entries share lastUpdate as their revocation date.
        ok = ok && entry && number && X509_REVOKED_set_serialNumber(entry, number.get()) == 1
             && X509_REVOKED_set_revocationDate(entry, last.get()) == 1 && X509_CRL_add0_revoked(crl.get(), entry) == 1;
        if (!ok) {
            X509_REVOKED_free(entry);
            break;
        }
    }
    BioPtr out(BIO_new(BIO_s_mem()), &BIO_free);
    // Sorting has to come before signing, because the signature covers the entries in their order.
    // X509_CRL_sign returns the signature's size, hence the comparison with 0.
    ok = ok && X509_CRL_sort(crl.get()) == 1 && X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) > 0 && out
         && PEM_write_bio_X509_CRL(out.get(), crl.get()) == 1;
    if (!ok) {
        m_error = QStringLiteral("cannot make a revocation list of %1").arg(caName);
        // Errors left in the thread's OpenSSL queue could be mistaken for those of a later,
        // unrelated call.
        ERR_clear_error();
        return QByteArray();
    }
    char *data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // The data still belongs to the BIO, so it is copied before the BIO is freed on return.
    return QByteArray(data, qsizetype(length));
}

// Only the serial numbers of the named certificates enter the list; nothing here checks that
// caName issued them.
bool TestPki::createCrl(const QString &crlName, const QString &caName, const QStringList &revokedNames)
{
    constexpr qint64 kCrlLifetimeSeconds = 30 * 86400;
    QList<qint64> serials;
    for (const QString &name : revokedNames) {
        bool ok = false;
        // The serial is hexadecimal with colons, so "10:01" becomes "1001" and then 4097. A
        // missing certificate has no digits and a serial above 63 bits does not fit; both clear
        // ok.
        serials.append(certificate(name).serialNumber().replace(':', QByteArray()).toLongLong(&ok, 16));
        if (!ok) {
            m_error = QStringLiteral("no serial number of %1 to revoke").arg(name);
            return false;
        }
    }
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    const QByteArray pem = crlPem(caName, serials, now, now.addSecs(kCrlLifetimeSeconds));
    QFile file(crlPath(crlName));
    if (pem.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(pem) != pem.size()) {
        // An empty result means crlPem has already stored its own reason, which must not be
        // overwritten.
        if (!pem.isEmpty())
            m_error = QStringLiteral("cannot write %1").arg(crlPath(crlName));
        return false;
    }
    return true;
}

bool TestPki::createStandardSet()
{
    const QStringList local{QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost")};
    return createCa(QStringLiteral("ca"), QStringLiteral("Vtcld Test CA"))
           && issue(QStringLiteral("server"), QStringLiteral("ca"), QStringLiteral("127.0.0.1"), local, Usage::Server)
           && issue(QStringLiteral("wrongname"), QStringLiteral("ca"), QStringLiteral("wrong-name.invalid"),
                    {QStringLiteral("DNS:wrong-name.invalid")}, Usage::Server)
           && issue(QStringLiteral("client"), QStringLiteral("ca"), QStringLiteral("test-client"), {}, Usage::Client)
           && issue(QStringLiteral("client2"), QStringLiteral("ca"), QStringLiteral("test-client-2"), {},
                    Usage::Client);
}

} // namespace vttest
