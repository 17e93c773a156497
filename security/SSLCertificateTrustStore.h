#pragma once

#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QFileSystemWatcher;

// Watches a folder of CA certificates that the daemon trusts besides the
// system's, keeps the default TLS configuration's CA list up to date and
// announces every reload with updated. Lives on the main thread.
class SSLCertificateTrustStore : public QObject
{
    Q_OBJECT
public:
    // Creates the folder when missing, loads it once and watches it.
    SSLCertificateTrustStore(QObject *parent, const QString &path);
    ~SSLCertificateTrustStore() override;

    void reload();

signals:
    void updated(const QSslConfiguration &configuration);

private:
    QString path;
    QFileSystemWatcher *watcher;
};
