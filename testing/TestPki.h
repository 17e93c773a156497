#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace vttest {

// Certificate authorities and certificates made at test time with the
// openssl command line, as PEM files in one folder ("<name>.crt" and
// "<name>.key", EC P-256 keys without a pass phrase unless asked otherwise),
// and revocation lists signed by those CAs.
//
//     vttest::TestPki pki(tempDir.path());
//     ASSERT_TRUE(pki.createStandardSet()) << qPrintable(pki.errorString());
//     server.setCertificate(pki.certPath("server"), pki.keyPath("server"));
class TestPki
{
public:
    enum class Usage {
        Server,
        Client
    };

    // How issueWith makes a certificate.
    struct IssueOptions
    {
        QStringList altNames; // subjectAltName entries such as "IP:127.0.0.1"
        Usage usage = Usage::Server;
        int days = 30;         // negative: already expired
        bool ca = false;       // an intermediate CA (CA:TRUE, keyCertSign, cRLSign)
        QString serial;        // as openssl's -set_serial takes it ("256", "0x0100"); next counter when empty
        QString keyType;       // "ec:<curve>" (default "ec:prime256v1") or "rsa:<bits>"
        QByteArray extensions; // further lines of the extension file ("crlDistributionPoints=URI:...")
    };

    explicit TestPki(const QString &folder);

    // A self-signed CA with basicConstraints "CA:TRUE".
    bool createCa(const QString &name, const QString &commonName);
    // A leaf certificate issued by the CA `caName`. `altNames` are
    // subjectAltName entries such as "IP:127.0.0.1" or "DNS:localhost";
    // a negative `days` makes a certificate that has already expired.
    bool issue(const QString &name, const QString &caName, const QString &commonName, const QStringList &altNames,
               Usage usage, int days = 30);

    bool issueWith(const QString &name, const QString &caName, const QString &commonName, const IssueOptions &options);
    // A self-signed certificate that is no CA (no basicConstraints at all).
    bool createSelfSignedLeaf(const QString &name, const QString &commonName);

    // A PEM revocation list of the CA `caName` listing the serials, signed
    // with SHA-256; an invalid nextUpdate leaves the next-update field out.
    // Empty bytes with errorString() on failure.
    QByteArray crlPem(const QString &caName, const QList<qint64> &revokedSerials, const QDateTime &lastUpdate,
                      const QDateTime &nextUpdate);
    // The same with serial numbers of any length, as big-endian bytes.
    QByteArray crlPemOfSerials(const QString &caName, const QList<QByteArray> &revokedSerials,
                               const QDateTime &lastUpdate, const QDateTime &nextUpdate);

    // A certificate (PEM) issued by the CA `caName` for a PKCS#10 request
    // (PEM), with the request's subject and public key; the options' days,
    // serial, usage and altNames apply (keyType does not). Empty bytes with
    // errorString() on failure.
    QByteArray signRequest(const QString &caName, const QByteArray &requestPem, const IssueOptions &options);
    // A certificate (PEM) issued by the CA for a public key (PEM) with the
    // subject "CN=<commonName>"; options as for signRequest.
    QByteArray issueForPublicKey(const QString &caName, const QByteArray &publicKeyPem, const QString &commonName,
                                 const IssueOptions &options);
    // A random positive serial of `bytes` bytes in the form -set_serial takes.
    static QString randomSerial(int bytes);
    // A certificate revocation list "<crlName>.crl" (PEM) of the CA `caName`
    // that revokes the named certificates issued by it, valid from now for
    // 30 days.
    bool createCrl(const QString &crlName, const QString &caName, const QStringList &revokedNames);

    // "ca" (CA "Vtcld Test CA"), "server" (127.0.0.1 and localhost),
    // "wrongname" (only "wrong-name.invalid"), "client" and "client2"
    // (client certificates), all issued by "ca".
    bool createStandardSet();

    QString folder() const { return m_folder; }
    QString certPath(const QString &name) const;
    QString keyPath(const QString &name) const;
    QString crlPath(const QString &name) const;
    QSslCertificate certificate(const QString &name) const;
    QSslKey key(const QString &name, QSsl::KeyAlgorithm algorithm = QSsl::Ec) const;
    QString errorString() const { return m_error; }

private:
    bool openssl(const QStringList &arguments);
    QStringList newKeyArguments(const QString &keyType) const;
    bool selfSigned(const QString &name, const QString &commonName, const QStringList &extra);
    bool writeExtensions(const QString &path, const IssueOptions &options);
    // Paths of a fresh set of scratch files.
    QString scratchPath(const QString &suffix);
    QByteArray issueFromScratch(const QString &caName, const QStringList &source, const IssueOptions &options,
                                const QString &extensions, const QString &output);

    QString m_folder;
    int m_nextSerial = 1000;
    int m_nextScratch = 0;
    QString m_error;
};

} // namespace vttest
