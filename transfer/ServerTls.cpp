/*
 * Prepares accepted sockets for TLS as the server side and raises the process's limit on open
 * files.
 */
#include "transfer/ServerTls.h"

#include "core/CertificateLists.h"
#include "core/Log.h"

#include <QSslSocket>

#include <algorithm>

#include <sys/resource.h>

namespace VT {

namespace {

constexpr rlim_t kOpenFilesWanted = 12288;

} // namespace

void startServerTls(QSslSocket *socket)
{
    const QList<QSslCertificate> chain = serverCertificateChain();
    if (chain.isEmpty())
        VT_LOG(
            Log::Fatal,
            QStringLiteral("The SSL server certificate chain is empty or invalid. Please check your configuration."));
    // The chain and key must be set before the handshake starts, because it presents them to the
    // peer.
    socket->setLocalCertificateChain(chain);
    socket->setPrivateKey(serverPrivateKey());
    socket->startServerEncryption();
}

void raiseOpenFilesLimit()
{
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0)
        return;
    // A limit of 12288 or more is left alone; 1024 would be raised to 12288.
    if (limits.rlim_cur > kOpenFilesWanted - 1)
        return;
    limits.rlim_cur = kOpenFilesWanted;
    limits.rlim_max = std::max(limits.rlim_max, kOpenFilesWanted);
    setrlimit(RLIMIT_NOFILE, &limits);
    // Read back so that the log shows the limits in force, even when the system refused the
    // change.
    getrlimit(RLIMIT_NOFILE, &limits);
    VT_LOG(Log::Info, QStringLiteral("new max open files cur: %1").arg(qulonglong(limits.rlim_cur)));
    VT_LOG(Log::Debug, QStringLiteral("new max open files max: %1").arg(qulonglong(limits.rlim_max)));
}

} // namespace VT
