#include "security/TrustStoreFolder.h"

#include "core/Log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace VT {

namespace {

constexpr mode_t kTrustStoreFolderMode = 0700;
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The file's content when it is a regular file that only root or the
// process's user controls. Judged on the opened file, so a link is judged by
// what it leads to and the file cannot be swapped between check and read.
bool readTrustedFile(const QString &path, QByteArray *content)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    struct stat info
    { };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        VT_LOG(Log::Warn, QStringLiteral("SSLCertificateTrustStore ignores %1: it belongs to user %2, not to root or "
                                         "the daemon's user")
                              .arg(path)
                              .arg(info.st_uid));
        return false;
    }
    if (info.st_mode & kWritableByOthers) {
        VT_LOG(Log::Warn, QStringLiteral("SSLCertificateTrustStore ignores %1: group or others can write it (mode %2)")
                              .arg(path)
                              .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return false;
    }
    *content = file.readAll();
    return true;
}

} // namespace

namespace {

// The files Qt reads for QSslConfiguration::systemCaCertificates(): the
// certificate files (*.pem, *.crt) of the usual system folders and two
// distribution bundles, each file once by its real path.
QStringList systemCaFiles()
{
    static const char *const folders[] = {
        "/etc/ssl/certs/",       "/usr/lib/ssl/certs/", "/usr/share/ssl/",     "/usr/local/ssl/", "/var/ssl/certs/",
        "/usr/local/ssl/certs/", "/etc/openssl/certs/", "/opt/openssl/certs/", "/etc/ssl/",
    };
    QSet<QString> files = {QStringLiteral("/etc/pki/tls/certs/ca-bundle.crt"),
                           QStringLiteral("/usr/local/share/certs/ca-root-nss.crt")};
    for (const char *folder : folders) {
        QDirIterator it(QString::fromLatin1(folder), {QStringLiteral("*.pem"), QStringLiteral("*.crt")}, QDir::Files);
        while (it.hasNext()) {
            const QString path = it.nextFileInfo().canonicalFilePath();
            if (!path.isEmpty())
                files.insert(path);
        }
    }
    QStringList sorted = files.values();
    sorted.sort();
    return sorted;
}

} // namespace

bool prepareTrustStoreFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info
    { };
    if (stat(path.constData(), &info) != 0) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent) || (mkdir(path.constData(), kTrustStoreFolderMode) != 0 && errno != EEXIST)) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("SSLCertificateTrustStore cannot create %1: %2").arg(folder, systemError()));
            return false;
        }
        // mkdir applies the umask; the folder must be 0700 whatever it is.
        if (stat(path.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode))
        return false;
    if (info.st_mode & kWritableByOthers) {
        if (chmod(path.constData(), kTrustStoreFolderMode) != 0) {
            VT_LOG(
                Log::Fatal,
                QStringLiteral("SSLCertificateTrustStore cannot set %1 to mode 0700: %2").arg(folder, systemError()));
        } else {
            VT_LOG(Log::Warn, QStringLiteral("SSLCertificateTrustStore set %1 to mode 0700: group or others could "
                                             "write it")
                                  .arg(folder));
        }
    }
    return true;
}

QList<QSslCertificate> trustStoreCertificates(const QString &folder)
{
    QList<QSslCertificate> pem;
    QList<QSslCertificate> der;
    if (folder.isEmpty())
        return pem;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        QByteArray content;
        if (!readTrustedFile(file.absoluteFilePath(), &content))
            continue;
        // A DER file never holds a PEM header, and a PEM file never parses as
        // DER: one parse per file finds the same certificates as trying both.
        if (content.contains("-----BEGIN "))
            pem += QSslCertificate::fromData(content, QSsl::Pem);
        else
            der += QSslCertificate::fromData(content, QSsl::Der);
    }
    return pem + der;
}

QList<QSslCertificate> systemCaCertificates()
{
    // A distribution's bundle repeats the certificates of the single files:
    // the PEM blocks are told apart by their bytes first, which is cheap, and
    // each distinct certificate is parsed once.
    static const QByteArray begin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
    static const QByteArray end = QByteArrayLiteral("-----END CERTIFICATE-----");
    QSet<QByteArray> seen;
    QList<QSslCertificate> certificates;
    for (const QString &path : systemCaFiles()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = file.readAll();
        qsizetype at = 0;
        while ((at = text.indexOf(begin, at)) >= 0) {
            const qsizetype from = at + begin.size();
            const qsizetype to = text.indexOf(end, from);
            if (to < 0)
                break;
            at = to + end.size();
            const QByteArray der = QByteArray::fromBase64(text.mid(from, to - from));
            if (der.isEmpty() || seen.contains(der))
                continue;
            seen.insert(der);
            const QSslCertificate certificate(der, QSsl::Der);
            if (!certificate.isNull())
                certificates.append(certificate);
        }
    }
    return certificates;
}

} // namespace VT
