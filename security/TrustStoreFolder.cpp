#include "security/TrustStoreFolder.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace VT
