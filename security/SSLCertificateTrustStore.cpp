/*
 * Merges the CA certificates of one folder into the process-wide default TLS configuration and
 * passes the result on through updated. Each run of reload compares the folder with m_trustedCas,
 * the set of the run before, so that certificates taken out of the folder also leave the
 * configuration. The constructor and the folder watcher both lead to reload.
 */
#include "security/SSLCertificateTrustStore.h"

#include "core/Log.h"
#include "security/CertificateChecks.h"
#include "security/TrustStoreFolder.h"

#include <QFileSystemWatcher>
#include <QThread>

namespace {
// A folder change is announced as soon as an entry appears; a file being
// copied in may still be short.
constexpr unsigned long kSettleDelayMs = 10;
} // namespace

SSLCertificateTrustStore::SSLCertificateTrustStore(QObject *parent, const QString &path)
    : QObject(parent)
    , m_path(path)
    , m_watcher(std::make_unique<QFileSystemWatcher>())
{
    // The folder has to exist before addPath, which fails for a missing path.
    VT::prepareTrustStoreFolder(m_path);
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, &SSLCertificateTrustStore::reload);
    if (m_watcher->addPath(m_path))
        VT_LOG(VT::Log::Info, QStringLiteral("SSLCertificateTrustStore initialized on path %1").arg(m_path));
    else
        VT_LOG(VT::Log::Fatal, QStringLiteral("SSLCertificateTrustStore failed to watch path %1").arg(m_path));
    reload();
}

SSLCertificateTrustStore::~SSLCertificateTrustStore() = default;

void SSLCertificateTrustStore::reload()
{
    QThread::msleep(kSettleDelayMs);

    QSet<QSslCertificate> newCas;
    const QList<QSslCertificate> found = VT::trustStoreCertificates(m_path);
    for (const QSslCertificate &certificate : found)
        if (VT::isCaCertificate(certificate))
            newCas.insert(certificate);
    // If the old set is A and B and the folder now holds B and C, A is removed and C added; B is
    // in neither set and stays through the default configuration, where an earlier reload put it.
    const QSet<QSslCertificate> removed = QSet<QSslCertificate>(m_trustedCas).subtract(newCas);
    const QSet<QSslCertificate> added = QSet<QSslCertificate>(newCas).subtract(m_trustedCas);

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QSet<QSslCertificate> result;
    const QList<QSslCertificate> base = configuration.caCertificates() + VT::systemCaCertificates();
    for (const QSslCertificate &certificate : base)
        if (!removed.contains(certificate))
            result.insert(certificate);
    result.unite(added);
    // Replaced only after both differences are taken, as they need the old set.
    m_trustedCas = newCas;

    VT_LOG(VT::Log::Info, QStringLiteral("SSL trust store updated with %1 certificate(s).").arg(m_trustedCas.size()));
    configuration.setCaCertificates(result.values());
    QSslConfiguration::setDefaultConfiguration(configuration);
    emit updated(configuration);
}
