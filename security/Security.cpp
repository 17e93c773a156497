/*
 * Keeps the client certificate usable: timers and signals start checks, the checks read the files
 * anew, and a pair that passes goes into the TLS settings. A renewal re-enters this path, from
 * renewCertificate through storeRenewedCertificate and storeCertificate back to updateCertificate,
 * and renewalInProgress stops that inner run from renewing again. The revocation lists are fetched
 * separately, one per CA for clients, and the certificate check only consults what is installed.
 * Network calls block, so each step sees the outcome of the one before.
 */
#include "security/Security.h"

#include "core/CertificateLists.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/VersionInfo.h"
#include "network/AuthRestClient.h"
#include "network/NetworkManager.h"
#include "security/CertificateChecks.h"
#include "security/KeyConversions.h"
#include "security/KeyGeneration.h"
#include "security/RevocationLists.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkRequest>
#include <QTimerEvent>

#include <algorithm>
#include <limits>

namespace {

const QString kCaForClientsFileName = QStringLiteral("ca_for_clients.crt");
const QString kUpdateListsName = QStringLiteral("updateRevokedSerialNumbersAndCheckCA");
const QString kUpdateCertificateName = QStringLiteral("updateCertificate");

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QBasicTimer takes an int. A delay of 30 days, 2592000000 ms, would overflow it and is cut to
// 2147483647 ms, about 24.8 days, so the timer just fires early.
int clampedTimerMs(qint64 ms)
{
    return int(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max())));
}

// Prefers the address inside the CA certificate. An absent one, or one naming localhost, which
// would mean this computer itself, is replaced by the list kept on the management server.
QUrl crlAddressOf(const QSslCertificate &ca)
{
    QUrl url = CertAndPKey(ca, QSslKey()).crlDistributionPointUrl();
    if (url.isEmpty() || url.host() == QLatin1String("localhost")) {
        VT_LOG(VT::Log::Debug, QStringLiteral("[%1]: No CRL in CA for clients.").arg(kUpdateListsName));
        const AuthRestClient *auth = AuthRestClient::instance();
        url = QUrl(QStringLiteral("https://%1:%2/crl/ca_for_clients.crl").arg(auth->host()).arg(auth->port()));
    }
    return url;
}

NetworkReply fetchCrl(const QUrl &url)
{
    QNetworkRequest request(url);
    const QString application = QCoreApplication::applicationName();
    if (!application.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader,
                          QStringLiteral("%1/%2").arg(application, VT::VersionInfo().toString(3)));
    // Copied anew for each download, so CA certificates that the trust store has added to the
    // default configuration count here too.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
    return NetworkManager::blockingGet(request);
}

} // namespace

Security::Security(const QString &dataRoot_, const QString &privateKeyFileName_, const QString &certificateFileName_)
    : dataRoot(dataRoot_)
    , privateKeyFileName(privateKeyFileName_)
    , certificateFileName(certificateFileName_)
{
    VT::installRevokedSerialCounter();
    // The check timer and anyone else who emits the signal reach the same handler, which keeps the
    // fallback to no certificate in one place.
    connect(this, &Security::signalCheckCertificate, this, &Security::onCheckCertificate);
    renewalTimer.start(kRenewalIntervalMs, Qt::CoarseTimer, this);
    restartCrlRefreshTimer();
}

Security::~Security()
{
    certificateCheckTimer.stop();
    renewalTimer.stop();
    crlRefreshTimer.stop();
}

VT::ClientSecurityContext &Security::clientSecurityContext()
{
    if (!securityContext)
        securityContext = std::make_unique<VT::ClientSecurityContext>(true);
    return *securityContext;
}

void Security::onTrustStoreUpdated(const QSslConfiguration &configuration)
{
    // Only the CA list is taken over; the certificate and key that installCertificate put into
    // this context stay.
    clientSecurityContext().configuration.setCaCertificates(configuration.caCertificates());
    emit caUpdated();
}

QString Security::privateKeyFilePath() const
{
    return dataRoot.filePath(privateKeyFileName);
}

QString Security::certificateFilePath() const
{
    return dataRoot.filePath(certificateFileName);
}

QString Security::caForClientsPath() const
{
    return dataRoot.filePath(kCaForClientsFileName);
}

CertAndPKey Security::loadCertAndPKey() const
{
    // A key file of another algorithm than elliptic curve, or one that needs a passphrase, also
    // gives a null key here.
    return CertAndPKey(QSslCertificate(fileContent(certificateFilePath()), QSsl::Pem),
                       QSslKey(fileContent(privateKeyFilePath()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
}

void Security::onCheckCertificate()
{
    // Drops a pending check, as this run replaces it. It must come before the check, which may arm
    // the timer again for a retry; stopping it afterwards would cancel that retry.
    certificateCheckTimer.stop();
    if (!checkCertificateImpl())
        fallBackToNoCertificate();
}

void Security::startCheckTimer(int delayMs)
{
    certificateCheckTimer.start(delayMs, Qt::CoarseTimer, this);
}

void Security::restartCrlRefreshTimer()
{
    crlRefreshTimer.start(clampedTimerMs(VT::crlRefreshDelay()), Qt::CoarseTimer, this);
}

// QBasicTimer repeats until it is stopped. The check timer is therefore stopped to fire once, the
// renewal timer is left running for its daily test, and the list timer is started again with a new
// delay.
void Security::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == certificateCheckTimer.timerId()) {
        certificateCheckTimer.stop();
        emit signalCheckCertificate();
    } else if (event->timerId() == renewalTimer.timerId()) {
        renewCertificateIfNeeded();
    } else if (event->timerId() == crlRefreshTimer.timerId()) {
        if (!VT::clientsCaCertificates().isEmpty()) {
            updateRevokedSerialNumbersAndCheckCA(nullptr);
            // Sent whether or not the download succeeded; after a failure the earlier lists are
            // still the installed ones.
            emit signalCRLUpdated();
        }
        // The delay depends on the next update of the lists installed by now, so it is computed
        // again after each attempt, failed ones included.
        restartCrlRefreshTimer();
    }
    QObject::timerEvent(event);
}

void Security::updateRevokedSerialNumbersAndCheckCA(bool *caOutOfDate)
{
    if (caOutOfDate)
        *caOutOfDate = false;
    const QList<QSslCertificate> cas = VT::clientsCaCertificates();
    if (cas.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1]: No CA for clients has been set.").arg(kUpdateListsName));
        return;
    }
    // Collected here first and installed only when every CA has delivered a verified list. An
    // early return thus leaves the installed lists as they were, instead of dropping the
    // revocations of one CA.
    std::vector<VT::CrlEntry> entries;
    entries.reserve(size_t(cas.size()));
    for (const QSslCertificate &ca : cas) {
        const NetworkReply reply = fetchCrl(crlAddressOf(ca));
        // A failed download says nothing about the CA, so the flag stays false; only a failed
        // signature check sets it.
        if (!reply.errorString.isEmpty()) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to get CRL: %1").arg(reply.errorMessage()));
            return;
        }
        VT::CrlEntry entry(reply.body);
        if (!VT::isCrlSignedBy(entry.crl.get(), ca)) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("[%1]: the signature of the CRL could not be checked.").arg(kUpdateListsName));
            if (caOutOfDate)
                *caOutOfDate = true;
            return;
        }
        entries.push_back(std::move(entry));
    }
    VT::installRevocationLists(std::move(entries));
    VT_LOG(VT::Log::Info, QStringLiteral("CRL(s) updated"));
}

void Security::setCAForClients(const QList<QSslCertificate> &certificates, bool *caOutOfDate)
{
    // The comparison includes the order, so the same certificates in another order count as a
    // change. On this return the flag is not written, and the caller has to initialise it.
    if (certificates == VT::clientsCaCertificates())
        return;
    // Has to come first, because the refresh takes its CA certificates from this list.
    VT::setClientsCaCertificates(certificates);
    updateRevokedSerialNumbersAndCheckCA(caOutOfDate);
}

void Security::onCrlChanged()
{
    onCrlChanged(kCrlChangeCheckDelayMs);
}

void Security::onCrlChanged(int checkDelayMs)
{
    // Blocks until the download ends, so the check armed below already compares against the new
    // lists if they were installed.
    updateRevokedSerialNumbersAndCheckCA(nullptr);
    if (checkDelayMs >= 0)
        startCheckTimer(checkDelayMs);
    emit signalCRLUpdated();
}

bool Security::checkCertificateNotRevoked()
{
    const QSslCertificate certificate(fileContent(certificateFilePath()), QSsl::Pem);
    // A missing or unreadable file gives a null certificate, which counts as not revoked;
    // updateCertificate has caught that case before, through the invalid expiry date.
    if (VT::isCertificateRevoked(certificate)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Certificate serial number is in the CRL. Sending CSR to server"));
        return sendEnrollmentRequest();
    }
    return true;
}

// Reads the certificate from disk and sorts it into expired, expiring soon or good for now. The
// result tells updateCertificate whether to go on, so it is false after an expiry even when the
// enrolment request succeeded.
bool Security::renewCertificateIfNeeded()
{
    const QSslCertificate certificate(fileContent(certificateFilePath()), QSsl::Pem);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime expiry = certificate.expiryDate();
    // The expiry date of a null certificate is invalid, so a missing file is handled like an
    // expired one.
    if (!expiry.isValid() || expiry < now) {
        VT_LOG(VT::Log::Info, QStringLiteral("Certificate has expired. Sending a new CSR to the server."));
        sendEnrollmentRequest();
        return false;
    }
    // A certificate that expires on 1 September is left alone up to 1 March of that year and
    // renewed after that.
    if (expiry.addMonths(-kRenewalMonthsBeforeExpiry) >= now)
        return true;
    // A renewed certificate is validated through here again; one that is
    // itself issued for less than the renewal margin is installed and renewed
    // at the next daily test, not renewed again and again inside this one.
    if (renewalInProgress)
        return true;
    VT_LOG(VT::Log::Info, QStringLiteral("Certificate will expire soon. Renewing it now."));
    const QSslKey key(fileContent(privateKeyFilePath()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
    // Held across the call because a successful answer is stored and validated inside it, which
    // leads back into this method.
    renewalInProgress = true;
    const bool renewed = renewCertificate(CertAndPKey(certificate, key), QSslKey());
    renewalInProgress = false;
    return renewed;
}

// Runs the checks from cheap to costly consequences and stops at the first failure. The early ones
// enrol again, a CA mismatch only arms a later check, and a wrong curve or missing alternative
// names lead to a renewal.
bool Security::updateCertificate()
{
    if (!renewCertificateIfNeeded())
        return false;
    if (!checkCertificateNotRevoked())
        return false;
    // Loaded only now, since a renewal in the calls above may have replaced both files.
    const CertAndPKey pair = loadCertAndPKey();
    const QString fingerprint = machineFingerprint();
    const QStringList names = pair.certificate().subjectInfo(QSslCertificate::CommonName);
    // Only the first common name is compared, and a certificate without one fails.
    if (names.isEmpty() || names.first() != fingerprint) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1]: certificate CN does not match this machine. Retrying...")
                                   .arg(kUpdateCertificateName));
        sendEnrollmentRequest();
        return false;
    }
    if (!pair.privateKeyMatchesCertificate()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1]: certificate received from server does not match the private key "
                                              "on disk. Removing certificate and retrying...")
                                   .arg(kUpdateCertificateName));
        // Without the certificate file, the key on disk stands for a request still waiting for its
        // certificate, so the unusable pair is not loaded again.
        VT::removeFile(certificateFilePath());
        sendEnrollmentRequest();
        return false;
    }
    const QByteArray certificatePem = pair.certificate().toPem();
    const QList<QSslCertificate> cas = VT::clientsCaCertificates();
    // One matching CA is enough. With no CA set the result is false, so the certificate is not
    // installed before the CA list is known.
    const bool signedByCa = std::any_of(cas.begin(), cas.end(), [&certificatePem](const QSslCertificate &ca) {
        return VT::isSignedBy(certificatePem, ca);
    });
    if (!signedByCa) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[%1]: certificate signature does not match the server CA. Retrying...")
                                   .arg(kUpdateCertificateName));
        // Here the certificate stays and no enrolment is sent; the CA file goes and the later
        // check decides again.
        VT::removeFile(caForClientsPath());
        scheduleCheck();
        return false;
    }
    const bool curveOk = pair.hasExpectedCurve();
    const bool sanOk = !pair.certificate().subjectAlternativeNames().isEmpty();
    if (curveOk && sanOk) {
        installCertificate(pair);
        return true;
    }
    // Reached in the inner run, when the certificate just renewed has the same shortcoming.
    // Renewing once more could go on without end, so it waits for the next check.
    if (renewalInProgress) {
        VT_LOG(VT::Log::Warn, QStringLiteral("the cert received from the server does not satisfy the prerequisites. "
                                             "Scheduling a renewal later."));
        scheduleCheck();
        return false;
    }
    renewalInProgress = true;
    VT_LOG(VT::Log::Warn, QStringLiteral("Renewing client certificate because %1")
                              .arg(sanOk ? QStringLiteral("its curve is incompatible with TLS 1.2")
                                         : QStringLiteral("it is not compliant with the NATS service.")));
    // The curve belongs to the key, so a wrong one needs a new key; missing alternative names can
    // be added by a new certificate for the current key.
    const QSslKey newKey = curveOk ? QSslKey() : VT::generateEcKey();
    const bool renewed = renewCertificate(pair, newKey);
    renewalInProgress = false;
    // When the renewed certificate was stored, the inner updateCertificate has already installed
    // it; installing `pair` here would put the old one back.
    if (renewed) {
        VT_LOG(VT::Log::Warn, QStringLiteral("Renewal of client certificate succeeded."));
        return true;
    }
    // The old pair passed the checks on expiry, revocation, name, key and signature, so it stays
    // in use although its renewal failed.
    installCertificate(pair);
    return true;
}

// Hands one pair to both roles, the server side and the client context, so that both present the
// same certificate and each key fits its chain.
void Security::installCertificate(const CertAndPKey &pair)
{
    VT::setServerPrivateKey(pair.key());
    VT::setServerCertificateChain({pair.certificate()});
    VT::ClientSecurityContext &context = clientSecurityContext();
    context.configuration.setLocalCertificateChain({pair.certificate()});
    context.configuration.setPrivateKey(pair.key());
}

bool Security::writeNewKey(const QSslKey &key)
{
    if (key.isNull())
        return true;
    return VT::writeFileWithPermissions(privateKeyFilePath(), key.toPem(), VT::kPrivateKeyFileMode);
}

// Checks an answer completely before touching a file. `expectedKey` is the key the certificate
// must belong to, while `newKey` is null when the key on disk stays.
bool Security::storeRenewedCertificate(const QByteArray &pem, const QSslKey &expectedKey, const QSslKey &newKey)
{
    const QSslCertificate renewed(pem, QSsl::Pem);
    if (renewed.isNull() || !VT::certificateHasPublicKey(pem)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("The renewed certificate received from the server is not a valid "
                                              "certificate; the current one is kept."));
        return false;
    }
    if (renewed.publicKey() != VT::publicKeyOf(expectedKey)) {
        VT_LOG(VT::Log::Fatal,
               newKey.isNull() ? QStringLiteral("The new certificate received does not match the private key on disk.")
                               : QStringLiteral("The new certificate received does not match the new private key."));
        return false;
    }
    // The key is written before the certificate, so when this fails the old key and certificate
    // are still a matching pair.
    if (!writeNewKey(newKey)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("The new private key cannot be written to %1; the current certificate "
                                              "is kept.")
                                   .arg(privateKeyFilePath()));
        return false;
    }
    // True means more than written: the certificate has also passed updateCertificate.
    return storeCertificate(pem);
}

// Tries a direct renewal first and, when that fails, asks for the certificate the server holds for
// this machine, which may be a newer one. Either answer goes through storeRenewedCertificate with
// the same key check.
bool Security::renewCertificate(const CertAndPKey &current, const QSslKey &newKey)
{
    const QSslKey keyInUse = newKey.isNull() ? current.key() : newKey;
    // The server gets only the public half of a new key; a null key asks it to keep the current
    // one.
    const NetworkReply reply =
        AuthRestClient::instance()->certificateRenewal(current, newKey.isNull() ? QSslKey() : VT::publicKeyOf(newKey));
    if (reply.errorString.isEmpty())
        return storeRenewedCertificate(reply.body, keyInUse, newKey);

    VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to renew the current certificate: error %1 %2.")
                               .arg(reply.statusCode)
                               .arg(reply.errorDetail));
    const NetworkReply issued = AuthRestClient::instance()->getClientCertificate(machineFingerprint());
    if (!issued.errorString.isEmpty()) {
        if (issued.statusCode == 404) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Fetching certificate fails because there is already a CSR but "
                                                  "certificate is not available at this time."));
            return false;
        }
        // With the current key kept, this answer ends the attempt; only a new key leads on to an
        // enrolment.
        if (issued.statusCode == 400) {
            if (newKey.isNull())
                return false;
            writeNewKey(newKey);
            VT_LOG(VT::Log::Info,
                   QStringLiteral("Certificate renewal failed (certificate likely not on server "
                                  "anymore), sending CSR to get proper certificate with new private key"));
            const bool sent = sendEnrollmentRequest();
            VT_LOG(VT::Log::Info, QStringLiteral("Certificate renewal failed (certificate likely not on server "
                                                 "anymore), CSR sent, result = %1")
                                      .arg(sent ? 1 : 0));
            return sent;
        }
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error fetching the certificate. Skipping, retry later."));
        return false;
    }
    // The same certificate again is no renewal, and storing it would report success to the caller
    // without any change.
    if (QSslCertificate(issued.body, QSsl::Pem) == current.certificate())
        return false; // the server still holds the old one
    return storeRenewedCertificate(issued.body, keyInUse, newKey);
}

// The certificate goes to disk first because updateCertificate takes no argument and validates
// what the files hold.
bool Security::storeCertificate(const QByteArray &pem)
{
    if (!VT::writeFileWithPermissions(certificateFilePath(), pem, VT::kCertificateFileMode)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to write the client certificate file on disk: %1")
                   .arg(pem.isEmpty() ? QStringLiteral("nothing to write")
                                      : QStringLiteral("%1 cannot be replaced").arg(certificateFilePath())));
        return false;
    }
    return updateCertificate();
}
