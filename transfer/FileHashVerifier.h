#pragma once

#include "network/NetworkReply.h"

#include <QString>
#include <QStringList>

#include <functional>

// Checks that a file on disk is one of the builds a trusted service lists
// for an application on this platform, by its MD5. Blocks on the HTTP
// request: use it on a thread that may wait.
class FileHashVerifier
{
public:
    // Takes (platform, application) and returns the service's reply.
    using HashFetcher = std::function<NetworkReply(const QString &platform, const QString &application)>;

    explicit FileHashVerifier(const QString &application, HashFetcher fetcher = {});
    virtual ~FileHashVerifier();

    // GET "api/get-package-hashes?platform=%1&app=%2" on the management
    // server's REST client, without a client certificate.
    static NetworkReply defaultHashFetcher(const QString &platform, const QString &application);

    // The hashes the service lists, in order; empty on failure.
    virtual QStringList fetchTrustedHashes();
    // Lower-case hexadecimal MD5 of the file; empty on failure.
    static QString calculateMd5(const QString &path);
    // Whether the file's MD5 is among the trusted hashes (exact comparison).
    bool verifyFile(const QString &path);

    QString platform() const { return m_platform; }

private:
    HashFetcher m_fetcher;
    QString m_application;
    QString m_platform;
};
