/*
 * Decides whether a file is accepted by looking its MD5 up in a list fetched for one application
 * and platform. verifyFile() hashes the file first, then asks the fetcher for the list, and
 * answers true only on a match. A failure along the way is logged and passed on as an empty string
 * or list, which verifyFile() turns into false.
 */
#include "transfer/FileHashVerifier.h"

#include "core/Log.h"
#include "network/DjangoService.h"
#include "security/CertAndPKey.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

// An empty fetcher is replaced by the default one, so m_fetcher can be called without a check.
FileHashVerifier::FileHashVerifier(const QString &application, HashFetcher fetcher)
    : m_fetcher(fetcher ? std::move(fetcher) : HashFetcher(&FileHashVerifier::defaultHashFetcher))
    , m_application(application)
    , m_platform(QStringLiteral("LIN"))
{ }

FileHashVerifier::~FileHashVerifier() = default;

NetworkReply FileHashVerifier::defaultHashFetcher(const QString &platform, const QString &application)
{
    // Percent-encoded, so that a name with '&' or '#' cannot add parameters.
    const QString endpoint = QStringLiteral("api/get-package-hashes?platform=%1&app=%2")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(platform)),
                                      QString::fromLatin1(QUrl::toPercentEncoding(application)));
    return VT::DjangoService::instance()->blockingGet(endpoint, CertAndPKey());
}

QStringList FileHashVerifier::fetchTrustedHashes()
{
    const NetworkReply reply = m_fetcher(m_platform, m_application);
    if (!reply.errorMessage().isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to fetch hashes from trusted url: %1").arg(reply.errorMessage()));
        return {};
    }
    QStringList hashes;
    // A reply without a "hashes" list, or with another type in its place, converts to an empty
    // list, which the caller treats like a failed request.
    const QVariantList list = reply.json.toMap().value(QStringLiteral("hashes")).toList();
    for (const QVariant &hash : list)
        hashes.append(hash.toString());
    return hashes;
}

QString FileHashVerifier::calculateMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to open file %1 for MD5 calculation: %2").arg(path, file.errorString()));
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Hashes from the open device piece by piece, so a large file is not loaded whole; false means
    // the end of the file was not reached.
    if (!hash.addData(&file)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to read file %1 for MD5 calculation").arg(path));
        return {};
    }
    const QString md5 = QString::fromLatin1(hash.result().toHex());
    VT_LOG(VT::Log::Debug, QStringLiteral("Calculated MD5 for file %1: %2").arg(path, md5));
    return md5;
}

bool FileHashVerifier::verifyFile(const QString &path)
{
    // Hashing comes first, so an unreadable file costs no request. An empty result can only mean
    // failure, as even an empty file has an MD5.
    const QString md5 = calculateMd5(path);
    if (md5.isEmpty()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to calculate MD5 for file %1. Aborting verification.").arg(path));
        return false;
    }
    const QStringList hashes = fetchTrustedHashes();
    if (hashes.isEmpty()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to retrieve trusted MD5 hash for file verification. Aborting verification."));
        return false;
    }
    // The comparison is case-sensitive and toHex() yields lower-case digits, so a listed hash in
    // upper case does not match.
    if (hashes.contains(md5))
        return true;
    VT_LOG(VT::Log::Fatal, QStringLiteral("MD5 %1 of file %2 is not among the %3 trusted hashes for %4/%5")
                               .arg(md5, path)
                               .arg(hashes.size())
                               .arg(m_application, m_platform));
    return false;
}
