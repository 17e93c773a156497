#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace vttest {

// Certificate authorities and certificates made at test time with the
// openssl command line, as PEM files in one folder ("<name>.crt" and
// "<name>.key", EC P-256 keys without a pass phrase).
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

    explicit TestPki(const QString &folder);

    // A self-signed CA with basicConstraints "CA:TRUE".
    bool createCa(const QString &name, const QString &commonName);
    // A leaf certificate issued by the CA `caName`. `altNames` are
    // subjectAltName entries such as "IP:127.0.0.1" or "DNS:localhost";
    // a negative `days` makes a certificate that has already expired.
    bool issue(const QString &name, const QString &caName, const QString &commonName, const QStringList &altNames,
               Usage usage, int days = 30);

    // A certificate revocation list "<crlName>.crl" (PEM) of the CA `caName`
    // that revokes the named certificates issued by it.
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
    QSslKey key(const QString &name) const;
    QString errorString() const { return m_error; }

private:
    bool openssl(const QStringList &arguments);

    QString m_folder;
    QString m_error;
};

} // namespace vttest
