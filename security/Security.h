#pragma once

#include "security/CertAndPKey.h"
#include "security/ClientSecurityContext.h"

#include <QDir>
#include <QObject>
#include <QSslConfiguration>

#include <memory>

namespace gpb_server {
class NatsConfiguration;
}

// The client certificate logic shared by the computer's certificate keepers.
// Lives on the main thread.
class Security : public QObject
{
    Q_OBJECT
public:
    ~Security() override;

    // The TLS settings used for the management server, created on first use
    // from the default configuration.
    VT::ClientSecurityContext &clientSecurityContext();

    // The client's files in the data root.
    QString privateKeyFilePath() const;
    QString certificateFilePath() const;
    // The certificate file read as PEM and the key file as an unencrypted
    // elliptic-curve key in PEM; each is null when its file is missing or
    // unreadable.
    CertAndPKey loadCertAndPKey() const;

    // Takes the trust store's CA certificates into the client context and
    // emits caUpdated.
    void onTrustStoreUpdated(const QSslConfiguration &configuration);

signals:
    // Starts the check of the client certificate.
    void signalCheckCertificate();
    void onMessagingConfigurationChanged(const gpb_server::NatsConfiguration &configuration);
    void caUpdated();

protected:
    Security(const QString &dataRoot, const QString &privateKeyFileName, const QString &certificateFileName);

private:
    std::unique_ptr<VT::ClientSecurityContext> securityContext;
    const QDir dataRoot;
    const QString privateKeyFileName;
    const QString certificateFileName;
};
