#include "testing/TestPki.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <utility>

namespace vttest {

namespace {
constexpr int kOpensslTimeoutMs = 60000;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

TestPki::TestPki(const QString &folder)
    : m_folder(folder)
{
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

QSslKey TestPki::key(const QString &name) const
{
    return QSslKey(readAll(keyPath(name)), QSsl::Ec, QSsl::Pem);
}

bool TestPki::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_folder);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(kOpensslTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool TestPki::createCa(const QString &name, const QString &commonName)
{
    return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath(name), QStringLiteral("-out"),
                    certPath(name), QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(commonName),
                    QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestPki::issue(const QString &name, const QString &caName, const QString &commonName, const QStringList &altNames,
                    Usage usage, int days)
{
    const QString request = QDir(m_folder).filePath(name + QStringLiteral(".csr"));
    const QString extensions = QDir(m_folder).filePath(name + QStringLiteral(".ext"));
    QByteArray ext = "basicConstraints=critical,CA:FALSE\n";
    ext += usage == Usage::Server ? "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                                  : "extendedKeyUsage=clientAuth\nkeyUsage=critical,digitalSignature\n";
    if (!altNames.isEmpty())
        ext += "subjectAltName=" + altNames.join(QLatin1Char(',')).toUtf8() + "\n";
    QFile extFile(extensions);
    if (!extFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || extFile.write(ext) != ext.size()) {
        m_error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    extFile.close();

    static int serial = 1000;
    return openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                    QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath(name), QStringLiteral("-out"), request,
                    QStringLiteral("-subj"), QStringLiteral("/CN=%1").arg(commonName)})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-CA"), certPath(caName), QStringLiteral("-CAkey"), keyPath(caName),
                       QStringLiteral("-set_serial"), QString::number(++serial), QStringLiteral("-days"),
                       QString::number(days), QStringLiteral("-extfile"), extensions, QStringLiteral("-out"),
                       certPath(name)});
}

bool TestPki::createCrl(const QString &crlName, const QString &caName, const QStringList &revokedNames)
{
    // openssl ca keeps what it revoked in a database of its own.
    const QDir dir(m_folder);
    const QString database = dir.filePath(crlName + QStringLiteral(".index"));
    const QString number = dir.filePath(crlName + QStringLiteral(".crlnumber"));
    const QString config = dir.filePath(crlName + QStringLiteral(".cnf"));
    const QByteArray configText = "[ ca ]\ndefault_ca = crl_ca\n[ crl_ca ]\ndatabase = " + database.toUtf8()
                                  + "\ncrlnumber = " + number.toUtf8()
                                  + "\ndefault_md = sha256\ndefault_crl_days = 30\n";
    for (const auto &[path, text] :
         {std::pair{database, QByteArray()}, std::pair{number, QByteArray("1000\n")}, std::pair{config, configText}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
            m_error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    const QStringList ca{QStringLiteral("ca"), QStringLiteral("-config"), config,          QStringLiteral("-keyfile"),
                         keyPath(caName),      QStringLiteral("-cert"),   certPath(caName)};
    for (const QString &name : revokedNames) {
        if (!openssl(ca + QStringList{QStringLiteral("-revoke"), certPath(name)}))
            return false;
    }
    return openssl(ca + QStringList{QStringLiteral("-gencrl"), QStringLiteral("-out"), crlPath(crlName)});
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
