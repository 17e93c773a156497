// The trust store on a real folder: which files count, how reloads change the
// process-wide default TLS configuration, the watcher, the folder's mode, and
// a REST call to the stand-in server that succeeds only while the server's CA
// lies in the folder.
#include "network/DjangoRestClient.h"
#include "network/NetworkManager.h"
#include "security/SSLCertificateTrustStore.h"
#include "security/TrustStoreFolder.h"

#include "testing/LogCapture.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner given to the foreign file below; the expected warning text contains the same number.
constexpr uid_t kNobody = 65534;

// Builds a fresh set of test certificates for each test and puts the process-wide TLS default back
// afterwards.
class TrustStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The certificates are made beside the trust store folder, not inside it, so they count
        // only once a test copies or links them in.
        m_pki = std::make_unique<vttest::TestPki>(m_dir.filePath(QStringLiteral("pki")));
        ASSERT_TRUE(m_pki->createStandardSet()) << qPrintable(m_pki->errorString());
        ASSERT_TRUE(m_pki->createCa(QStringLiteral("second"), QStringLiteral("Second CA")));
    }
    // The stores under test change the default configuration of the whole process. Without this,
    // the temporary CAs would stay trusted in later tests.
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_savedDefault); }

    QString folder() const { return m_dir.filePath(QStringLiteral("trust_store")); }
    QString inFolder(const QString &name) const { return QDir(folder()).filePath(name); }
    QSslCertificate cert(const QString &name) const { return m_pki->certificate(name); }
    QByteArray pem(const QString &name) const { return vttest::readFile(m_pki->certPath(name)); }
    // Creates the folder on demand and sets the mode explicitly, since the umask would otherwise
    // decide it and the store judges files by their mode. A failed ASSERT leaves this function
    // only; the test itself runs on.
    void put(const QString &fileName, const QByteArray &bytes, mode_t mode = 0644) const
    {
        QDir().mkpath(folder());
        ASSERT_TRUE(vttest::writeFile(inFolder(fileName), bytes));
        ASSERT_EQ(chmod(QFile::encodeName(inFolder(fileName)).constData(), mode), 0);
    }
    // Fetches the default configuration anew on each call, so a check made after a reload sees the
    // change.
    static bool trustedByDefault(const QSslCertificate &certificate)
    {
        return QSslConfiguration::defaultConfiguration().caCertificates().contains(certificate);
    }

    // Declared before m_pki and so destroyed after it: the folder outlives the object whose files
    // lie in it.
    QTemporaryDir m_dir;
    std::unique_ptr<vttest::TestPki> m_pki;
    // Taken when the fixture is constructed, before a test body can create a store.
    const QSslConfiguration m_savedDefault = QSslConfiguration::defaultConfiguration();
};

} // namespace

TEST_F(TrustStoreTest, ReloadCountsCaCertificatesOfEveryFile)
{
    struct Case
    {
        const char *name;
        QList<QPair<QString, QByteArray>> files;
        QList<QSslCertificate> trusted;
    };
    // The size of the trusted list is also the number expected in the log, so it counts distinct
    // CAs: the row with a.pem and b.der holds the same CA twice and must report 1.
    const Case cases[] = {
        {"empty folder", {}, {}},
        {"one PEM CA", {{"ca.pem", pem("ca")}}, {cert("ca")}},
        {"one DER CA", {{"ca.der", cert("ca").toDer()}}, {cert("ca")}},
        {"a leaf is ignored", {{"server.crt", pem("server")}}, {}},
        {"two CAs in one file", {{"both.pem", pem("ca") + pem("second")}}, {cert("ca"), cert("second")}},
        {"one CA in two files", {{"a.pem", pem("ca")}, {"b.der", cert("ca").toDer()}}, {cert("ca")}},
        {"a file without certificates", {{"notes.txt", "nothing"}, {"ca.pem", pem("ca")}}, {cert("ca")}},
    };
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store of the previous round is already destroyed here. put() creates the folder
        // again, except in the empty case, where the store starts without one.
        QDir(folder()).removeRecursively();
        for (const auto &file : c.files)
            put(file.first, file.second);
        // Must exist before the store, because the constructor itself does the first load and logs
        // it.
        vttest::LogCapture log;
        SSLCertificateTrustStore store(nullptr, folder());
        EXPECT_EQ(store.trustedCas(), QSet<QSslCertificate>(c.trusted.begin(), c.trusted.end()));
        EXPECT_EQ(log.messages(QStringLiteral("INFO")).filter(QStringLiteral("SSL trust store updated")),
                  QStringList{QStringLiteral("SSL trust store updated with %1 certificate(s).").arg(c.trusted.size())});
        for (const QSslCertificate &ca : c.trusted)
            EXPECT_TRUE(trustedByDefault(ca));
        EXPECT_FALSE(trustedByDefault(cert("server")));
        // The system's CAs stay.
        if (!system.isEmpty()) {
            EXPECT_TRUE(trustedByDefault(system.first()));
        }
        // Puts the default back so that a CA trusted in this round cannot satisfy the checks of
        // the next.
        QSslConfiguration::setDefaultConfiguration(m_savedDefault);
    }
}

TEST_F(TrustStoreTest, RemovedCertificatesLeaveTheCaListEvenWhenTheSystemHasThem)
{
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    put("ca.pem", pem("ca"));
    if (!system.isEmpty())
        put("system.pem", system.first().toPem());
    SSLCertificateTrustStore store(nullptr, folder());
    ASSERT_TRUE(trustedByDefault(cert("ca")));
    // Connected after construction, so the initial load is not among the announcements.
    QList<QSslConfiguration> announcements;
    QObject::connect(&store, &SSLCertificateTrustStore::updated,
                     [&](const QSslConfiguration &configuration) { announcements.append(configuration); });

    ASSERT_TRUE(QFile::remove(inFolder("ca.pem")));
    // The result is not checked, because this file exists only where the system has CAs.
    QFile::remove(inFolder("system.pem"));
    // No events are processed between the removal and this call, so the one announcement counted
    // below comes from the direct reload.
    store.reload();
    ASSERT_EQ(announcements.size(), 1);
    const QSslConfiguration announced = announcements.first();
    EXPECT_FALSE(announced.caCertificates().contains(cert("ca")));
    EXPECT_FALSE(trustedByDefault(cert("ca")));
    if (!system.isEmpty()) {
        // Once a system CA has been placed in the folder, the folder decides about it: removing
        // the file takes it out of the default even though the system still lists it.
        EXPECT_FALSE(trustedByDefault(system.first()));
    }
    EXPECT_TRUE(store.trustedCas().isEmpty());
}

// Each distinct certificate of the system's files is parsed once, and the
// set is Qt's own.
TEST(SystemCaCertificates, AreQtsSystemCertificatesEachOnce)
{
    const QList<QSslCertificate> ours = VT::systemCaCertificates();
    const QList<QSslCertificate> qts = QSslConfiguration::systemCaCertificates();
    // Sets ignore order and hide duplicates, so the size comparison on the next line is needed to
    // show that each certificate occurs once.
    EXPECT_EQ(QSet<QSslCertificate>(ours.begin(), ours.end()), QSet<QSslCertificate>(qts.begin(), qts.end()));
    EXPECT_EQ(QSet<QSslCertificate>(ours.begin(), ours.end()).size(), ours.size());
}

TEST_F(TrustStoreTest, WatcherReloadsWhenTheFolderChanges)
{
    // No file has been put in the folder yet and reload() is not called in this test, so later
    // changes can be noticed only through the watcher.
    SSLCertificateTrustStore store(nullptr, folder());
    int updates = 0;
    QObject::connect(&store, &SSLCertificateTrustStore::updated, [&] { ++updates; });
    put("ca.pem", pem("ca"));
    // Stops the test if the CA never arrives; otherwise the wait for its removal below would pass
    // at once and prove nothing.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return trustedByDefault(cert("ca")); }));
    // Creating, writing and changing the mode of one file may cause several notices, so the exact
    // number is left open.
    EXPECT_GE(updates, 1);
    ASSERT_TRUE(QFile::remove(inFolder("ca.pem")));
    EXPECT_TRUE(vttest::processEventsUntil([&] { return !trustedByDefault(cert("ca")); }));
}

TEST_F(TrustStoreTest, FolderIsMadePrivate)
{
    const QString nested = m_dir.filePath(QStringLiteral("a/b/trust_store"));
    ASSERT_TRUE(VT::prepareTrustStoreFolder(nested));
    struct stat info
    { };
    ASSERT_EQ(stat(QFile::encodeName(nested).constData(), &info), 0);
    // The mask removes the file type bits and keeps the permissions together with the setuid,
    // setgid and sticky bits, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Opens the folder to everyone, so that the store has to tighten it from 0777 to 0700 and warn
    // once.
    ASSERT_EQ(chmod(QFile::encodeName(nested).constData(), 0777), 0);
    vttest::LogCapture log;
    SSLCertificateTrustStore store(nullptr, nested);
    ASSERT_EQ(stat(QFile::encodeName(nested).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(log.messages(QStringLiteral("WARN")).size(), 1);
    EXPECT_EQ(log.messages(QStringLiteral("INFO")).filter(QStringLiteral("initialized on path")),
              QStringList{QStringLiteral("SSLCertificateTrustStore initialized on path %1").arg(nested)});

    // A folder that group or others cannot write is left as it is.
    ASSERT_EQ(chmod(QFile::encodeName(nested).constData(), 0755), 0);
    EXPECT_TRUE(VT::prepareTrustStoreFolder(nested));
    ASSERT_EQ(stat(QFile::encodeName(nested).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);

    EXPECT_FALSE(VT::prepareTrustStoreFolder(m_pki->certPath(QStringLiteral("ca")))) << "a file is no folder";
}

TEST_F(TrustStoreTest, FilesOthersCouldHavePlacedAreIgnored)
{
    // 0664 has the group write bit (020) and 0646 the write bit for others (002). 0644 has neither
    // and is accepted.
    put("group-writable.pem", pem("ca"), 0664);
    put("world-writable.der", cert("ca").toDer(), 0646);
    put("safe.pem", pem("second"), 0644);
    // A link is judged by the file it leads to.
    const QString outside = m_dir.filePath(QStringLiteral("outside.pem"));
    ASSERT_TRUE(vttest::writeFile(outside, pem("ca")));
    ASSERT_EQ(chmod(QFile::encodeName(outside).constData(), 0666), 0);
    // The warning must name the link in the folder, not its target, as the loop below checks.
    ASSERT_TRUE(QFile::link(outside, inFolder("link-to-unsafe.pem")));
    ASSERT_TRUE(QFile::link(m_pki->certPath(QStringLiteral("second")), inFolder("link-to-safe.pem")));
    // Giving a file to another user takes root rights. Without them the foreign case is left out
    // and three warnings are expected, not four.
    const bool canChown = geteuid() == 0;
    if (canChown) {
        // The mode is an accepted one, so the owner is the sole reason to refuse this file.
        put("foreign.pem", pem("ca"), 0644);
        ASSERT_EQ(chown(QFile::encodeName(inFolder("foreign.pem")).constData(), kNobody, kNobody), 0);
    }

    vttest::LogCapture log;
    SSLCertificateTrustStore store(nullptr, folder());
    EXPECT_EQ(store.trustedCas(), QSet<QSslCertificate>{cert("second")});
    // This CA is in each refused file and in no accepted one, so a single file let in wrongly
    // would make it trusted.
    EXPECT_FALSE(trustedByDefault(cert("ca")));
    const QStringList warnings = log.messages(QStringLiteral("WARN"));
    EXPECT_EQ(warnings.size(), canChown ? 4 : 3) << qPrintable(warnings.join(QLatin1Char('\n')));
    for (const char *name : {"group-writable.pem", "world-writable.der", "link-to-unsafe.pem"})
        EXPECT_EQ(warnings.filter(inFolder(QString::fromLatin1(name))).size(), 1) << name;
    if (canChown) {
        EXPECT_EQ(warnings.filter(QStringLiteral("foreign.pem: it belongs to user 65534")).size(), 1);
    }
}

TEST_F(TrustStoreTest, RestCallSucceedsOnlyWhileTheServersCaIsInTheFolder)
{
    NetworkManager engine;
    // The engine is a local object, so the shared pointer to it is cleared again at the end of the
    // test.
    NetworkManager::setInstance(&engine);
    vttest::StandinHttpsServer::Options options;
    options.certificatePath = m_pki->certPath(QStringLiteral("server"));
    options.keyPath = m_pki->keyPath(QStringLiteral("server"));
    auto call = [&](const QString &caseName) {
        // A new server for every call, so no kept-alive connection or TLS
        // session carries trust over from an earlier call.
        vttest::StandinHttpsServer server(options);
        EXPECT_TRUE(server.isListening());
        server.setRoute("/api/ping", vttest::ScriptedResponse::json(200, "{\"ok\":true}"));
        DjangoRestClient client(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("api"), true);
        const NetworkReply reply = client.blockingGet(QStringLiteral("ping"));
        SCOPED_TRACE(caseName.toStdString());
        // Success needs both a transport without errors, TLS included, and the status of the
        // scripted route.
        return reply.errorString.isEmpty() && reply.statusCode == 200;
    };

    // A refused call costs the engine's retries, so only the two calls that
    // show the change are made; the CA counts only from a safe file (above).
    SSLCertificateTrustStore store(nullptr, folder());
    put("ca.pem", pem("ca"));
    // The call must not start before the watcher has taken the new file in, or it would be refused
    // for lack of the CA.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return store.trustedCas().contains(cert("ca")); }));
    EXPECT_TRUE(call(QStringLiteral("with the CA")));

    ASSERT_TRUE(QFile::remove(inFolder("ca.pem")));
    // Likewise, the call below shows a refusal only once the removal has reached the store.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return store.trustedCas().isEmpty(); }));
    EXPECT_FALSE(call(QStringLiteral("after the CA was removed")));
    NetworkManager::setInstance(nullptr);
}
