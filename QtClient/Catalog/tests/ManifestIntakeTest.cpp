// Manifest intake: the model check's manifest step against the binary-protocol
// stand-in over real TLS (downloads from its store, restrictions, kiosk
// categories, status reports), and the reading, merging and bookkeeping of
// manifest files written from their formats into a temporary data root.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/Catalog/tests/ManifestRecords.h"
#include "core/PrefManager.h"
#include "core/SystemActions.h"
#include "core/ProtobufFraming.h"
#include "security/ClientSecurity.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/ManifestFiles.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "transfer/TransferSleeper.h"
#include "transfer/tests/TransferTlsWorld.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using vttest::BinaryProtocolStandin;
using vttest::ManifestRecord;

// The fixed clock stands at this second, so status times and activation times derived from it can
// be compared exactly, as with kNow + 10 in the imaging test.
constexpr qint64 kNow = 1800000000; // seconds since the epoch
// The ID fills both 32-bit halves: 2 in the high word and 77 in the low word make 8589934669. A
// path that dropped the high word would ask for user 77 and fail the download checks.
constexpr quint64 kUserId = (quint64(2) << 32) | 77u;

// No test here may reach the machine: a removal or a reboot fails the test.
class RefusingActions : public VT::SystemActions
{
public:
    void sleepMs(int) override { }
    // ADD_FAILURE marks the test as failed but does not leave the method, so the caller still gets
    // a value, here the failure value -1.
    int reboot() override
    {
        ADD_FAILURE() << "reboot";
        return -1;
    }
    // Refuses and reports failure to the caller; nothing is removed, and the path in the message
    // tells which removal was tried.
    bool removeRecursively(const QString &path) override
    {
        ADD_FAILURE() << "removal of " << qPrintable(path);
        return false;
    }
};

// Takes the waiting out of transfers, so retries and pauses cost a test no time.
class NoSleeper : public VT::TransferSleeper
{
public:
    void sleepMs(qint64) override { }
    // The duration is ignored, but the event loop still gets one turn, so events that are already
    // pending are delivered while the caller believes it is waiting.
    void processEventsFor(int) override { QCoreApplication::processEvents(); }
};

// Runs the message through the framing from core/ProtobufFraming.h before it is wrapped as a
// scripted reply, so the client reads it with the matching unframing code.
QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

// The fixed reply of the status requests: allowed, model 0.
QJsonObject statusAnswer(const QString &code)
{
    return BinaryProtocolStandin::serverReplyAnswer(code, QJsonArray{0, 0, 0, 0, 0});
}

// Builds the match list as the identity reply carries it: a 32-bit count, then filter ID, ucgID
// and date for each match. QDataStream writes big-endian by default. The struct is initialised as
// filter ID, date, ucgID, so the order on the wire differs from the order in the tests' braces.
QByteArray matchPayload(const QList<VT::SmartFilterMatch> &matches)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(matches.size());
    // The filter ID and the date are cast to fix their width at 32 bits; ucgId goes out uncast, at
    // the width of its own type.
    for (const VT::SmartFilterMatch &m : matches)
        out << quint32(m.smartFilterId) << m.ucgId << quint32(m.date);
    return bytes;
}

// The second reply field announces the payload's size, so it is computed from the very bytes that
// are sent.
QJsonObject identityAnswer(const QList<VT::SmartFilterMatch> &matches)
{
    // No matches means no payload at all and an announced size of 0, not a payload holding a count
    // of zero.
    const QByteArray payload = matches.isEmpty() ? QByteArray() : matchPayload(matches);
    return BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("FSsi"), QJsonArray{0, int(payload.size())},
                                                    payload);
}

// A property list with a single payload whose identifier is "blocker"; the first test looks for
// that identifier in the policy it receives.
QByteArray restrictionsPlist()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>payloads</key><array><dict><key>PayloadIdentifier</key>"
                             "<string>blocker</string><key>fsId</key><integer>9</integer></dict></array>"
                             "</dict></plist>\n");
}

// What the stand-in heard of the status reports: revision to the statuses
// sent for it, in order.
using Reports = QMap<quint32, QList<qint32>>;

class ManifestIntakeTest : public ::testing::Test
{
protected:
    // The steps build on each other: the TLS world supplies the certificates and the server, the
    // server's port goes into the preferences, and the catalog is made once these are loaded. A
    // failed ASSERT here ends the setup, and GoogleTest then skips the test body.
    void SetUp() override
    {
        ASSERT_TRUE(m_world.make());
        ASSERT_TRUE(m_settingsDir.isValid());
        // setPath has no effect on QSettings objects that already exist, so the redirection comes
        // before the preferences and the catalog are touched.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_settingsDir.path());
        // The client's certificate and key are placed in the data root, the directory m_security
        // was given.
        ASSERT_TRUE(QFile::copy(m_world.pki().certPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.crt")));
        ASSERT_TRUE(QFile::copy(m_world.pki().keyPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.key")));
        m_security.clientSecurityContext().configuration.setCaCertificates(
            {m_world.pki().certificate(QStringLiteral("ca"))});
        m_server = m_world.standin(QStringLiteral("server"));
        ASSERT_TRUE(m_server);
        VT::PrefManager *prefs = VT::PrefManager::instance();
        // The stores are moved into the temporary directory before load, so a test neither reads
        // nor writes the preferences of the machine it runs on.
        prefs->setStoreLocationsForTest(m_prefsDir.filePath(QStringLiteral("legacy.conf")),
                                        m_prefsDir.filePath(QStringLiteral("app.ini")));
        const QString path = m_prefsDir.filePath(QStringLiteral("vtcld.plist"));
        // The connection reaches the server at the primary port + 2.
        ASSERT_TRUE(vttest::writeFile(path, QStringLiteral("[General]\nvtUser=desk-1\nserver=127.0.0.1\n"
                                                           "primaryPort=%1\ndebugLevel=101\n")
                                                .arg(m_server->port() - 2)
                                                .toUtf8()));
        ASSERT_TRUE(prefs->load(path, true));
        prefs->syncComputerName = 0;
        prefs->managementMode = VT::ManagementMode::Managed;
        ASSERT_TRUE(m_store.isValid());

        m_catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite, &m_security);
        // The catalog and its connection each hold a user ID, and both must be set: the one serves
        // the checks on manifests and downloads, the other the requests.
        m_catalog->setUserIdForTest(kUserId);
        connection()->setUserIdForTest(kUserId);
        connection()->setUserAllowed(true);
        m_catalog->setConnected(true);
        // The catalog is sender and context object alike, so the connection ends with it. Each
        // emission is appended, which lets a test check how often the signal came as well as its
        // value.
        QObject::connect(m_catalog.get(), &VT::Catalog::updatesFound, m_catalog.get(),
                         [this](bool found) { m_updates.append(found); });
        QObject::connect(m_catalog.get(), &VT::Catalog::newModelNumber, m_catalog.get(),
                         [this](uint number) { m_models.append(number); });
        // Runs last because it needs the server. It also sets m_first, so whatever was requested
        // during the setup does not count in the tests.
        script({});
    }

    // The connection belongs to the catalog; the pointer must not be used once m_catalog is reset.
    VT::ServerConnection *connection() const { return m_catalog->serverConnection(); }
    QString data(const QString &name) const { return m_world.dataRoot() + QLatin1Char('/') + name; }
    QString stored(const QString &name) const { return m_store.filePath(name); }

    // The replies every intake needs, and the test's own.
    void script(const QJsonObject &replies)
    {
        // m_categories is serialized at the moment of this call. A test that wants kiosk
        // categories must fill it before it calls script, since later changes do not reach the
        // reply.
        QJsonObject all{{QStringLiteral("ssV2"), QJsonArray{statusAnswer(QStringLiteral("ssV2"))}},
                        {QStringLiteral("fsV2"), QJsonArray{statusAnswer(QStringLiteral("fsV2"))}},
                        {QStringLiteral("FKCL"), QJsonArray{messageAnswer(m_categories)}}};
        // insert replaces the value of an existing key, so a test can override a default reply,
        // such as the one for ssV2, by giving the same code.
        for (auto it = replies.begin(); it != replies.end(); ++it)
            all.insert(it.key(), it.value());
        // Each call sets a complete script. Replies from an earlier call that are not given again
        // are gone, apart from the defaults above.
        m_server->setScript(QJsonObject{{QStringLiteral("replies"), all}, {QStringLiteral("store"), m_store.path()}});
        // Remembers how many requests the server has heard so far; requestsOf and reports start
        // from here and thus see what follows the latest script.
        m_first = m_server->requests().size();
    }

    // Lists the requests with this code since m_first, in the order heard; an empty code selects
    // all of them.
    QList<vttest::BinaryRequestRecord> requestsOf(const QString &code) const
    {
        QList<vttest::BinaryRequestRecord> found;
        const QList<vttest::BinaryRequestRecord> all = m_server->requests();
        for (qsizetype i = m_first; i < all.size(); ++i)
            if (code.isEmpty() || all[i].code == code)
                found.append(all[i]);
        return found;
    }

    // Decodes the status reports since m_first. Two reports for one revision end up as two entries
    // in its list, so comparing with a one-element list also proves that nothing was reported
    // twice.
    Reports reports() const
    {
        Reports out;
        for (const vttest::BinaryRequestRecord &r : requestsOf(QStringLiteral("ssV2"))) {
            gpb_client::FilesetStatus status;
            // A payload that does not parse fails the test but does not stop the loop, so the
            // other reports can still be seen.
            EXPECT_TRUE(status.ParseFromString(r.payload.toStdString()));
            out[status.fs_revision_id()].append(status.status());
        }
        return out;
    }

    // The (type, revision) of every queued action, in worklist order.
    QList<std::pair<int, quint32>> actions() const
    {
        QList<std::pair<int, quint32>> out;
        for (const VT::ActionContainerPtr &a : m_catalog->worklist())
            out.append({a->type, a->revisionId});
        return out;
    }

    // The fileset ID is the revision without its last digit: 201 belongs to fileset 20, and 41 and
    // 42 would both belong to fileset 4. The manifest records follow the same rule unless a test
    // sets the ID itself.
    void addInventory(quint32 revision, quint32 version = 1, FilesetStatusValue status = 4)
    {
        m_catalog->addRevisionForTest(VT::FilesetContainerPtr::create(m_catalog.get(), revision, version,
                                                                      revision / 10, QStringLiteral("fs%1").arg(revision),
                                                                      QStringLiteral("r%1").arg(revision), status, 0),
                                      0);
    }

    // Declared before its override, as the clock and the sleeper are before theirs: the override
    // refers to the object and must be destroyed first.
    RefusingActions m_actions;
    VT::SystemActions::Override m_actionsInstalled{m_actions};
    vttest::LogCapture m_log;
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(kNow)};
    VT::Clock::Override m_clockInstalled{m_clock};
    NoSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    // Must stand above m_security, whose initializer asks it for the data root.
    transfertest::TlsWorld m_world;
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_prefsDir;
    QTemporaryDir m_store;
    ClientSecurity m_security{m_world.dataRoot()};
    // Stands above m_catalog so that the catalog and its connection are destroyed while the server
    // still exists.
    std::unique_ptr<BinaryProtocolStandin> m_server;
    std::unique_ptr<VT::Catalog> m_catalog;
    gpb_kiosk::KioskCategoryResponse m_categories;
    // Index of the first request that counts for the current step. script moves it; a test that
    // runs a second intake without a new script has to move it by hand.
    qsizetype m_first = 0;
    QList<bool> m_updates;
    QList<uint> m_models;
};

// Three checks run in a row on one catalog: a new model, no change, and changed matches alone.
// They share a test because each starts from the files, the model number and the matches the
// previous one left.
TEST_F(ManifestIntakeTest, ANewModelBecomesActionsTheManifestIsKeptAndOldOnesGo)
{
    gpb_kiosk::KioskCategory *category = m_categories.add_categories();
    category->set_id(3);
    category->set_parent_id(0);
    category->set_name("Tools");
    // The second match has ucgID 0, so there is no manifest to fetch for it; the expected
    // downloads below hold S17 and nothing for filter 6.
    const QList<VT::SmartFilterMatch> matches{{5, 1700000000, 17}, {6, 1700000000, 0}};
    gpb_client::TickleResponse tickle;
    tickle.set_user_locked(false);
    tickle.set_user_archived(false);
    // The catalog starts at model 0, so 7 counts as new and sets off the download of the user
    // manifest.
    tickle.set_last_model_version(7);
    gpb_client::RestrictionsResponse restrictions;
    restrictions.set_contents(restrictionsPlist().toStdString());
    script({{QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
            {QStringLiteral("FSsi"), QJsonArray{identityAnswer(matches)}},
            {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}}});
    QList<QVariantList> policies;
    // Keeps every policy handed over, in order; the test judges the last one, since that is the
    // one in force after the check.
    connection()->setPolicyReceiver([&policies](const QVariantList &payloads) { policies.append(payloads); });
    QList<bool> blockerForced;
    // Notes whether the run was forced and answers false, the verdict with which the manifest step
    // goes on.
    connection()->setBlockerPolicy([&blockerForced](bool force) {
        blockerForced.append(force);
        return false;
    });

    ASSERT_TRUE(vttest::writeManifestFile(
        stored(QStringLiteral("M%1").arg(kUserId)),
        vttest::userManifest(7, kUserId, {ManifestRecord(101).association(1), ManifestRecord(111).association(1)})));
    // Made out to user 999 on purpose: the owner check that rejects a foreign user manifest does
    // not apply to a smart-filter manifest.
    ASSERT_TRUE(vttest::writeManifestFile(stored(QStringLiteral("S17")),
                                          vttest::userManifest(7, 999, {ManifestRecord(121).association(2)})));
    // The cleanup keeps the new model's manifest and the one before it: with 7 taken in, 6 stays
    // and 5, 4 and 3 go.
    for (int model : {3, 4, 5, 6})
        ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::userManifestFile(model), vttest::userManifest(model, kUserId)));
    // The leading zero keeps the name from counting as a model's manifest. Read as plain 5 it
    // would be deleted with VTEUM5.
    ASSERT_TRUE(vttest::writeFile(data(QStringLiteral("VTEUM05")), "not a model's"));
    ASSERT_TRUE(vttest::writeFile(data(QStringLiteral("ESF23M")), "no longer matched"));

    m_catalog->checkForNewModel(true);

    // Comparing the whole list proves that the signal came exactly once.
    EXPECT_EQ(m_updates, QList<bool>{true}) << qPrintable(m_log.text());
    EXPECT_EQ(m_models, QList<uint>{7});
    EXPECT_EQ(m_catalog->modelNumber(), 7u);
    // The user manifest comes first and the smart-filter manifests follow; the list is compared in
    // that order.
    EXPECT_EQ(m_catalog->manifestFiles(),
              (QStringList{VT::Paths::userManifestFile(7), VT::Paths::smartFilterManifestFile(17)}));
    EXPECT_FALSE(QFile::exists(VT::Paths::newUserManifestFile()));
    for (const char *name : {"VTEUM7", "VTEUM6", "VTEUM05", "ESF17M"})
        EXPECT_TRUE(QFile::exists(data(QLatin1String(name)))) << name;
    for (const char *name : {"VTEUM5", "VTEUM4", "VTEUM3", "ESF23M"})
        EXPECT_FALSE(QFile::exists(data(QLatin1String(name)))) << name;

    // The user manifest and the one match with both IDs were fetched by
    // their IDs, with the mode word 1.
    QList<std::pair<QString, quint64>> fetched;
    // The 64-bit ID travels in two fields, the low word in param1 and the high word in param4; for
    // the user manifest these are 77 and 2. Each goes through quint32 before it is widened, as a
    // negative int would otherwise fill the upper half with ones.
    for (const vttest::BinaryRequestRecord &r : requestsOf(QStringLiteral("dlFI"))) {
        const QJsonObject &f = r.fields;
        fetched.append({QString(QChar(f.value(QStringLiteral("fork")).toInt())),
                        quint64(quint32(f.value(QStringLiteral("param1")).toInt()))
                            | (quint64(quint32(f.value(QStringLiteral("param4")).toInt())) << 32)});
        EXPECT_EQ(f.value(QStringLiteral("param3")).toInt(), 1);
    }
    EXPECT_EQ(fetched, (QList<std::pair<QString, quint64>>{{QStringLiteral("M"), kUserId}, {QStringLiteral("S"), 17}}));

    // Looks for single entries instead of comparing the whole list, because a revision may bring
    // other actions besides its download.
    const QList<std::pair<int, quint32>> queued = actions();
    for (quint32 revision : {101u, 111u, 121u})
        EXPECT_TRUE(queued.contains(std::pair<int, quint32>{VT::ActionRecord::DownloadFiles, revision})) << revision;
    // The records of both manifests end up in one table: 101 and 111 from the user manifest, 121
    // from S17.
    EXPECT_EQ(m_catalog->manifestFilesetRevisionRecords().keys(), (QList<quint32>{101, 111, 121}));
    EXPECT_TRUE(m_catalog->manifestRecordsPopulated());

    // The restrictions became the policy; the blocker ran forced once for
    // them, and its verdict stood for the manifest step.
    ASSERT_FALSE(requestsOf(QStringLiteral("VTgr")).isEmpty());
    gpb_client::RestrictionsRequest asked;
    ASSERT_TRUE(asked.ParseFromString(requestsOf(QStringLiteral("VTgr")).first().payload.toStdString()));
    EXPECT_EQ(asked.user_id(), kUserId);
    ASSERT_FALSE(policies.isEmpty());
    ASSERT_EQ(policies.last().size(), 1);
    EXPECT_EQ(policies.last().first().toMap().value(QStringLiteral("PayloadIdentifier")).toString(),
              QStringLiteral("blocker"));
    EXPECT_FALSE(blockerForced.isEmpty());
    EXPECT_TRUE(blockerForced.first());
    // The intake has used up the change of matches. Were the flag still set, the next check would
    // process the manifests again.
    EXPECT_FALSE(connection()->smartFilterMatchesChanged());

    EXPECT_EQ(m_catalog->kioskServer()->controller()->state().category_response().categories_size(), 1);
    EXPECT_EQ(VT::StatusServer::instance()->statusText(), QStringLiteral("Running..."));

    // Nothing new: the next check processes nothing.
    m_updates.clear();
    // The same model and the same matches as before. The new script also moves m_first, so the
    // download check below covers this second check alone.
    script({{QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
            {QStringLiteral("FSsi"), QJsonArray{identityAnswer(matches)}}});
    m_catalog->checkForNewModel(true);
    EXPECT_EQ(m_updates, QList<bool>{false});
    EXPECT_TRUE(m_log.contains(QStringLiteral("No static or dynamic manifest to process, doing nothing")));
    EXPECT_TRUE(requestsOf(QStringLiteral("dlFI")).isEmpty());

    // Changed matches alone: the kept user manifest with the new match's,
    // and the model number stays.
    const QList<VT::SmartFilterMatch> moved{{5, 1700000000, 18}};
    ASSERT_TRUE(vttest::writeManifestFile(stored(QStringLiteral("S18")),
                                          vttest::userManifest(7, 999, {ManifestRecord(131).association(3)})));
    m_updates.clear();
    m_models.clear();
    script({{QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
            {QStringLiteral("FSsi"), QJsonArray{identityAnswer(moved)}},
            {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}}});
    m_catalog->checkForNewModel(true);
    EXPECT_EQ(m_updates, QList<bool>{true});
    // newModelNumber stays silent because the model is still 7, even though the worklist was built
    // anew.
    EXPECT_TRUE(m_models.isEmpty());
    EXPECT_EQ(m_catalog->modelNumber(), 7u);
    EXPECT_EQ(m_catalog->manifestFiles(),
              (QStringList{VT::Paths::userManifestFile(7), VT::Paths::smartFilterManifestFile(18)}));
    EXPECT_FALSE(QFile::exists(data(QStringLiteral("ESF17M"))));
    // 101 and 111 come from the user manifest kept on disk, 131 from S18; 121 went away together
    // with S17.
    EXPECT_EQ(m_catalog->manifestFilesetRevisionRecords().keys(), (QList<quint32>{101, 111, 131}));
}

// First each download is called without a user ID, then a whole check runs against a store that
// lacks the manifest. In both parts the model number must not move.
TEST_F(ManifestIntakeTest, DownloadsWithoutAUserIdOrAFileFail)
{
    struct Case
    {
        const char *name;
        // A pointer to the member function lets one loop run all three downloads through the same
        // checks.
        bool (VT::Catalog::*download)();
        bool disconnects;
    } const cases[] = {
        {"user", &VT::Catalog::downloadUserManifest, true},
        {"imaging", &VT::Catalog::downloadImagingManifest, true},
        {"smart filter", &VT::Catalog::downloadSmartFilterManifests, false},
    };
    m_catalog->setUserIdForTest(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again in each round, because the case before may have dropped the connection and
        // would otherwise decide this one's result.
        m_catalog->setConnected(true);
        EXPECT_FALSE((m_catalog.get()->*c.download)());
        // Without a user ID, the user and the imaging download give up the connection, while the
        // smart-filter download fails and leaves it up.
        EXPECT_EQ(m_catalog->isConnected(), !c.disconnects);
    }
    EXPECT_TRUE(requestsOf(QStringLiteral("dlFI")).isEmpty());

    // The server has no manifest for the new model.
    m_catalog->setUserIdForTest(kUserId);
    m_catalog->setConnected(true);
    gpb_client::TickleResponse tickle;
    tickle.set_user_locked(false);
    tickle.set_user_archived(false);
    // Model 4 is newer than the catalog's 0, but nothing was written to m_store, so the request
    // goes out and brings no file.
    tickle.set_last_model_version(4);
    gpb_client::RestrictionsResponse restrictions;
    restrictions.set_contents(restrictionsPlist().toStdString());
    script({{QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
            {QStringLiteral("FSsi"), QJsonArray{identityAnswer({})}},
            {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}}});
    m_catalog->checkForNewModel(true);
    EXPECT_FALSE(requestsOf(QStringLiteral("dlFI")).isEmpty());
    EXPECT_EQ(m_updates, QList<bool>{false});
    EXPECT_TRUE(m_log.contains(QStringLiteral("Did not get user manifest from server, doing nothing")));
    EXPECT_FALSE(m_catalog->isConnected());
    // The model number moves when a manifest is taken in, not when the server announces it. It
    // stays 0 here, so the next check still sees model 4 as new.
    EXPECT_EQ(m_catalog->modelNumber(), 0u);
}

// Each case hands one bad user manifest to the intake and expects the same outcome: failure, a
// dropped connection, an empty worklist and model 0. The cases differ in the log line and in
// whether the file survives.
TEST_F(ManifestIntakeTest, ManifestsThatCannotBeTakenFailTheIntakeAndDisconnect)
{
    const QString fresh = VT::Paths::newUserManifestFile();
    // Holds a model number and nothing else, so the framing is intact but the message is not
    // complete.
    gpb_client::UserManifest incomplete;
    incomplete.set_model_number(4);
    // The sound manifest from which the truncated case is cut: three bytes less at the end, so the
    // content no longer fills its frame.
    const QByteArray whole = vttest::framedManifest(vttest::userManifest(4, kUserId, {ManifestRecord(101)}));
    struct Case
    {
        const char *name;
        QByteArray bytes; // none: no file
        bool deleted;
        const char *line;
    } const cases[] = {
        {"missing", {}, false, "Cannot open manifest file for reading: "},
        {"truncated", whole.left(whole.size() - 3), false, "is truncated, unreadable or incomplete"},
        {"incomplete", vttest::framedManifest(incomplete), false, "is truncated, unreadable or incomplete"},
        {"of another user", vttest::framedManifest(vttest::userManifest(4, 815, {ManifestRecord(101)})), true,
         "Manifest deleted, update the model to get this client working"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The truncated and the incomplete file are left in place by the intake, so the leftover
        // of one case is removed before the next.
        QFile::remove(fresh);
        if (!c.bytes.isEmpty())
            ASSERT_TRUE(vttest::writeFile(fresh, c.bytes));
        m_catalog->setConnected(true);
        // Names the file directly, which skips the download and tests the reading alone.
        m_catalog->setManifestFilesForTest({fresh});
        EXPECT_FALSE(m_catalog->updateWorklistFromManifests());
        EXPECT_FALSE(m_catalog->isConnected());
        EXPECT_TRUE(m_log.contains(QLatin1String(c.line)));
        EXPECT_TRUE(m_log.contains(QStringLiteral("[updateWorklistFromManifests] Could not process manifest file, "
                                                  "disconnecting")));
        // The file must exist if it was written and not deleted: false for the missing one, true
        // for the truncated and the incomplete one, false for the one of user 815.
        EXPECT_EQ(QFile::exists(fresh), !c.bytes.isEmpty() && !c.deleted);
        EXPECT_TRUE(m_catalog->worklist().isEmpty());
        EXPECT_EQ(m_catalog->modelNumber(), 0u);
        EXPECT_FALSE(m_catalog->manifestRecordsPopulated());
    }
}

// Calls the merge directly with manifests already parsed. The user manifest comes first and the
// smart-filter one second, and revisions 101, 111 and 121 stand in both, so each of them shows one
// rule of the choice between two associations.
TEST_F(ManifestIntakeTest, MergingKeepsTheBestAssociationAndSkipsWhatTheClientMustNot)
{
    const QString user = VT::Paths::newUserManifestFile();
    const QString smart = VT::Paths::smartFilterManifestFile(17);
    // association takes the association ID and then the distance: 101 has association 10 at
    // distance 3 here and association 20 at distance 2 in the second manifest.
    gpb_client::UserManifest first = vttest::userManifest(
        9, kUserId,
        {ManifestRecord(101).association(10, 3), ManifestRecord(111).association(10, 1),
         ManifestRecord(121).association(5, 1)});
    first.add_excluded_deployments(500);
    // Carries the excluded deployment 500, so it must not become a record; it goes to the excluded
    // filesets with a status of its own.
    gpb_client::UserManifestFileset excluded = ManifestRecord(131).association(4, 2);
    excluded.set_deployment_id(500);
    *first.add_filesets() = excluded;
    // The applink ID marks the record as an App Store fileset, which this client skips.
    gpb_client::UserManifestFileset appStore = ManifestRecord(141);
    appStore.set_applink_id(12);
    *first.add_filesets() = appStore;
    // A smart-filter manifest naming another client is still taken.
    const gpb_client::UserManifest second = vttest::userManifest(
        8, 999,
        {ManifestRecord(101).association(20, 2), ManifestRecord(111).association(11, 1),
         ManifestRecord(121).association(3, 1), ManifestRecord(66).association(1)});
    // Each manifest is paired with the path it stands for. Nothing is written to disk; the paths
    // identify the new user manifest and the smart-filter one.
    QList<VT::Catalog::ManifestFile> manifests{{user, first}, {smart, second}};

    struct SingleApply
    {
        quint32 revision, filesetId, distance, association;
    };
    // All configurations get the same bundle ID and version 2, so they compete with each other,
    // across both manifests, for a single place.
    const auto addConfigs = [](gpb_client::UserManifest &m, const QList<SingleApply> &configs) {
        for (const SingleApply &s : configs) {
            gpb_client::UserManifestSingleApplyDDMConfig *g = m.add_single_apply_configs();
            g->set_bundle_id("com.example.ddm");
            g->set_fileset_revision_id(s.revision);
            g->set_fileset_version(2);
            g->set_fileset_id(s.filesetId);
            g->set_distance_to_target(s.distance);
            g->set_association_id(s.association);
        }
    };
    // 701 is best; 702 shares its fileset and lost; 703 and 704 wait, 705
    // of 703's fileset is left out.
    addConfigs(manifests[0].second, {{702, 70, 3, 1}, {701, 70, 1, 2}, {703, 71, 5, 1}});
    // 705 has the larger association, 9 against 703's 1, and still loses: its distance 6 is worse
    // than 5, and the association counts when the distances are equal.
    addConfigs(manifests[1].second, {{704, 72, 4, 1}, {705, 71, 6, 9}});

    VT::ManifestRecordTable records;
    // These three are filled in by the call. They start at values that differ from the expected
    // ones, so a call that left them alone would fail the checks.
    bool userSeen = false;
    bool newSeen = false;
    quint32 model = 0;
    ASSERT_TRUE(m_catalog->processManifests(records, manifests, userSeen, newSeen, model));
    EXPECT_TRUE(userSeen);
    EXPECT_TRUE(newSeen);
    EXPECT_EQ(model, 8u) << "the last manifest's";

    // Besides the three shared revisions, the winning configuration 701 is in the table like an
    // ordinary record. 131, 141, 66 and the losing configurations are not.
    EXPECT_EQ(records.keys(), (QList<quint32>{101, 111, 121, 701}));
    EXPECT_EQ(records.value(101).association_id(), 20u) << "distance 2 beats 3";
    EXPECT_EQ(records.value(111).association_id(), 11u) << "equal distance: the larger association";
    // Equal distance again, but here the larger association, 5 against 3, stands in the first
    // manifest, so the choice does not depend on the order of the manifests.
    EXPECT_EQ(records.value(121).association_id(), 5u);
    // Version, fileset and association of this record are carried over from the configuration: 2,
    // 70 and 2.
    const gpb_client::UserManifestFileset applied = records.value(701);
    EXPECT_EQ(applied.version(), 2u);
    EXPECT_EQ(applied.id(), 70u);
    EXPECT_EQ(applied.association_id(), 2u);
    const QList<quint32> superseded = m_catalog->supersededConfigurationsForTest().keys();
    // Compared as sets because the order of the keys is of no interest here.
    EXPECT_EQ(QSet<quint32>(superseded.cbegin(), superseded.cend()), (QSet<quint32>{703, 704}));
    EXPECT_EQ(m_catalog->supersededConfigurationsForTest().value(704).associationId, 1u);

    EXPECT_EQ(m_catalog->excludedDeployments(), QSet<quint64>{500});
    ASSERT_TRUE(m_catalog->excludedFilesetsForTest().contains(131));
    const VT::FilesetContainerPtr out = m_catalog->excludedFilesetsForTest().value(131);
    EXPECT_EQ(out->status(), 299);
    EXPECT_EQ(out->associationId(), 4u);
    EXPECT_EQ(out->distanceToTarget(), 2u);
    // The time of exclusion is taken from the clock, which stands at kNow.
    EXPECT_EQ(out->statusTime(), kNow);

    // The wipe order of the smart-filter manifest was refused.
    EXPECT_TRUE(m_log.contains(QStringLiteral("skipping the App Store fileset:14, revision:141")));
    // Revision 66 is that order: it is absent from the record keys above and leaves exactly one
    // FATAL message.
    EXPECT_EQ(m_log.messages(QStringLiteral("FATAL")).filter(QStringLiteral("Remote wipe order")).size(), 1);
}

// ID 101 is the exception to the owner check: the client has another ID, as it has in the case of
// user 815, yet the manifest is accepted and kept under its model.
TEST_F(ManifestIntakeTest, AUserManifestForUser101IsTaken)
{
    ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::newUserManifestFile(),
                                          vttest::userManifest(3, 101, {ManifestRecord(101)})));
    ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()})) << qPrintable(m_log.text());
    EXPECT_EQ(m_catalog->modelNumber(), 3u);
    EXPECT_TRUE(QFile::exists(VT::Paths::userManifestFile(3)));
}

// Sets up four kinds of leftovers that the new manifest does not name: an installed revision, one
// with a pending software update, one with failed requirements and one with queued work. A
// conflict within one fileset is added to see it reported once.
TEST_F(ManifestIntakeTest, WhatNoManifestAssignsAnyMoreIsWithdrawnAndConflictsAreReported)
{
    addInventory(201);
    addInventory(211);
    // Marks 211 as waiting for a software update; this is the one difference from 201, which gets
    // a deletion.
    m_catalog->pendingSoftwareUpdates().insert(211);
    m_catalog->addNotMeetingForTest(VT::FilesetContainerPtr::create(m_catalog.get(), 221, 1, 22, QStringLiteral("fs"),
                                                                     QStringLiteral("r"), 95, 0));
    // A download left in the queue for a revision that the manifest below does not assign.
    m_catalog->addAction(std::make_shared<VT::ActionContainer>(0, VT::ActionRecord::DownloadFiles, 231, 1, 23,
                                                               QStringLiteral("fs231"), QString(),
                                                               VT::ActionDependencies(), true, 0, 0, 0, ""));
    // Revisions 11 and 12 of one fileset from two associations: 12 loses.
    ASSERT_TRUE(vttest::writeManifestFile(
        VT::Paths::newUserManifestFile(),
        vttest::userManifest(5, kUserId,
                             {ManifestRecord(11).filesetId(1).association(100, 1),
                              ManifestRecord(12).filesetId(1).association(200, 2)})));

    ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()})) << qPrintable(m_log.text());

    const QList<std::pair<int, quint32>> queued = actions();
    EXPECT_TRUE(queued.contains(std::pair<int, quint32>{VT::ActionRecord::DeleteFiles, 201}));
    EXPECT_FALSE(queued.contains(std::pair<int, quint32>{VT::ActionRecord::DeleteFiles, 211}))
        << "a pending software update stays";
    for (const auto &[type, revision] : queued)
        EXPECT_NE(revision, 231u) << "queued work of an unassigned revision goes";
    EXPECT_TRUE(m_catalog->deletionsScheduled());
    EXPECT_TRUE(m_catalog->filesetsNotMeetingRequirements().isEmpty());
    // 12 loses to 11, which is at distance 1 against 2, and is reported with status 24, once. The
    // winner gets no report of its own here.
    EXPECT_EQ(reports().value(12), QList<qint32>{24});
    EXPECT_FALSE(reports().contains(11));
    EXPECT_FALSE(m_catalog->manifestFilesetRevisionRecords().contains(12));

    // The same conflict again is not reported again.
    ASSERT_TRUE(vttest::writeManifestFile(
        VT::Paths::newUserManifestFile(),
        vttest::userManifest(6, kUserId,
                             {ManifestRecord(11).filesetId(1).association(100, 1),
                              ManifestRecord(12).filesetId(1).association(200, 2)})));
    // No new script is set, so the mark is moved by hand. Otherwise the 24 of the first intake
    // would still be found below.
    m_first = m_server->requests().size();
    ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()}));
    EXPECT_FALSE(reports().contains(12));
}

// Follows offers 41 and 51 through three manifests: both offered, then 41 hidden and 51 dropped,
// then 41 dropped as well.
TEST_F(ManifestIntakeTest, KioskOffersReportTheirStandingAsItChanges)
{
    // Takes in one manifest and narrows reports and the change flag to that pass. An ASSERT inside
    // the lambda returns from the lambda alone, so the test body goes on with its own checks.
    const auto intake = [this](int model, const QList<gpb_client::UserManifestFileset> &records) {
        ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::newUserManifestFile(),
                                              vttest::userManifest(model, kUserId, records)));
        m_first = m_server->requests().size();
        // Cleared before each pass, so that the flag tells about this manifest and not about an
        // earlier one.
        m_catalog->setChangedDuringProcessing(false);
        ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()})) << qPrintable(m_log.text());
    };
    const gpb_client::UserManifestFileset offer41 = ManifestRecord(41).kiosk();
    const gpb_client::UserManifestFileset offer51 = ManifestRecord(51).kiosk();

    intake(5, {offer41, offer51});
    EXPECT_EQ(reports(), (Reports{{41, {25}}, {51, {25}}}));
    EXPECT_TRUE(m_catalog->changedDuringProcessing()) << "the kiosk set changed";

    // A non-kiosk revision of 41's fileset hides the offer; 51 is no longer
    // offered.
    intake(6, {offer41, ManifestRecord(42)});
    EXPECT_EQ(reports().value(41), QList<qint32>{26});
    EXPECT_EQ(reports().value(51), QList<qint32>{6});
    EXPECT_TRUE(m_catalog->unavailableKioskFilesetsForTest().contains(41));

    // Hidden and then gone: deleted.
    intake(7, {ManifestRecord(42)});
    EXPECT_EQ(reports().value(41), QList<qint32>{6});
    EXPECT_FALSE(m_catalog->changedDuringProcessing()) << "no kiosk offer before or after";
}

// Runs the same intake twice, with and without a queued activation for the installed offer. The
// pending activation is what keeps a deletion from being queued.
TEST_F(ManifestIntakeTest, AnInstalledKioskOfferWithAPendingActivationIsNotDeleted)
{
    for (bool pending : {true, false}) {
        SCOPED_TRACE(pending);
        // The second round must not see the queue or the offers of the first, above all not the
        // activation queued there.
        m_catalog->clearWorklist();
        m_catalog->kioskFilesetsForTest().clear();
        m_catalog->kioskFilesetsForTest().insert(61, vttest::kioskFileset(61));
        // Status 3 in place of the helper's default 4, the state in which this revision is open to
        // deletion.
        addInventory(61, 1, 3);
        if (pending)
            m_catalog->addAction(std::make_shared<VT::ActionContainer>(0, VT::ActionRecord::ActivateFiles, 61, 1, 6,
                                                                       QStringLiteral("fs61"), QString(),
                                                                       VT::ActionDependencies(), true, 0, 0, 0, ""));
        ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::newUserManifestFile(),
                                              vttest::userManifest(5, kUserId, {ManifestRecord(61).kiosk()})));
        ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()})) << qPrintable(m_log.text());
        const QList<std::pair<int, quint32>> queued = actions();
        // Exactly one of the two actions is expected in each round: the activation while it is
        // pending, otherwise the deletion.
        EXPECT_EQ(queued.contains(std::pair<int, quint32>{VT::ActionRecord::DeleteFiles, 61}), !pending);
        EXPECT_EQ(queued.contains(std::pair<int, quint32>{VT::ActionRecord::ActivateFiles, 61}), pending);
    }
}

// 221 failed its requirements and is not in the new manifest. Dropping it from that list changes
// what the server should know, so one full status goes out.
TEST_F(ManifestIntakeTest, FailedRequirementsNoLongerAssignedBringAFullStatus)
{
    m_catalog->addNotMeetingForTest(VT::FilesetContainerPtr::create(m_catalog.get(), 221, 1, 22, QStringLiteral("fs"),
                                                                     QStringLiteral("r"), 95, 0));
    ASSERT_TRUE(vttest::writeManifestFile(VT::Paths::newUserManifestFile(),
                                          vttest::userManifest(5, kUserId, {ManifestRecord(11)})));
    ASSERT_TRUE(m_catalog->processManifestFiles({VT::Paths::newUserManifestFile()}));
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("Sending full status update due to filesets with failed requirements not in the manifest.")));
    EXPECT_EQ(requestsOf(QStringLiteral("fsV2")).size(), 1);
}

// Lets the connection learn its matches first, then runs the cleanup over well-formed and odd file
// names.
TEST_F(ManifestIntakeTest, SmartFilterManifestsStayWhileMatched)
{
    const QList<VT::SmartFilterMatch> matches{{5, 1, 17}};
    script({{QStringLiteral("FSsi"), QJsonArray{identityAnswer(matches), identityAnswer({})}}});
    ASSERT_TRUE(connection()->fetchAndSendIdentities());
    // ESF17M is matched and stays, ESF18M is well formed but unmatched and goes. A letter in place
    // of the number, a lower-case prefix or a plus sign keeps a file out of the cleanup
    // altogether.
    const QStringList names{QStringLiteral("ESF17M"), QStringLiteral("ESF18M"), QStringLiteral("ESFxM"),
                            QStringLiteral("ESF17"),  QStringLiteral("esf18M"), QStringLiteral("ESF+18M")};
    for (const QString &name : names)
        ASSERT_TRUE(vttest::writeFile(data(name), "x"));
    m_catalog->cleanUpOldSmartFilterManifests();
    // "ESF17" reads as ucgID 1, which no match has.
    const QStringList gone{QStringLiteral("ESF18M"), QStringLiteral("ESF17")};
    for (const QString &name : names)
        EXPECT_EQ(QFile::exists(data(name)), !gone.contains(name)) << qPrintable(name);
}

// Runs a whole check as an imaging client, with inventory chosen so that each outcome occurs: a
// new revision, a removed one, a newer version, an unchanged one and the two reserved ones.
TEST_F(ManifestIntakeTest, TheImagingPathPlansFromItsBlocksAndSkipsTheReservedRevisions)
{
    // Turns the connection into that of an imaging client. The user ID and the connected state are
    // set again after it, so the check does not depend on what initialize leaves of them.
    connection()->initialize(true, 0, nullptr);
    connection()->setUserIdForTest(kUserId);
    m_catalog->setConnected(true);
    // All three are installed in version 1. No block names 301, so it is deleted; 311 is listed in
    // version 2 and gets an update; 321 is listed in version 1 and needs nothing.
    addInventory(301, 1);
    addInventory(311, 1);
    addInventory(321, 1);
    // The first block's ID, 0x100000002, does not fit into 32 bits, so a cut to the low word would
    // show as 2. Revision 401 stands in both blocks with different times to see that it is planned
    // once.
    const QList<vttest::ImagingBlock> blocks = {
        {0x100000002ull,
         {{198, 1, 0, 0, false, 19, QStringLiteral("appliance")},
          {199, 1, 0, 0, false, 19, QStringLiteral("appliance")},
          {401, 3, kNow + 10, kNow + 20, true, 40, QStringLiteral("Driver Pack")},
          {311, 2, 0, 0, false, 31, QStringLiteral("newer")},
          {321, 1, 0, 0, false, 32, QStringLiteral("same")}},
         QStringLiteral("first"),
         QStringLiteral("second"),
         {QStringLiteral("a"), QStringLiteral("b")},
         true},
        {7, {{401, 3, 0, 0, false, 40, QStringLiteral("Driver Pack")}}, {}, {}, {}, false},
    };
    ASSERT_TRUE(vttest::writeFile(m_store.filePath(QStringLiteral("I%1").arg(kUserId)),
                                  vttest::imagingManifest(12, blocks)));
    gpb_client::TickleResponse tickle;
    tickle.set_user_locked(false);
    tickle.set_user_archived(false);
    tickle.set_last_model_version(12);
    script({{QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
            {QStringLiteral("FSsi"), QJsonArray{identityAnswer({})}}});
    m_catalog->checkForNewModel(true);

    EXPECT_EQ(m_catalog->modelNumber(), 12u) << qPrintable(m_log.text());
    EXPECT_EQ(m_models, QList<uint>{12});
    // The imaging path announces the model through newModelNumber and does not emit updatesFound.
    EXPECT_TRUE(m_updates.isEmpty());
    EXPECT_TRUE(QFile::exists(VT::Paths::imagingFolder(12)));
    EXPECT_FALSE(QFile::exists(VT::Paths::imagingManifestFile()));
    ASSERT_EQ(requestsOf(QStringLiteral("dlFI")).size(), 1);
    // The mode word is 0 for the imaging manifest, where the other two manifest kinds are fetched
    // with 1.
    EXPECT_EQ(requestsOf(QStringLiteral("dlFI")).first().fields.value(QStringLiteral("param3")).toInt(), 0);

    // Both lists are sorted before they are compared, so the test fixes which actions exist, and
    // how many, but not their order in the queue.
    QList<std::pair<int, quint32>> queued = actions();
    std::sort(queued.begin(), queued.end());
    const QList<std::pair<int, quint32>> expected{{VT::ActionRecord::CheckRequirements, 401},
                                                  {VT::ActionRecord::DownloadFiles, 401},
                                                  {VT::ActionRecord::ActivateFiles, 401},
                                                  {VT::ActionRecord::DeleteFiles, 301},
                                                  {VT::ActionRecord::UpdateFileset, 311}};
    QList<std::pair<int, quint32>> sortedExpected = expected;
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(queued, sortedExpected);
    for (const VT::ActionContainerPtr &a : m_catalog->worklist()) {
        // The download waits for kNow + 10, the time from the first block; the second block, with
        // time 0, does not overwrite it.
        if (a->revisionId == 401 && a->type == VT::ActionRecord::DownloadFiles)
            EXPECT_EQ(a->time, quint32(kNow + 10));
        if (a->revisionId == 401)
            EXPECT_EQ(a->name, QStringLiteral("Driver Pack"));
        if (a->revisionId == 311)
            EXPECT_EQ(a->version, 2u);
    }

    const QMultiMap<quint64, quint32> revisions = m_catalog->imagingRevisions();
    // All five revisions of the block are recorded, 198 and 199 included: they are skipped in the
    // planning, not in this list.
    EXPECT_EQ(revisions.values(0x100000002ull).size(), 5);
    // 401 is recorded under the second block as well, although its actions were planned just once.
    EXPECT_EQ(revisions.values(7), QList<quint32>{401});
    const VT::Catalog::ImagingDevice device = m_catalog->imagingDevices().value(0x100000002ull);
    EXPECT_EQ(device.first, QStringLiteral("first"));
    EXPECT_EQ(device.second, QStringLiteral("second"));
    EXPECT_EQ(device.list, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(device.flag);
    EXPECT_TRUE(requestsOf(QStringLiteral("ssV2")).isEmpty()) << "an imaging client reports nothing";
}

// Damage must be found before the first action is queued, since a plan made from half a manifest
// could delete what the missing part still assigns.
TEST_F(ManifestIntakeTest, DamagedImagingManifestsFailBeforeAnythingIsPlanned)
{
    const QString path = VT::Paths::imagingManifestFile();
    vttest::ImagingBlock good{1, {{401, 1, 0, 0, false, 40, QStringLiteral("x")}}, {}, {}, {}, false};
    // A copy of the good block in which nothing but the magic differs, so the failure can have no
    // other cause.
    vttest::ImagingBlock wrongMagic = good;
    wrongMagic.headerMagic = "VTum";
    const QByteArray whole = vttest::imagingManifest(3, {good});
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *line;
    } const cases[] = {
        {"wrong magic", vttest::imagingManifest(3, {wrongMagic}), "Invalid Imaging Manifest file found"},
        {"cut short", whole.left(whole.size() - 1), "ends early or is damaged"},
        {"cut inside the block", whole.left(30), "ends early or is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vttest::writeFile(path, c.bytes));
        // Calls the reading step directly, so no download and no imaging connection is needed.
        EXPECT_FALSE(m_catalog->processImagingManifests({path}));
        EXPECT_TRUE(m_log.contains(QLatin1String(c.line)));
        EXPECT_TRUE(m_catalog->worklist().isEmpty());
        EXPECT_EQ(m_catalog->modelNumber(), 0u);
    }
    // The uncut bytes are accepted by the same call, which shows that the cuts, and not the block
    // itself, made the cases above fail.
    ASSERT_TRUE(vttest::writeFile(path, whole));
    EXPECT_TRUE(m_catalog->processImagingManifests({path}));
    EXPECT_EQ(m_catalog->modelNumber(), 3u);
}

} // namespace
