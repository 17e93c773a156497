#include "security/SSLCertificateTrustStore.h"

#include "core/Log.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSslCertificate>
#include <QSslCertificateExtension>

SSLCertificateTrustStore::SSLCertificateTrustStore(QObject *parent, const QString &path)
    : QObject(parent)
    , path(path)
    , watcher(new QFileSystemWatcher)
{
    if (!QDir(path).exists())
        QDir().mkpath(path);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &SSLCertificateTrustStore::reload);
    if (watcher->addPath(path))
        VT_LOG(VT::Log::Info, QStringLiteral("SSLCertificateTrustStore initialized on path %1").arg(path));
    else
        VT_LOG(VT::Log::Fatal, QStringLiteral("SSLCertificateTrustStore failed to watch path %1").arg(path));
    reload();
}

SSLCertificateTrustStore::~SSLCertificateTrustStore()
{
    delete watcher;
}

namespace {
bool isCaCertificate(const QSslCertificate &certificate)
{
    for (const QSslCertificateExtension &extension : certificate.extensions())
        if (extension.name() == QLatin1String("basicConstraints"))
            return extension.value().toMap().value(QStringLiteral("ca")).toBool();
    return false;
}
} // namespace

void SSLCertificateTrustStore::reload()
{
    const QString pattern = QDir(path).filePath(QStringLiteral("*"));
    const QList<QSslCertificate> found =
        QSslCertificate::fromPath(pattern, QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard)
        + QSslCertificate::fromPath(pattern, QSsl::Der, QSslCertificate::PatternSyntax::Wildcard);
    QList<QSslCertificate> trusted;
    for (const QSslCertificate &certificate : found)
        if (isCaCertificate(certificate) && !trusted.contains(certificate))
            trusted.append(certificate);
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    for (const QSslCertificate &certificate : trusted)
        if (!cas.contains(certificate))
            cas.append(certificate);
    VT_LOG(VT::Log::Info, QStringLiteral("SSL trust store updated with %1 certificate(s).").arg(trusted.size()));
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
    emit updated(configuration);
}
