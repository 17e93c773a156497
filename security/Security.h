#pragma once

#include "security/ClientSecurityContext.h"

#include <QObject>
#include <QSslConfiguration>

#include <memory>

namespace gpb_server {
class NatsConfiguration;
}

// The client certificate logic shared by the computer's certificate keepers.
// Lives on the main thread.
class Security : public QObject {
    Q_OBJECT
public:
    ~Security() override;

    // The TLS settings used for the management server, created on first use
    // from the default configuration.
    VT::ClientSecurityContext &clientSecurityContext();

    // Takes the trust store's CA certificates into the client context and
    // emits caUpdated.
    void onTrustStoreUpdated(const QSslConfiguration &configuration);

signals:
    // Starts the check of the client certificate.
    void signalCheckCertificate();
    void onMessagingConfigurationChanged(const gpb_server::NatsConfiguration &configuration);
    void caUpdated();

protected:
    Security();

private:
    std::unique_ptr<VT::ClientSecurityContext> securityContext;
};
