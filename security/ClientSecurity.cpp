/*
 * Obtains the computer's client certificate from the management server, keeps it on disk and
 * builds the bus settings from it. A check goes from checkCertificateImpl() to
 * ensureClientCertificate(), which needs a CA first, then a private key, then a certificate, and
 * enrols or asks the server when one is lacking. The three files are the state between runs: each
 * run decides by what exists on disk, so removing a file is how one step makes a later one start
 * afresh. Steps that must wait for the server call scheduleCheck() and give false.
 */
#include "security/ClientSecurity.h"

#include "core/BusNames.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/ProcessFlags.h"
#include "core/UpstreamHost.h"
#include "core/Singleton.h"
#include "core/VersionInfo.h"
#include "inventory/SystemInfoScanner.h"
#include "network/AuthRestClient.h"
#include "security/CertificateChecks.h"
#include "security/CertificateRequests.h"
#include "security/ClientFingerprint.h"
#include "security/RevocationLists.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QBuffer>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace {

// This status is read in two ways. When a certificate is asked for, it means that the server holds
// neither a certificate nor a request, so a request is sent. As the answer to an enrolment without
// "csr_already_existed" it is a refusal, after which no further check is scheduled.
constexpr int kHttpBadRequest = 400;
constexpr int kHttpNotFound = 404;
const QString kCsrName = QStringLiteral("createCertificateSigningRequest");

// A file that is missing or cannot be opened gives the same empty bytes as an empty file, so
// callers can test for emptiness but cannot tell the cases apart.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An HTTP status came back: the server has seen the request.
bool serverAnswered(const NetworkReply &reply)
{
    return reply.statusCode > 0;
}

} // namespace

ClientSecurity::ClientSecurity(const QString &dataRoot)
    : Security(dataRoot.isEmpty() ? VT::PrefManager::instance()->dataRoot : dataRoot, QStringLiteral("client.key"),
               QStringLiteral("client.crt"))
{
    // Every change of the preferences may change the server, so the
    // certificate is checked again.
    connect(VT::PrefManager::instance(), &VT::PrefManager::preferencesChanged, this, &Security::signalCheckCertificate);
}

ClientSecurity::~ClientSecurity() = default;

ClientSecurity *ClientSecurity::instance()
{
    // The braces matter: with round brackets this line would declare a function instead of an
    // object. The empty root makes the constructor take the preference manager's data root.
    static ClientSecurity security{QString()};
    moveSingletonToMainThread(&security);
    return &security;
}

QString ClientSecurity::machineFingerprint()
{
    return VT::ClientFingerprint::instance()->fingerprint();
}

void ClientSecurity::notifyIdentityChanged()
{
    // Calling an empty std::function throws, and the handler may not have been set yet.
    if (m_identityChanged)
        m_identityChanged();
}

// The bus settings are emitted after every successful check, whether or not they changed. A run
// that has just stored a fetched certificate emits them twice, because storeCertificate() does so
// as well.
bool ClientSecurity::checkCertificateImpl()
{
    VT_LOG(VT::Log::Trace, QStringLiteral("Checking client SSL certificate."));
    // Host and port are set again at each check, so a changed server preference or a new
    // setRestPort() value is picked up by the next check.
    if (!m_keepServerAddress) {
        AuthRestClient *auth = AuthRestClient::instance();
        auth->setHost(VT::PrefManager::instance()->server.host);
        auth->setPort(m_restPort);
    }
    const bool ok = ensureClientCertificate();
    if (ok)
        emit onMessagingConfigurationChanged(natsConfiguration());
    VT_LOG(VT::Log::Trace, QStringLiteral("Checking client SSL certificate, result=%1.").arg(ok ? 1 : 0));
    return ok;
}

// The result is true only when updateCertificate() succeeds or a certificate was stored during
// this call. A request that was merely sent gives false, and a later check carries on from the
// files it left.
bool ClientSecurity::ensureClientCertificate()
{
    const QString fingerprint = machineFingerprint();
    QList<QSslCertificate> ca = getCAForClients();
    if (ca.isEmpty()) {
        scheduleCheck();
        return false;
    }
    bool outOfDate = false;
    setCAForClients(ca, &outOfDate);
    if (outOfDate) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("CA might be out of date. Redownloading..."));
        // The file has to go before the next call: getCAForClients() hands back a stored CA that
        // has enough days left and would not ask the server.
        VT::removeFile(caForClientsPath());
        ca = getCAForClients();
        if (ca.isEmpty()) {
            scheduleCheck();
            return false;
        }
        // An unchanged CA keeps the flag set: its lists still fail.
        setCAForClients(ca, &outOfDate);
        if (outOfDate) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("CA is out of date on the server or the server is unreachable."));
            scheduleCheck();
            return false;
        }
    }

    // The key is tested before the certificate, since a certificate cannot be used without its
    // key. The enrolment makes a new key and drops any old certificate once the server has
    // answered.
    if (!QFile::exists(privateKeyFilePath())) {
        VT_LOG(VT::Log::Info,
               QStringLiteral("No certificate private key yet. Sending a certificate signing request to server %1.")
                   .arg(AuthRestClient::instance()->host()));
        return sendEnrollmentRequest();
    }
    // Removing an unreadable certificate makes the tests below see it as missing, so the same run
    // asks the server for it again.
    if (QFile::exists(certificateFilePath()) && !VT::certificateHasPublicKey(fileContent(certificateFilePath()))) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("The certificate file is corrupted. Removing it."));
        VT::removeFile(certificateFilePath());
    }
    if (QFile::exists(certificateFilePath()))
        return updateCertificate();

    VT_LOG(VT::Log::Debug, QStringLiteral("No certificate yet. Attempting to fetch it from server."));
    // With a key but no certificate, a request is usually waiting at the server. Status 404 then
    // only means waiting for the timer, while 400 leads to a new request made from the key that is
    // already there.
    const NetworkReply reply = AuthRestClient::instance()->getClientCertificate(fingerprint);
    if (!reply.errorString.isEmpty()) {
        if (reply.statusCode == kHttpBadRequest) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("The server has no certificate and no CSR for this client. Creating a CSR."));
            sendEnrollmentRequest();
            return false;
        }
        if (reply.statusCode == kHttpNotFound)
            VT_LOG(VT::Log::Debug, QStringLiteral("The certificate signing request is not accepted yet."));
        else
            VT_LOG(VT::Log::Fatal, QStringLiteral("Communication error was detected. Due to this error CSR cannot be "
                                                  "sent or might be accepted, but certificate cannot be retrieved."));
        scheduleCheck();
        return false;
    }
    VT_LOG(VT::Log::Info, QStringLiteral("The new certificate was received from the server with serial %1.")
                              .arg(QString::fromLatin1(QSslCertificate(reply.body, QSsl::Pem).serialNumber())));
    return storeCertificate(reply.body);
}

QList<QSslCertificate> ClientSecurity::getCAForClients()
{
    // Attempts 1 and 2 are followed by waits of 1000 and 2000 ms, and a failed attempt 3 returns
    // at once. The calling thread can therefore sleep for 3 seconds in addition to the time the
    // requests take.
    int waitMs = kFirstCaRetryWaitMs;
    for (int attempt = 1;; ++attempt) {
        const QString caPath = caForClientsPath();
        if (QFile::exists(caPath)) {
            const QList<QSslCertificate> stored = QSslCertificate::fromData(fileContent(caPath), QSsl::Pem);
            const QDateTime horizon = QDateTime::currentDateTimeUtc().addDays(kCaMinimumRemainingDays);
            // One certificate that ends too soon rejects the whole file: with the limit of 365
            // days, a CA with 364 days left is dropped. std::all_of is true for an empty list,
            // which is why emptiness is tested separately below.
            const bool lasting = std::all_of(stored.begin(), stored.end(), [&horizon](const QSslCertificate &ca) {
                return ca.expiryDate() >= horizon;
            });
            if (!stored.isEmpty() && lasting)
                return stored;
            // Dropping the file uses up an attempt and its wait. If this happens in attempt 1, the
            // download starts in attempt 2 and has two tries left.
            VT::removeFile(caPath);
        } else {
            const NetworkReply reply = AuthRestClient::instance()->caForClients();
            const QList<QSslCertificate> received = reply.errorString.isEmpty()
                                                        ? QSslCertificate::fromData(reply.body, QSsl::Pem)
                                                        : QList<QSslCertificate>();
            if (!reply.errorString.isEmpty()) {
                VT_LOG(VT::Log::Fatal,
                       QStringLiteral("Failed to get CA for clients certificate: %1").arg(reply.errorMessage()));
            } else if (received.isEmpty()) {
                VT_LOG(VT::Log::Fatal, QStringLiteral("Downloaded CA data is invalid or corrupted."));
            } else {
                // The reply is saved as it was received, not rebuilt from the parsed certificates.
                // Unlike a failed download, a failed write ends the call without another attempt.
                if (!VT::writeFileWithPermissions(caPath, reply.body, VT::kCertificateFileMode)) {
                    VT_LOG(VT::Log::Fatal,
                           QStringLiteral("Failed to open local file (%1) to save CA for clients certificate: %2")
                               .arg(caPath, QStringLiteral("the file cannot be written")));
                    return {};
                }
                // One matching CA in the reply is enough to keep the present certificate. If none
                // signed it, key and certificate are removed together, so that
                // ensureClientCertificate() finds no key and enrols anew. Without a certificate
                // there is nothing to compare.
                const QByteArray certificate = fileContent(certificateFilePath());
                const bool signsCertificate =
                    std::any_of(received.begin(), received.end(),
                                [&certificate](const QSslCertificate &ca) { return VT::isSignedBy(certificate, ca); });
                if (!certificate.isEmpty() && !signsCertificate) {
                    VT_LOG(VT::Log::Fatal, QStringLiteral("The CA was downloaded but it was not the one used to sign "
                                                          "the certificate. Retrying..."));
                    VT::removeFile(privateKeyFilePath());
                    VT::removeFile(certificateFilePath());
                }
                return received;
            }
        }
        if (attempt == kCaAttempts) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Maximum retry attempts reached for CA retrieval."));
            return {};
        }
        VT_LOG(VT::Log::Info, QStringLiteral("getCAForClients Waiting %1ms before retry %2/%3...")
                                  .arg(waitMs)
                                  .arg(attempt + 1)
                                  .arg(kCaAttempts));
        QThread::msleep(ulong(waitMs));
        waitMs *= 2;
    }
}

bool ClientSecurity::sendEnrollmentRequest()
{
    // The handler runs before the request goes out, so it is also told of an enrolment that fails
    // later.
    notifyIdentityChanged();
    const QString fingerprint = machineFingerprint();
    SystemInfoScanner scanner;
    VTIPlatformClient client = scanner.performScan();
    client.setValue(QStringLiteral("vantrell_client_name"), VT::PrefManager::instance()->clientName);
    client.setValue(QStringLiteral("vantrell_client_version"), VT::VersionInfo().toString(3));
    // createCertificateSigningRequest() takes the request's common name from this field, so it
    // must be set before that call.
    client.setValue(QStringLiteral("device_id"), fingerprint);
    client.setValue(QStringLiteral("enroll_date"), QDateTime::currentDateTimeUtc());

    QVariantMap record = createCertificateSigningRequest(client);
    if (record.isEmpty()) {
        scheduleCheck();
        return false;
    }
    record.insert(QStringLiteral("platform"), QStringLiteral("L"));
    AuthRestClient *auth = AuthRestClient::instance();
    // Imaging mode uses a different request, which gets the fingerprint as an argument of its own;
    // the ordinary enrolment passes it only as "device_id" in the record.
    const NetworkReply reply =
        VT::imagingMode() ? auth->certificateSigningRequest(fingerprint, record) : auth->enrollmentRequest(record);
    // The request replaces the certificate only once the server has seen it;
    // the next check then asks for the issued one.
    if (serverAnswered(reply))
        VT::removeFile(certificateFilePath());
    // This must follow the removal above: the reply may carry a certificate, which is stored in
    // here, and removing the file afterwards would delete the new one.
    return handleEnrollmentReply(reply);
}

// An existing key is used again, so a repeated request carries the same public key as the one
// before. A new key is made only when there is no key file.
QVariantMap ClientSecurity::createCertificateSigningRequest(const VTIPlatformClient &client)
{
    QVariantMap record = client.data();
    const QString commonName = record.value(QStringLiteral("device_id")).toString();
    const QString keyPath = privateKeyFilePath();
    QByteArray csr;
    if (QFile::exists(keyPath)) {
        QFile keyFile(keyPath);
        if (!keyFile.open(QIODevice::ReadOnly)) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("%1: unable to open existing private key for reading %2.").arg(kCsrName, keyPath));
            return {};
        }
        // Narrows an existing key file to reading and writing by its owner, whatever rights it
        // had. A new file gets its mode when it is written below.
        keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        csr = VT::createCertificateRequestPem(commonName, keyFile.readAll());
        if (csr.isEmpty()) {
            // A key no request can be made from is of no use to anything:
            // the next check makes a new one.
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("%1: the private key %2 is unusable; removing it.").arg(kCsrName, keyPath));
            VT::removeFile(keyPath);
            return {};
        }
    } else {
        // The new key is built in memory and the record is returned only after the key has been
        // written, so no request goes out for a key that is not on disk.
        QBuffer newKey;
        newKey.open(QIODevice::WriteOnly);
        csr = VT::createCertificateRequestWithNewKey(commonName, &newKey);
        if (csr.isEmpty() || !VT::writeFileWithPermissions(keyPath, newKey.data(), VT::kPrivateKeyFileMode)) {
            VT_LOG(VT::Log::Fatal,
                   QStringLiteral("%1: unable to open existing private key for writing %2.").arg(kCsrName, keyPath));
            return {};
        }
    }
    record.insert(QStringLiteral("csr"), QString::fromLatin1(csr));
    record.insert(QStringLiteral("platform"), QStringLiteral("L"));
    return record;
}

// What happens to the key depends on the answer. With status 0 and an error the key stays and a
// check is scheduled; with 500 the key is removed and a check is scheduled; with 400 the key is
// removed and nothing is scheduled. If "csr_already_existed" is set, the key stays, because the
// server's pending request belongs to it. The result is true only when a certificate came with the
// reply and was stored.
bool ClientSecurity::handleEnrollmentReply(const NetworkReply &reply)
{
    bool result = false;
    const QVariantMap answer = reply.json.toMap();
    if (!reply.errorString.isEmpty()) {
        if (!answer.value(QStringLiteral("csr_already_existed")).toBool()) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to send enrollment request (and CSR): error %1 %2")
                                       .arg(reply.statusCode)
                                       .arg(reply.errorDetail));
            // Only a server that answered has refused the key; after a
            // network failure the same request is sent again.
            if (serverAnswered(reply))
                VT::removeFile(privateKeyFilePath());
            if (reply.statusCode != kHttpBadRequest)
                scheduleCheck();
        } else {
            VT_LOG(VT::Log::Info, QStringLiteral("An enrollment request (and CSR) was already sent."));
            scheduleCheck();
        }
    } else {
        VT_LOG(VT::Log::Debug, QStringLiteral("Enrollment request (and CSR) was sent successfully."));
        const QByteArray certificate = answer.value(QStringLiteral("certificate")).toString().toLatin1();
        if (!certificate.isEmpty()) {
            result = storeCertificate(certificate);
            VT_LOG(VT::Log::Debug, QStringLiteral("Write certificate on disk, result = %1.").arg(result ? 1 : 0));
        } else {
            // The request was accepted without a certificate, so a later check has to fetch it.
            scheduleCheck();
        }
    }
    // Listeners hear of every outcome, failures included, and only after the files have been dealt
    // with.
    emit enrollmentDone(reply);
    return result;
}

bool ClientSecurity::storeCertificate(const QByteArray &pem)
{
    const bool stored = Security::storeCertificate(pem);
    notifyIdentityChanged();
    // The settings are built after the base class has stored the certificate, because
    // natsConfiguration() reads it back from its file.
    if (stored)
        emit onMessagingConfigurationChanged(natsConfiguration());
    return stored;
}

// Everything is read afresh from the files and preferences at each call. A file that cannot be
// read leaves its field empty instead of failing the call.
gpb_server::NatsConfiguration ClientSecurity::natsConfiguration()
{
    const VT::PrefManager *prefs = VT::PrefManager::instance();
    gpb_server::NatsConfiguration configuration;
    configuration.set_connection_name(QStringLiteral("Vantrell Client %1").arg(machineFingerprint()).toStdString());
    configuration.set_ca(fileContent(caForClientsPath()).toStdString());
    configuration.set_expected_hostname(VT::Bus::servingNodeTlsHostName().toStdString());
    for (const VT::UpstreamHost &tornel : prefs->tornels) {
        if (tornel.isSet())
            configuration.add_servers(QStringLiteral("tls://%1:%2").arg(tornel.host).arg(kTornelBusPort).toStdString());
    }
    if (prefs->server.isSet())
        configuration.add_servers(
            QStringLiteral("tls://%1:%2").arg(prefs->server.host).arg(kServerBusPort).toStdString());
    configuration.set_client_certificate(fileContent(certificateFilePath()).toStdString());
    configuration.set_client_private_key(fileContent(privateKeyFilePath()).toStdString());
    return configuration;
}

void ClientSecurity::fallBackToNoCertificate()
{
    VT_LOG(VT::Log::Info, QStringLiteral("Falling back to no certificate."));
    // The reference is needed so that the shared context itself changes and not a copy. Only the
    // certificate chain and key in memory are cleared; the files stay for the next check.
    QSslConfiguration &configuration = clientSecurityContext().configuration;
    configuration.setLocalCertificateChain({});
    configuration.setPrivateKey(QSslKey());
}

void ClientSecurity::scheduleCheck()
{
    // The preference is multiplied by 1000 for the timer, so an interval of 30 is passed on as
    // 30000.
    startCheckTimer(VT::PrefManager::instance()->tickleInterval * 1000);
}
