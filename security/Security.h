#pragma once

#include "network/NetworkReply.h"
#include "security/CertAndPKey.h"
#include "security/ClientSecurityContext.h"

#include <QBasicTimer>
#include <QDir>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <memory>

namespace gpb_server {
class NatsConfiguration;
}

// The client certificate logic shared by the computer's certificate keepers:
// the key and certificate files, the validation, installation and renewal of
// the certificate, its timers and the revocation lists of the CA for clients.
//
// Lives on the main thread; every operation runs there and blocks on REST
// calls. The state lives in the files, not in memory: no "client.key" means
// never enrolled, a key without "client.crt" a request waiting to be issued,
// both an issued certificate.
class Security : public QObject
{
    Q_OBJECT
public:
    static constexpr int kRenewalIntervalMs = 86400000;  // 24 hours
    static constexpr int kCrlChangeCheckDelayMs = 60000; // after the bus announced new lists
    static constexpr int kRenewalMonthsBeforeExpiry = 6;

    ~Security() override;

    // The TLS settings used for the management server, created on first use
    // from the default configuration.
    VT::ClientSecurityContext &clientSecurityContext();

    // The client's files in the data root.
    QString privateKeyFilePath() const;
    QString certificateFilePath() const;
    QString caForClientsPath() const;
    // The certificate file read as PEM and the key file as an unencrypted
    // elliptic-curve key in PEM; each is null when its file is missing or
    // unreadable.
    CertAndPKey loadCertAndPKey() const;

    // Takes the trust store's CA certificates into the client context and
    // emits caUpdated.
    void onTrustStoreUpdated(const QSslConfiguration &configuration);

    // Downloads, verifies and installs the revocation lists of every
    // CA-for-clients certificate, all or none. *caOutOfDate (when given) is
    // cleared first and set when a list cannot be verified with its CA.
    static void updateRevokedSerialNumbersAndCheckCA(bool *caOutOfDate);
    // Makes the certificates the CA-for-clients list when they differ from it
    // and then refreshes the revocation lists with the flag; an equal list
    // changes nothing (the flag keeps its value).
    static void setCAForClients(const QList<QSslCertificate> &certificates, bool *caOutOfDate);

    // The bus announced changed revocation lists: refresh them and check the
    // own certificate a minute later.
    void onCrlChanged();
    // The same with a chosen delay of the check; a negative one starts none.
    void onCrlChanged(int checkDelayMs);

    // A certificate check is pending on its timer.
    bool isCheckScheduled() const { return certificateCheckTimer.isActive(); }

    // Removes the client certificate and key from the TLS context.
    virtual void fallBackToNoCertificate() = 0;
    // The whole check; false makes the check handler fall back to no
    // certificate.
    virtual bool checkCertificateImpl() = 0;
    virtual bool sendEnrollmentRequest() = 0;
    // Arms the next check.
    virtual void scheduleCheck() = 0;
    virtual QString machineFingerprint() = 0;
    // Writes the certificate as the server sent it (0644) and validates and
    // installs it; false when it cannot be written or fails validation.
    virtual bool storeCertificate(const QByteArray &pem);
    // Enrols again when the certificate expired, renews it when it expires
    // within six months; false when the stored one must not be installed.
    virtual bool renewCertificateIfNeeded();

    // Validates the stored certificate (expiry, revocation, common name, key,
    // CA signature, curve, subject alternative names) and installs it.
    bool updateCertificate();
    // False (after enrolling again) when the stored certificate is revoked.
    bool checkCertificateNotRevoked();
    // Asks for a renewed certificate of `current`, with `newKey` (null: the
    // current key stays). Nothing is written unless the answer is a
    // certificate for the key that is to be used; key and certificate are
    // then each replaced whole.
    bool renewCertificate(const CertAndPKey &current, const QSslKey &newKey);

signals:
    // Starts the check of the client certificate.
    void signalCheckCertificate();
    void enrollmentDone(const NetworkReply &reply);
    void signalCRLUpdated();
    // The bus connection's settings; the configuration carries the private
    // key, so receivers never print it whole.
    void onMessagingConfigurationChanged(const gpb_server::NatsConfiguration &configuration);
    void caUpdated();

protected:
    Security(const QString &dataRoot, const QString &privateKeyFileName, const QString &certificateFileName);

    void timerEvent(QTimerEvent *event) override;
    // Starts the pending check after `delayMs`, replacing one pending.
    void startCheckTimer(int delayMs);

private:
    void onCheckCertificate();
    void installCertificate(const CertAndPKey &pair);
    // Replaces the key file with the key (0600); true for a null key.
    bool writeNewKey(const QSslKey &key);
    bool storeRenewedCertificate(const QByteArray &pem, const QSslKey &expectedKey, const QSslKey &newKey);
    void restartCrlRefreshTimer();

    QBasicTimer certificateCheckTimer;
    QBasicTimer renewalTimer;
    QBasicTimer crlRefreshTimer;
    std::unique_ptr<VT::ClientSecurityContext> securityContext;
    const QDir dataRoot;
    const QString privateKeyFileName;
    const QString certificateFileName;
    bool renewalInProgress = false;
};
