#pragma once

#include "model/VTIPlatformClient.h"
#include "security/Security.h"

#include <QVariantMap>

#include <functional>

// The managed computer's client certificate: the CA download, the enrolment
// with a signing request, the machine fingerprint and the bus configuration.
// A process-wide singleton on the main thread.
class ClientSecurity : public Security
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultRestPort = 20443;
    static constexpr int kCaAttempts = 3;
    static constexpr int kFirstCaRetryWaitMs = 1000; // doubles for each further attempt
    static constexpr int kCaMinimumRemainingDays = 365;
    static constexpr int kTornelBusPort = 20026;
    static constexpr int kServerBusPort = 20022;

    static ClientSecurity *instance();
    // An empty data root means the preference manager's data root.
    explicit ClientSecurity(const QString &dataRoot);
    ~ClientSecurity() override;

    // The port of the management server's REST services that the certificate
    // requests use; the main controller sets it from every server setting.
    quint16 restPort() const { return m_restPort; }
    void setRestPort(quint16 port) { m_restPort = port; }

    // The check then leaves the authorisation client's host and port as the
    // caller set them (a one-shot tool given its own server) instead of
    // taking them from the preferences.
    void keepAuthorisationServerAddress() { m_keepServerAddress = true; }

    // Called whenever a certificate is stored or an enrolment starts, so the
    // next cycle logs on with the new identity. The daemon top sets it once
    // the catalog exists; without one nothing is told.
    void setIdentityChangedHandler(std::function<void()> handler) { m_identityChanged = std::move(handler); }

    void fallBackToNoCertificate() override;
    bool checkCertificateImpl() override;
    bool sendEnrollmentRequest() override;
    void scheduleCheck() override;
    QString machineFingerprint() override;
    bool storeCertificate(const QByteArray &pem) override;

    // CA, key and certificate in place, validated and installed.
    bool ensureClientCertificate();
    // The CA for clients from its file while it stays valid for a year, else
    // downloaded (three attempts); empty on failure.
    QList<QSslCertificate> getCAForClients();
    // The enrolment record: the client's fields with "csr" (a request for the
    // stored key, or for a new key written to the key file) and "platform".
    // An empty map when no request could be made.
    QVariantMap createCertificateSigningRequest(const VTIPlatformClient &client);
    bool handleEnrollmentReply(const NetworkReply &reply);
    // The bus connection's settings. It carries the private key: print it
    // only through VT::redactedDebugString.
    gpb_server::NatsConfiguration natsConfiguration();

private:
    void notifyIdentityChanged();

    quint16 m_restPort = kDefaultRestPort;
    bool m_keepServerAddress = false;
    std::function<void()> m_identityChanged;
};
