#pragma once

#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <memory>

class QFileSystemWatcher;

// Watches a folder of CA certificates that the process trusts besides the
// system's and keeps the default TLS configuration's CA list equal to the
// system's CAs plus those of the folder (minus those taken out of it); every
// reload ends with updated. Only CA certificates (basicConstraints "ca"
// true) in files that root or the process's user alone control count (see
// VT::trustStoreCertificates). Lives on the main thread.
class SSLCertificateTrustStore : public QObject
{
    Q_OBJECT
public:
    // Creates the folder (mode 0700) when missing, watches it and loads it
    // once. Nobody is connected to updated yet at that load; it still sets
    // the default configuration that later TLS contexts start from.
    SSLCertificateTrustStore(QObject *parent, const QString &path);
    ~SSLCertificateTrustStore() override;

    // Waits a moment for a change of the folder to settle, reads it, updates
    // the default configuration and emits updated.
    void reload();

    // The CA certificates found at the last reload.
    const QSet<QSslCertificate> &trustedCas() const { return m_trustedCas; }

signals:
    void updated(const QSslConfiguration &configuration);

private:
    QSet<QSslCertificate> m_trustedCas;
    QString m_path;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
};
