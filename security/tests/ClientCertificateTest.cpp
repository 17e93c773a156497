// The client certificate life cycle against the stand-in management server
// over real TLS: the stand-in signs the client's requests with a test CA
// (openssl), serves the CA for clients and its revocation list. Each test
// runs a ClientSecurity on a data root of its own.
#include "core/PrefManager.h"
#include "core/ProcessFlags.h"
#include "core/Termination.h"
#include "inventory/SystemInfoScanner.h"
#include "network/AuthRestClient.h"
#include "network/NetworkManager.h"
#include "security/ClientSecurity.h"
#include "security/KeyConversions.h"
#include "security/RevocationLists.h"
#include "testing/LogCapture.h"
#include "testing/ManagementServerStandin.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kCa = QStringLiteral("clientsca");

class ClientCertificateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_root.isValid());
        ASSERT_TRUE(m_pki.createStandardSet() && m_pki.createCa(kCa, QStringLiteral("Clients CA")))
            << qPrintable(m_pki.errorString());
        // The default TLS configuration belongs to the process, so the old one is kept for
        // TearDown.
        m_savedDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedDefault;
        trusting.addCaCertificate(m_pki.certificate(QStringLiteral("ca")));
        QSslConfiguration::setDefaultConfiguration(trusting);

        vttest::StandinHttpsServer::Options options;
        options.certificatePath = m_pki.certPath(QStringLiteral("server"));
        options.keyPath = m_pki.keyPath(QStringLiteral("server"));
        // Makes the server ask for a certificate during the handshake. The renewal test reads from
        // the recorded request which one the client showed.
        options.askClientCertificate = true;
        m_server = std::make_unique<vttest::ManagementServerStandin>(options);
        ASSERT_TRUE(m_server->isListening());
        vttest::ManagementServerStandin::Data data;
        data.caForClientsPem = vttest::readFile(m_pki.certPath(kCa));
        // An empty but properly signed list, so that fetching lists works from the start and
        // revokes nobody.
        data.crlPem = crl({});
        m_server->setData(data);
        vttest::ManagementServerStandin::Issuer issuer;
        // The server keeps a pointer to m_pki and signs with it while it runs, so m_pki must
        // outlive the server.
        issuer.pki = &m_pki;
        issuer.caName = kCa;
        // 365 days lie outside the renewal margin, so a certificate issued with these options is
        // left alone by later checks. Tests that want a renewal choose 150 or 30 days.
        issuer.options = clientOptions(365);
        m_server->setIssuer(issuer);

        // Replaces the scan of the real machine with fixed values, so the enrolment record can be
        // compared with "lab-07" wherever the test runs.
        m_scan = InventoryScanner::RecordOverride::of<SystemInfoScanner>(VTIPlatformClient(QVariantMap{
            {QStringLiteral("device_name"), QStringLiteral("lab-07")}, {QStringLiteral("ram_size"), 8192}}));
        m_security = std::make_unique<ClientSecurity>(m_root.path());
        m_security->keepAuthorisationServerAddress();
        // One instance for the whole process. Its host and port are read before they are
        // overwritten, so later tests get the address they expect.
        AuthRestClient *auth = AuthRestClient::instance();
        m_savedHost = auth->host();
        m_savedPort = auth->port();
        auth->setHost(QStringLiteral("127.0.0.1"));
        // The port is known once the server listens, so the server has to be started before this.
        auth->setPort(m_server->port());
    }
    void TearDown() override
    {
        // The client goes first, while the server and the settings it uses still exist. Then the
        // shared state is restored.
        m_security.reset();
        m_server.reset();
        AuthRestClient::instance()->setHost(m_savedHost);
        AuthRestClient::instance()->setPort(m_savedPort);
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
        // The installed lists and the CAs for clients are kept outside the ClientSecurity object.
        // Left in place, they would let one test's revocations decide the outcome of the next.
        VT::clearRevocationLists();
        VT::setClientsCaCertificates({});
    }

    // The number of days is what decides whether a later check leaves the certificate alone or
    // renews it.
    static vttest::TestPki::IssueOptions clientOptions(int days)
    {
        vttest::TestPki::IssueOptions options;
        options.usage = vttest::TestPki::Usage::Client;
        options.days = days;
        options.altNames = {QStringLiteral("DNS:client.invalid")};
        return options;
    }
    QByteArray crl(const QList<QByteArray> &serials, const QDateTime &nextUpdate = {})
    {
        // The list is dated one minute back, so it is already in force when the client reads it.
        // Without a given next update it runs for seven days; a test that wants an outdated list
        // passes a time in the past.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QByteArray pem =
            m_pki.crlPemOfSerials(kCa, serials, now.addSecs(-60), nextUpdate.isValid() ? nextUpdate : now.addDays(7));
        EXPECT_FALSE(pem.isEmpty()) << qPrintable(m_pki.errorString());
        return pem;
    }
    void serveCrl(const QByteArray &pem)
    {
        // Changes a copy of the current data and hands it back, so the CA for clients stays as it
        // was. The client notices nothing until it fetches the list again.
        vttest::ManagementServerStandin::Data data = m_server->data();
        data.crlPem = pem;
        m_server->setData(data);
    }
    QString path(const char *name) const { return m_root.filePath(QLatin1String(name)); }
    QByteArray file(const char *name) const { return vttest::readFile(path(name)); }
    int mode(const char *name) const
    {
        // The word struct is needed because the function stat has the same name.
        struct stat info
        { };
        // The mask drops the file type and keeps the permission bits. A missing file gives -1,
        // which equals none of the expected modes.
        return ::stat(QFile::encodeName(path(name)).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }
    int requestsTo(const QByteArray &endpoint) const
    {
        // Counts what the server recorded since the last clearRequests(), by the endpoint's name
        // and not the full path. The comparison gives 0 or 1 and is added up.
        int count = 0;
        for (const vttest::RecordedRequest &request : m_server->http().requests())
            count += vttest::ManagementServerStandin::endpointOf(request.method, request.path) == endpoint;
        return count;
    }
    // Read from disk on each call, so it follows a renewal. A missing or empty file gives a null
    // certificate.
    QSslCertificate storedCertificate() const { return QSslCertificate(file("client.crt"), QSsl::Pem); }
    // Enrols once with the stand-in issuing at once.
    void enrol()
    {
        // A fatal assertion in a helper ends the helper and not the test that called it. The log
        // is added to the message because the return value alone does not tell which step failed.
        ASSERT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
        ASSERT_FALSE(file("client.crt").isEmpty());
    }

    // The first member, so it exists before the client and is destroyed after it. It starts at the
    // Trace level, so that searching for a leaked key covers the most detailed lines as well.
    vttest::LogCapture m_log{VT::Log::Trace, "CLIENT"};
    QTemporaryDir m_dir;
    QTemporaryDir m_root;
    // Built from m_dir while the members are initialised, so m_dir must stay declared above it.
    vttest::TestPki m_pki{m_dir.filePath(QStringLiteral("pki"))};
    QSslConfiguration m_savedDefault;
    std::unique_ptr<vttest::ManagementServerStandin> m_server;
    std::unique_ptr<InventoryScanner::RecordOverride> m_scan;
    std::unique_ptr<ClientSecurity> m_security;
    QString m_savedHost;
    int m_savedPort = 0;
};

// The private key may be read and written by its owner alone; the certificate is public and may be
// read by everyone.
constexpr int kPrivateMode = 0600;
constexpr int kPublicMode = 0644;

} // namespace

TEST_F(ClientCertificateTest, FreshClientEnrolsAndInstallsItsCertificate)
{
    gpb_server::NatsConfiguration published;
    // Connected before the enrolment, since the configuration is sent out in the course of it. The
    // lambda writes to a local variable, which lives as long as the test body.
    QObject::connect(m_security.get(), &Security::onMessagingConfigurationChanged,
                     [&published](const gpb_server::NatsConfiguration &c) { published = c; });
    int identityChanges = 0;
    m_security->setIdentityChangedHandler([&identityChanges] { ++identityChanges; });

    enrol();

    const QList<vttest::RecordedRequest> enrolments = m_server->http().requestsTo("/auth/client/enrollment_request");
    // Fatal, because the next statement reads the first element.
    ASSERT_EQ(enrolments.size(), 1);
    const QJsonObject record = QJsonDocument::fromJson(enrolments[0].body).object();
    // The fingerprint identifies the machine in two places that must agree: as device_id in the
    // record and, below, as the common name of the issued certificate.
    const QString fingerprint = m_security->machineFingerprint();
    EXPECT_EQ(record.value(QStringLiteral("device_id")).toString(), fingerprint);
    EXPECT_EQ(record.value(QStringLiteral("device_name")).toString(), QStringLiteral("lab-07"));
    EXPECT_EQ(record.value(QStringLiteral("platform")).toString(), QStringLiteral("L"));
    EXPECT_FALSE(record.value(QStringLiteral("enroll_date")).toString().isEmpty());
    EXPECT_TRUE(record.value(QStringLiteral("csr"))
                    .toString()
                    .startsWith(QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----")));

    EXPECT_EQ(mode("client.key"), kPrivateMode);
    EXPECT_EQ(mode("client.crt"), kPublicMode);
    // Loading reads key and certificate back from disk, so this covers what a restarted client
    // would find.
    const CertAndPKey stored = m_security->loadCertAndPKey();
    EXPECT_TRUE(stored.privateKeyMatchesCertificate());
    EXPECT_EQ(stored.certificate().subjectInfo(QSslCertificate::CommonName), QStringList{fingerprint});
    EXPECT_EQ(file("ca_for_clients.crt"), vttest::readFile(m_pki.certPath(kCa)));

    // The same identity has to arrive in two consumers, the TLS context for server calls and the
    // configuration for the message bus. If one kept an old certificate, its connections would
    // fail while the other's worked.
    const QSslConfiguration &tls = m_security->clientSecurityContext().configuration;
    EXPECT_EQ(tls.localCertificate(), stored.certificate());
    EXPECT_EQ(tls.privateKey(), stored.key());
    EXPECT_EQ(published.client_certificate(), file("client.crt").toStdString());
    EXPECT_EQ(published.client_private_key(), file("client.key").toStdString());
    EXPECT_EQ(published.ca(), file("ca_for_clients.crt").toStdString());
    // At least one call is required; the test does not fix how many steps of an enrolment report a
    // change.
    EXPECT_GE(identityChanges, 1);
    EXPECT_FALSE(m_security->isCheckScheduled());
    // The captured lines start at Trace, so this shows that the key text was not written out as a
    // whole even there.
    EXPECT_FALSE(m_log.contains(QString::fromLatin1(file("client.key"))));

    // A second check validates what is stored and asks for nothing new.
    m_server->http().clearRequests();
    // With a valid certificate on disk neither a new enrolment nor a renewal may be sent, or the
    // server would see requests at each periodic check.
    EXPECT_TRUE(m_security->checkCertificateImpl());
    EXPECT_EQ(requestsTo("enrollment_request"), 0);
    EXPECT_EQ(requestsTo("certificate_renewal"), 0);
}

TEST_F(ClientCertificateTest, RefusedAndPendingEnrolmentsLeaveTheirFileStates)
{
    m_server->setEnrolment(vttest::ManagementServerStandin::Enrolment::Refuse);
    EXPECT_FALSE(m_security->checkCertificateImpl());
    // The server's answer 400 is final for this request, so its key is given up and the next
    // enrolment starts with a new one.
    EXPECT_FALSE(QFile::exists(path("client.key"))) << "a refused key is discarded";
    EXPECT_FALSE(QFile::exists(path("client.crt")));
    EXPECT_FALSE(m_security->isCheckScheduled()) << "status 400 waits for a change";

    m_server->setEnrolment(vttest::ManagementServerStandin::Enrolment::Pending);
    EXPECT_FALSE(m_security->checkCertificateImpl());
    // A pending request has been taken by the server, so its key must survive: the certificate
    // issued later will fit no other key.
    EXPECT_TRUE(QFile::exists(path("client.key")));
    EXPECT_FALSE(QFile::exists(path("client.crt")));
    EXPECT_TRUE(m_security->isCheckScheduled());
    // Kept to show at the end that waiting and asking again did not replace the key.
    const QByteArray key = file("client.key");

    // Not issued yet: the certificate call answers 404 and the check waits.
    m_server->http().clearRequests();
    // With a key but no certificate on disk the check first asks for the certificate. The answer
    // 404 means it is still pending, and a second enrolment request would be wrong.
    EXPECT_FALSE(m_security->checkCertificateImpl());
    EXPECT_EQ(requestsTo("client_certificate"), 1);
    EXPECT_EQ(requestsTo("enrollment_request"), 0);
    EXPECT_TRUE(m_log.contains(QStringLiteral("The certificate signing request is not accepted yet.")));

    // Signs the request the server has been holding, so the next check finds a certificate to
    // fetch.
    ASSERT_TRUE(m_server->issuePending());
    EXPECT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
    EXPECT_EQ(file("client.key"), key);
    EXPECT_TRUE(m_security->loadCertAndPKey().privateKeyMatchesCertificate());
}

TEST_F(ClientCertificateTest, EnrolmentThatCannotBeSentKeepsTheKey)
{
    // Leaves a key without a certificate on disk, the state from which the next check starts.
    m_server->setEnrolment(vttest::ManagementServerStandin::Enrolment::Pending);
    ASSERT_FALSE(m_security->checkCertificateImpl());
    const QByteArray key = file("client.key");
    ASSERT_FALSE(key.isEmpty());

    // The server gone: no status came back, so nothing is discarded.
    m_server->setAnswer("client_certificate", vttest::ScriptedResponse::json(400, "{}"));
    // The next check asks for the certificate, is refused with 400 and enrols again; that request
    // has its connection closed without an answer. Unlike a 400 on the enrolment itself, this says
    // nothing about whether the server accepts the key.
    vttest::ScriptedResponse cut;
    cut.closeWithoutAnswer = true;
    m_server->setAnswer("enrollment_request", cut);
    EXPECT_FALSE(m_security->checkCertificateImpl());
    // The first check's request is still counted, as the record was not cleared, so more than one
    // means that the second check tried as well.
    EXPECT_GT(requestsTo("enrollment_request"), 1);
    EXPECT_EQ(file("client.key"), key);
    EXPECT_TRUE(m_security->isCheckScheduled());
}

TEST_F(ClientCertificateTest, CaForClientsFetchIsRetriedAndKeptForAYear)
{
    // A CA that expires within a year is fetched again after one wait.
    ASSERT_TRUE(m_pki.createCa(QStringLiteral("shortca"), QStringLiteral("Short CA")));
    // This CA is issued by another one because issueWith() takes a number of days, and 200 puts it
    // below the year that is required.
    vttest::TestPki::IssueOptions shortLived;
    shortLived.ca = true;
    shortLived.days = 200;
    ASSERT_TRUE(
        m_pki.issueWith(QStringLiteral("expiring"), QStringLiteral("shortca"), QStringLiteral("Expiring"), shortLived));
    // Placed where the client stores its own copy, as if it had been fetched earlier.
    ASSERT_TRUE(
        vttest::writeFile(path("ca_for_clients.crt"), vttest::readFile(m_pki.certPath(QStringLiteral("expiring")))));
    // The result is the server's CA and no longer the stored one, so the short-lived file was
    // replaced.
    EXPECT_EQ(m_security->getCAForClients(), QList<QSslCertificate>{m_pki.certificate(kCa)});
    EXPECT_EQ(requestsTo("ca_for_clients"), 1);
    // The stored file used up the first of three attempts, so the single request belongs to
    // attempt 2 and comes after one wait of 1000 ms.
    EXPECT_TRUE(m_log.contains(QStringLiteral("getCAForClients Waiting 1000ms before retry 2/3...")));

    // A lasting one is used without asking.
    m_server->http().clearRequests();
    EXPECT_EQ(m_security->getCAForClients(), QList<QSslCertificate>{m_pki.certificate(kCa)});
    EXPECT_EQ(requestsTo("ca_for_clients"), 0);

    // A server that keeps failing: three requests, then the check is
    // scheduled again.
    QFile::remove(path("ca_for_clients.crt"));
    // The stored file was removed just before, so all three attempts depend on the server.
    m_server->setAnswer("ca_for_clients", vttest::ScriptedResponse::text(503, "busy"));
    EXPECT_FALSE(m_security->checkCertificateImpl());
    EXPECT_EQ(requestsTo("ca_for_clients"), 3);
    // The wait doubles, from 1000 ms before the second attempt to 2000 ms before the third.
    EXPECT_TRUE(m_log.contains(QStringLiteral("getCAForClients Waiting 2000ms before retry 3/3...")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Maximum retry attempts reached for CA retrieval.")));
    EXPECT_TRUE(m_security->isCheckScheduled());
    // The check stops before a key is made: without the CA for clients a certificate from the
    // server could not be validated.
    EXPECT_FALSE(QFile::exists(path("client.key")));
}

TEST_F(ClientCertificateTest, CertificateNamedByTheRevocationListIsReplaced)
{
    // One short serial and one long random one. A long serial need not fit 64 bits, so the lookup
    // has to work for serials that certificateSerialNumber() reports as 0.
    for (const QString &serial : {QStringLiteral("4711"), vttest::TestPki::randomSerial(20)}) {
        SCOPED_TRACE(serial.toStdString());
        vttest::TestPki::IssueOptions options = clientOptions(365);
        options.serial = serial;
        m_server->setIssueOptions(options);
        // Without key and certificate the second round enrols anew and receives the serial of this
        // round.
        QFile::remove(path("client.key"));
        QFile::remove(path("client.crt"));
        enrol();
        const QByteArray first = file("client.crt");

        // The next list names the serial; the new certificate gets another.
        m_server->setIssueOptions(clientOptions(365));
        // The server has already gone back to options without a fixed serial. Otherwise the
        // replacement would get the serial that is now revoked and be rejected as well.
        serveCrl(crl({VT::serialNumberBytes(storedCertificate())}));
        // Makes the client fetch and install the new list now. Without this call the list would
        // sit on the server unread.
        m_security->onCrlChanged(-1);
        // Fatal, since the replacement below proves nothing unless the stored certificate counts
        // as revoked.
        ASSERT_TRUE(VT::isCertificateRevoked(storedCertificate()));
        m_server->http().clearRequests();
        EXPECT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
        // A revoked certificate leads to a new enrolment and not to a renewal, for which the
        // client would have to identify itself with that very certificate.
        EXPECT_EQ(requestsTo("enrollment_request"), 1);
        EXPECT_NE(file("client.crt"), first);
        EXPECT_FALSE(VT::isCertificateRevoked(storedCertificate()));
        // Withdraws the revocation, so the next round starts with an empty list again.
        serveCrl(crl({}));
        m_security->onCrlChanged(-1);
    }
}

TEST_F(ClientCertificateTest, ListsWithABadSignatureAreNotInstalled)
{
    enrol();
    // The enrolment installed the server's empty list. These bytes are the reference for showing
    // that a bad list changes nothing.
    const QByteArray before = VT::crlBundle();
    ASSERT_FALSE(before.isEmpty());
    // Made early and served at the end, where the bundle is compared with exactly these bytes.
    const QByteArray revokingAll = crl({VT::serialNumberBytes(storedCertificate())});
    // Signed by another CA: the previous lists stay and the CA counts as out
    // of date.
    ASSERT_TRUE(m_pki.createCa(QStringLiteral("impostor"), QStringLiteral("Clients CA")));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The second CA carries the same name, "Clients CA", so the issuer name on its list looks
    // right and the signature alone gives it away.
    serveCrl(m_pki.crlPemOfSerials(QStringLiteral("impostor"), {VT::serialNumberBytes(storedCertificate())},
                                   now.addSecs(-60), now.addDays(1)));
    // Starts as false, so the true below was written by the call. Later the same variable goes
    // from true to false, which shows that a good signature resets it.
    bool outOfDate = false;
    Security::updateRevokedSerialNumbersAndCheckCA(&outOfDate);
    EXPECT_TRUE(outOfDate);
    EXPECT_FALSE(VT::isCertificateRevoked(storedCertificate()));
    EXPECT_EQ(VT::crlBundle(), before);
    EXPECT_TRUE(m_log.contains(QStringLiteral("the signature of the CRL could not be checked.")));

    // A list past its next update answers lookups but is left out of the bus
    // bundle.
    serveCrl(crl({VT::serialNumberBytes(storedCertificate())}, now.addSecs(-30)));
    // This list ran out 30 seconds ago but is signed by the right CA, so the CA is not reported as
    // out of date.
    Security::updateRevokedSerialNumbersAndCheckCA(&outOfDate);
    EXPECT_FALSE(outOfDate);
    // The two uses differ. A revoked certificate stays revoked after the list has run out, but the
    // bundle for the bus leaves out a list past its next update and is empty here.
    EXPECT_TRUE(VT::isCertificateRevoked(storedCertificate()));
    EXPECT_TRUE(VT::crlBundle().isEmpty());
    serveCrl(revokingAll);
    // The flag may be null when the caller does not want to know about the CA.
    Security::updateRevokedSerialNumbersAndCheckCA(nullptr);
    EXPECT_EQ(VT::crlBundle(), revokingAll);
}

TEST_F(ClientCertificateTest, CertificateCloseToExpiryIsRenewedWithTheCurrentKey)
{
    // 150 days fall within the renewal margin, so the certificate is due as soon as it is issued.
    // The options change to 365 after the enrolment, so the next renewal ends this state.
    m_server->setIssueOptions(clientOptions(150));
    enrol();
    const QByteArray key = file("client.key");
    const QByteArray shortCertificate = file("client.crt");
    m_server->setIssueOptions(clientOptions(365));
    m_server->http().clearRequests();

    EXPECT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
    const QList<vttest::RecordedRequest> renewals = m_server->http().requestsTo("/auth/client/certificate_renewal");
    ASSERT_EQ(renewals.size(), 1);
    // An empty body asks for a new certificate on the existing key. In the test for another curve
    // the body carries a public key instead.
    EXPECT_TRUE(renewals[0].body.isEmpty()) << "the current key stays";
    // The client identifies itself in the TLS handshake with the certificate that is about to be
    // replaced, so the old one must stay in use until the renewal has succeeded.
    EXPECT_EQ(renewals[0].clientCertificate, QSslCertificate(shortCertificate, QSsl::Pem));
    EXPECT_EQ(file("client.key"), key);
    EXPECT_NE(file("client.crt"), shortCertificate);
    // 300 lies between the two lifetimes: the old certificate with 150 days would fail here and
    // the new one with 365 passes.
    EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addDays(300));
    EXPECT_TRUE(m_security->loadCertAndPKey().privateKeyMatchesCertificate());
}

TEST_F(ClientCertificateTest, CertificateOfAnotherCurveIsRenewedWithANewKey)
{
    enrol();
    // The stand-in now hands out a secp384r1 certificate.
    vttest::TestPki::IssueOptions other = clientOptions(365);
    other.keyType = QStringLiteral("ec:secp384r1");
    // Issued for this machine's own name by the right CA and for 365 days, so the curve is the one
    // thing left for the check to object to.
    ASSERT_TRUE(m_pki.issueWith(QStringLiteral("p384"), kCa, m_security->machineFingerprint(), other));
    // Key and certificate are replaced together. With just one of them changed they would not
    // match, and the check would enrol instead of renewing.
    ASSERT_TRUE(vttest::writeFile(path("client.key"), vttest::readFile(m_pki.keyPath(QStringLiteral("p384")))));
    ASSERT_TRUE(vttest::writeFile(path("client.crt"), vttest::readFile(m_pki.certPath(QStringLiteral("p384")))));
    m_server->http().clearRequests();

    EXPECT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
    const QList<vttest::RecordedRequest> renewals = m_server->http().requestsTo("/auth/client/certificate_renewal");
    ASSERT_EQ(renewals.size(), 1);
    // A key on the wrong curve cannot be kept, so the client makes a new one and sends its public
    // half in the body.
    const QByteArray sentKey =
        QJsonDocument::fromJson(renewals[0].body).object().value(QStringLiteral("public_key")).toString().toLatin1();
    EXPECT_FALSE(sentKey.isEmpty());
    const CertAndPKey renewed = m_security->loadCertAndPKey();
    EXPECT_TRUE(renewed.hasExpectedCurve());
    EXPECT_TRUE(renewed.privateKeyMatchesCertificate());
    // Both sides are parsed and written again, so differences in line breaks or layout do not
    // matter. The public key the server was sent must belong to the private key now on disk.
    EXPECT_EQ(VT::publicKeyOf(renewed.key()).toPem(), QSslKey(sentKey, QSsl::Ec, QSsl::Pem, QSsl::PublicKey).toPem());
    // The key file was written by the test and then by the client; after the renewal it must again
    // be closed to others.
    EXPECT_EQ(mode("client.key"), kPrivateMode);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Renewal of client certificate succeeded.")));
}

TEST_F(ClientCertificateTest, StoredCertificateThatFailsValidationIsReplaced)
{
    enrol();
    ASSERT_TRUE(
        m_pki.issueWith(QStringLiteral("othername"), kCa, QStringLiteral("another-machine"), clientOptions(365)));
    ASSERT_TRUE(m_pki.createCa(QStringLiteral("strangerca"), QStringLiteral("Stranger CA")));
    ASSERT_TRUE(m_pki.issueWith(QStringLiteral("strangerissued"), QStringLiteral("strangerca"),
                                m_security->machineFingerprint(), clientOptions(365)));
    // Both are read before the cases overwrite them, since each case has to start from the same
    // state.
    const QByteArray ownKey = file("client.key");
    const QByteArray ownCertificate = file("client.crt");
    struct Case
    {
        const char *name;
        QString certificateFrom; // a TestPki name
        // When false the machine's own key stays beside a foreign certificate, which gives the row
        // for a key that does not match.
        bool keyOfCertificate;   // the certificate's own key replaces the stored one
        // An empty string means that this call sends no request at all.
        const char *endpoint;    // what the check asks for next
        bool caFileKept;
    };
    // The first two rows blame the certificate: a new one is requested and the CA file stays. In
    // the third the issuer does not fit the stored CA, so the CA file is removed and no request is
    // sent in this call.
    const Case cases[] = {
        {"another machine's name", QStringLiteral("othername"), true, "enrollment_request", true},
        {"a key that does not match", QStringLiteral("othername"), false, "enrollment_request", true},
        {"issued by another CA", QStringLiteral("strangerissued"), true, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vttest::writeFile(path("client.crt"), vttest::readFile(m_pki.certPath(c.certificateFrom))));
        ASSERT_TRUE(vttest::writeFile(
            path("client.key"), c.keyOfCertificate ? vttest::readFile(m_pki.keyPath(c.certificateFrom)) : ownKey));
        m_server->http().clearRequests();
        EXPECT_FALSE(m_security->updateCertificate());
        if (*c.endpoint)
            EXPECT_EQ(requestsTo(c.endpoint), 1);
        else
            EXPECT_TRUE(m_server->http().requests().isEmpty());
        EXPECT_EQ(QFile::exists(path("ca_for_clients.crt")), c.caFileKept);
        // Whatever the call does next, a certificate that failed validation must not be left in
        // the TLS context.
        EXPECT_NE(m_security->clientSecurityContext().configuration.localCertificate(),
                  QSslCertificate(vttest::readFile(m_pki.certPath(c.certificateFrom)), QSsl::Pem));
        // Back to the machine's own identity and CA file for the next case.
        ASSERT_TRUE(vttest::writeFile(path("client.key"), ownKey));
        ASSERT_TRUE(vttest::writeFile(path("client.crt"), ownCertificate));
        ASSERT_TRUE(vttest::writeFile(path("ca_for_clients.crt"), vttest::readFile(m_pki.certPath(kCa))));
    }
}

TEST_F(ClientCertificateTest, FailedRenewalsLeaveTheStoredIdentity)
{
    // Within the renewal margin, so renewCertificateIfNeeded() has a reason to ask in each case.
    m_server->setIssueOptions(clientOptions(150));
    enrol();
    const QByteArray key = file("client.key");
    const QByteArray certificate = file("client.crt");

    struct Case
    {
        const char *name;
        vttest::ScriptedResponse renewal;
    };
    // A status of 200 alone is not success: the first two rows answer with it but deliver no
    // usable certificate. Writing such a body to disk would destroy an identity that still works.
    const Case cases[] = {
        {"answered empty", vttest::ScriptedResponse::text(200, "")},
        {"answered with garbage", vttest::ScriptedResponse::text(200, "-----BEGIN CERTIFICATE-----\nAAAA\n")},
        {"answered with an error", vttest::ScriptedResponse::json(500, "{\"detail\": \"down\"}")},
        {"refused", vttest::ScriptedResponse::json(400, "{\"detail\": \"no\"}")},
    };
    for (const Case &c : cases) {
        m_server->setAnswer("certificate_renewal", c.renewal);
        // After a failed renewal the client may ask for its current certificate. The answer 404
        // closes that way too, so the result rests on the stored files.
        m_server->setAnswer("client_certificate", vttest::ScriptedResponse::json(404, "{}"));
        EXPECT_FALSE(m_security->renewCertificateIfNeeded()) << c.name;
        EXPECT_EQ(file("client.key"), key) << c.name;
        EXPECT_EQ(file("client.crt"), certificate) << c.name;
    }
}

// A certificate within the renewal margin is renewed by the check itself;
// a refused renewal ends that check without a certificate in the TLS
// context, but key and certificate stay on disk and the next check that the
// server accepts renews and installs them.
TEST_F(ClientCertificateTest, RefusedRenewalOfAShortCertificateKeepsTheIdentityForTheNextCheck)
{
    struct Case
    {
        const char *name;
        // Else a server that refuses everything refuses it on a later check.
        // The certificate asked for after the failed renewal is then refused
        // too; otherwise it is the current one.
        bool refusedFromTheEnrolment;
    };
    const Case cases[] = {
        {"refused from the enrolment on", true},
        {"refused on a later check", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("client.key"));
        QFile::remove(path("client.crt"));
        // Scripted answers take effect until they are cleared, so those of the previous case must
        // go before the enrolment.
        m_server->clearAnswers();
        m_server->setScenario(vttest::ManagementServerStandin::Scenario::Accepting);
        // 30 days fall within the renewal margin, so a certificate is due for renewal from the
        // moment it is issued.
        m_server->setIssueOptions(clientOptions(30));
        m_server->http().clearRequests();
        if (c.refusedFromTheEnrolment) {
            // Enrolment still succeeds, as only the renewal has a scripted refusal. The check
            // below therefore enrols, finds the new certificate due at once and is refused, all in
            // one run.
            m_server->setAnswer("certificate_renewal", vttest::ScriptedResponse::json(403, "{\"detail\": \"no\"}"));
        } else {
            // The renewal inside this enrolment is accepted, but its certificate again lasts 30
            // days, so the next check wants another one and meets the refusing server.
            enrol();
            m_server->setScenario(vttest::ManagementServerStandin::Scenario::Refusing);
        }
        // One capture serves both cases, so the text is read from this position; otherwise the
        // second case could find the first one's lines.
        const qsizetype logStart = m_log.size();
        // The enrolment in the second case has already been counted. Comparing with the counts
        // before the signal leaves the requests of this check alone.
        const int enrolmentsBefore = requestsTo("enrollment_request");
        const int renewalsBefore = requestsTo("certificate_renewal");
        const int fetchesBefore = requestsTo("client_certificate");

        // The results are examined on the next line, so the check must have finished when the emit
        // returns.
        emit m_security->signalCheckCertificate();

        EXPECT_EQ(requestsTo("enrollment_request") - enrolmentsBefore, c.refusedFromTheEnrolment ? 1 : 0);
        EXPECT_EQ(requestsTo("certificate_renewal") - renewalsBefore, 1);
        EXPECT_EQ(requestsTo("client_certificate") - fetchesBefore, 1);

        const QString logged = m_log.text(logStart);
        EXPECT_TRUE(logged.contains(QStringLiteral("Certificate will expire soon. Renewing it now."))) << qPrintable(logged);
        EXPECT_TRUE(logged.contains(QStringLiteral("Failed to renew the current certificate: error 403 ")));
        EXPECT_TRUE(logged.contains(QStringLiteral("Falling back to no certificate.")));
        // This line appears when a certificate is written. In the first case the check itself had
        // just stored the enrolled one; in the second it was on disk already and nothing new was
        // written.
        EXPECT_EQ(logged.contains(QStringLiteral("Write certificate on disk, result = 0.")),
                  c.refusedFromTheEnrolment);
        // The context is left without a certificate although the files are intact, so memory and
        // disk differ until a later check succeeds.
        EXPECT_TRUE(m_security->clientSecurityContext().configuration.localCertificate().isNull());
        // Nothing on disk was given up: the last issued certificate and its key.
        const QByteArray key = file("client.key");
        const QByteArray certificate = file("client.crt");
        ASSERT_FALSE(m_server->issuedCertificates().isEmpty());
        EXPECT_EQ(certificate, m_server->issuedCertificates().last());
        EXPECT_TRUE(m_security->loadCertAndPKey().privateKeyMatchesCertificate());
        // Still the certificate of 30 days, which leaves a little more than 29 at this point.
        EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addDays(29));

        m_server->clearAnswers();
        m_server->setScenario(vttest::ManagementServerStandin::Scenario::Accepting);
        m_server->setIssueOptions(clientOptions(365));
        m_server->http().clearRequests();
        emit m_security->signalCheckCertificate();

        // The recovery works from the stored identity: one renewal and no new enrolment, with the
        // key unchanged.
        EXPECT_EQ(requestsTo("enrollment_request"), 0);
        EXPECT_EQ(requestsTo("certificate_renewal"), 1);
        EXPECT_EQ(file("client.key"), key);
        EXPECT_GT(storedCertificate().expiryDate(), QDateTime::currentDateTimeUtc().addDays(300));
        // Context and disk agree again, which ends the state left by the refused renewal.
        EXPECT_EQ(m_security->clientSecurityContext().configuration.localCertificate(), storedCertificate());
    }
}

TEST_F(ClientCertificateTest, RenewalCutBySigtermLeavesTheStoredIdentity)
{
    // The termination flag is never cleared: the body runs in a child.
    if (vttest::handedToChildProcess())
        return;
    // The stored certificate must be due for renewal, or the call below would return without
    // sending a request and nobody would raise the signal.
    m_server->setIssueOptions(clientOptions(150));
    enrol();
    const QByteArray key = file("client.key");
    const QByteArray certificate = file("client.crt");

    // The renewal's answer never comes; SIGTERM arrives while it is awaited.
    ASSERT_EQ(VT::installSignalHandler(SIGTERM, [](int) { VT::setTerminationRequested(); }), 0);
    // The handler just sets a flag. The network code has to ask for it while it waits, and this
    // connects the two.
    NetworkManager::instance()->setTerminationCheck([] { return VT::isTerminationRequested(); });
    vttest::ScriptedResponse never;
    // Ten minutes, far longer than the 60 seconds the other thread waits, so the answer cannot
    // arrive first and end the call.
    never.delayMs = 600000;
    m_server->setAnswer("certificate_renewal", never);
    // The signal is sent once the server has recorded the renewal request, so it arrives during
    // the wait and not before it. A second thread is needed because the call under test blocks
    // this one.
    std::thread signaller([this] {
        if (vttest::waitUntil([this] { return requestsTo("certificate_renewal") > 0; }, 60000))
            ::kill(::getpid(), SIGTERM);
    });
    EXPECT_FALSE(m_security->renewCertificateIfNeeded());
    // The thread uses the fixture, and destroying a std::thread that was not joined would end the
    // process.
    signaller.join();
    EXPECT_TRUE(VT::isTerminationRequested());
    EXPECT_EQ(file("client.key"), key);
    EXPECT_EQ(file("client.crt"), certificate);
}

TEST_F(ClientCertificateTest, ImagingEnrolmentReturnsTheReplysResult)
{
    if (vttest::handedToChildProcess())
        return;
    // A setting of the whole process that is not reset here, which is why the body runs in a child
    // as well.
    VT::setImagingMode(true);
    EXPECT_TRUE(m_security->checkCertificateImpl()) << qPrintable(m_log.text());
    const QString fingerprint = m_security->machineFingerprint();
    // In this mode the request goes to an address of its own that ends in the fingerprint. The
    // fingerprint is percent-encoded, since a character such as a slash would otherwise change the
    // path.
    EXPECT_EQ(m_server->http()
                  .requestsTo(QByteArrayLiteral("/auth/client/certificate_signing_request/")
                              + QUrl::toPercentEncoding(fingerprint))
                  .size(),
              1);
    EXPECT_EQ(requestsTo("enrollment_request"), 0);
    EXPECT_TRUE(m_security->loadCertAndPKey().privateKeyMatchesCertificate());
}

TEST_F(ClientCertificateTest, BusConfigurationListsTornelsThenTheServer)
{
    VT::PrefManager *prefs = VT::PrefManager::instance();
    // The preferences are one shared object, so the values are copied before the test changes
    // them.
    const auto savedTornels = prefs->tornels;
    const QString savedServer = prefs->server.host;
    // Slots 0 and 2 are filled and slot 1 is left as it is. An entry without a host must be
    // skipped, giving two addresses and not three with a gap.
    prefs->tornels[0].setHost(QStringLiteral("t1"));
    prefs->tornels[2].setHost(QStringLiteral("t2"));
    prefs->server.setHost(QStringLiteral("srv"));
    // Taken while the test's values are set. They are restored straight afterwards, before the
    // first fatal assertion, which could otherwise leave them in place for later tests.
    const gpb_server::NatsConfiguration configuration = m_security->natsConfiguration();
    prefs->tornels = savedTornels;
    prefs->server.setHost(savedServer);

    ASSERT_EQ(configuration.servers_size(), 3);
    // The order is part of what is checked: tornels by slot, with port 20026, and the server last,
    // with port 20022.
    EXPECT_EQ(configuration.servers(0), "tls://t1:20026");
    EXPECT_EQ(configuration.servers(1), "tls://t2:20026");
    EXPECT_EQ(configuration.servers(2), "tls://srv:20022");
    EXPECT_EQ(configuration.connection_name(), "Vantrell Client " + m_security->machineFingerprint().toStdString());
    EXPECT_FALSE(configuration.expected_hostname().empty());
}
