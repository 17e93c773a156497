// The catalog's model check against a stand-in management server over real
// TLS: the schedule by the clock seam, log-on and resets, the tickle's
// outcomes, the identities with their smart-filter matches, and what the
// kiosk and the status service see of it.
#include "QtClient/Catalog/Catalog.h"

#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "security/ClientSecurity.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "testing/FakeLoginManager.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "transfer/TransferSleeper.h"
#include "transfer/tests/TransferTlsWorld.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

constexpr qint64 kStart = 1800000000; // seconds since the epoch

// Records the pauses before retries instead of sleeping.
class NoSleeper : public VT::TransferSleeper
{
public:
    void sleepMs(qint64) override { }
    // Ignores the duration but still handles the pending events once, so queued Qt work goes on
    // while no real time passes.
    void processEventsFor(int) override { QCoreApplication::processEvents(); }
};

// Counts a signal's emissions and keeps the last bool argument.
struct BoolSignal
{
    int count = 0;
    bool last = false;
};

// Wraps a serialized message as a scripted answer with a single part. The bytes travel as hex
// because a JSON string cannot hold arbitrary binary data.
QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    const QByteArray bytes = VT::serializeMessage(message);
    return QJsonObject{{QStringLiteral("parts"),
                        QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("message")},
                                               {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}}}}};
}

// Stands for a request that reached the server but got no answer; the tests use it to make a
// log-on, a tickle or an identity call fail.
QJsonObject closeWithoutReply()
{
    return QJsonObject{{QStringLiteral("close_without_reply"), true}};
}

// The reply to "FSsi": the payload's length in its fourth word, and the
// match payload after it.
QJsonObject identityAnswer(const QByteArray &payload = {}, const QString &code = QStringLiteral("FSsi"))
{
    // The length word is taken from the payload, so the two agree here. Passing another code gives
    // a well-formed reply that belongs to a different request.
    return vttest::BinaryProtocolStandin::serverReplyAnswer(code, QJsonArray{0, int(payload.size())}, payload);
}

// Members stand in wire order, with the date last. VT::SmartFilterMatch takes the date second, so
// the expected lists below look swapped: {7, ucgId, date} here becomes {7, date, ucgId} there.
struct Match
{
    quint32 id;
    quint64 ucgId;
    quint32 date;
};

// The payload in the 16- or the 12-byte record form, written by hand.
QByteArray matchPayload(const QList<Match> &matches, bool longForm, quint32 count)
{
    // QDataStream writes big-endian by default. The count is a parameter of its own so that a test
    // can announce more records than follow; two long records take 4 + 2 * 16 = 36 bytes, two
    // short ones 4 + 2 * 12 = 28.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << count;
    for (const Match &m : matches) {
        out << m.id;
        // The short form keeps the low 32 bits of the ucgId only: 0xfedcba9876 goes out as
        // 0xdcba9876.
        if (longForm)
            out << m.ucgId;
        else
            out << quint32(m.ucgId);
        out << m.date;
    }
    return bytes;
}

QByteArray matchPayload(const QList<Match> &matches, bool longForm)
{
    return matchPayload(matches, longForm, quint32(matches.size()));
}

// An allowed user with model version 0, the number an emptied catalog has, so that the log-on
// itself offers no newer model.
gpb_client::LoginResponse loginReply(quint64 userId)
{
    gpb_client::LoginResponse reply;
    reply.set_last_user_id(userId);
    reply.set_user_allowed(true);
    reply.set_last_model_version(0);
    return reply;
}

// The default arguments describe a client in good standing; each flag alone makes the check stop
// after the tickle.
gpb_client::TickleResponse tickleReply(bool locked = false, bool archived = false)
{
    gpb_client::TickleResponse reply;
    reply.set_user_locked(locked);
    reply.set_user_archived(archived);
    reply.set_last_model_version(0);
    return reply;
}

// A catalog in a temporary data root and settings folder whose server
// connection reaches a stand-in management server over real TLS.
class ModelCheckTest : public ::testing::Test
{
protected:
    // The order matters: the settings path and the client's certificate and key must be in place
    // before a catalog exists, and the server must be listening before the preferences can name
    // its port. The catalog comes last because it reads all of this.
    void SetUp() override
    {
        ASSERT_TRUE(m_world.make());
        ASSERT_TRUE(m_settingsDir.isValid());
        // Redirects the system-wide settings into the temporary folder. It affects only QSettings
        // objects created afterwards, so it has to run before the first catalog.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_settingsDir.path());
        ASSERT_TRUE(QFile::copy(m_world.pki().certPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.crt")));
        ASSERT_TRUE(QFile::copy(m_world.pki().keyPath(QStringLiteral("client")),
                                m_world.dataRoot() + QStringLiteral("/client.key")));
        m_security.clientSecurityContext().configuration.setCaCertificates(
            {m_world.pki().certificate(QStringLiteral("ca"))});
        m_server = m_world.standin(QStringLiteral("server"));
        ASSERT_TRUE(m_server);
        pointPreferencesAt(m_server->port());
        makeCatalog();
    }

    // Also used in mid-test to read back from disk what the previous catalog left. The signal
    // counters belong to the fixture and are not cleared here; a test that needs them at zero
    // resets them itself.
    void makeCatalog()
    {
        // The old catalog must be gone before the new one is built, since both use the same files
        // and settings and the old one may still write on destruction. Assigning the new one
        // directly would construct it first.
        m_catalog.reset();
        m_catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite, &m_security);
        // The catalog is both sender and context object, so these connections end with it and a
        // replaced catalog cannot count twice.
        QObject::connect(m_catalog.get(), &VT::Catalog::wasReset, m_catalog.get(), [this] { ++m_resets; });
        QObject::connect(m_catalog.get(), &VT::Catalog::connected, m_catalog.get(), [this](bool on) {
            ++m_connectedSignal.count;
            m_connectedSignal.last = on;
        });
        QObject::connect(m_catalog.get(), &VT::Catalog::updatesFound, m_catalog.get(), [this](bool found) {
            ++m_updatesSignal.count;
            m_updatesSignal.last = found;
        });
    }

    // Writes a preferences file for the given TLS port and loads it. A server on port 40002 is
    // entered as primary port 40000.
    void pointPreferencesAt(quint16 tlsPort)
    {
        VT::PrefManager *prefs = VT::PrefManager::instance();
        prefs->setStoreLocationsForTest(m_prefsDir.filePath(QStringLiteral("legacy.conf")),
                                        m_prefsDir.filePath(QStringLiteral("app.ini")));
        const QString path = m_prefsDir.filePath(QStringLiteral("vtcld.plist"));
        // Adds one more "x" to the trailing comment at each call, across all tests of the process,
        // so that no two files have the same content even when the port is the same.
        static int generation = 0;
        // The connection reaches the server at the primary port + 2.
        ASSERT_TRUE(vttest::writeFile(path, QStringLiteral("[General]\nvtUser=desk-1\nserver=127.0.0.1\n"
                                                           "primaryPort=%1\ntickleInterval=120\ndebugLevel=101\n# %2\n")
                                                .arg(tlsPort - 2)
                                                .arg(QString(++generation, QLatin1Char('x')))
                                                .toUtf8()));
        ASSERT_TRUE(prefs->load(path, true));
        prefs->syncComputerName = 0;
    }

    // Takes a map from request code to a list of answers; successive requests with the same code
    // get successive answers from the list.
    void script(const QJsonObject &replies) { m_server->setScript(QJsonObject{{QStringLiteral("replies"), replies}}); }

    // Counts over all the requests the server has recorded, so tests that check repeatedly compare
    // with a count taken just before the check.
    int requestCount(const QString &code) const
    {
        int n = 0;
        for (const vttest::BinaryRequestRecord &r : m_server->requests())
            n += r.code == code ? 1 : 0;
        return n;
    }

    // Gives the catalog content the file keeps.
    void fill()
    {
        // A model number and one revision make the catalog non-empty, which is what lets a later
        // reset announce itself. The file of an empty catalog has 88 bytes, so a larger one proves
        // that the content reached the disk.
        m_catalog->setModelNumberForTest(12);
        m_catalog->addRevisionForTest(
            VT::FilesetContainerPtr::create(m_catalog.get(), 501, 1, 50, QStringLiteral("A"), QStringLiteral("A1"), 4, 0),
            0);
        ASSERT_TRUE(m_catalog->rewriteCatalog());
        ASSERT_GT(QFileInfo(m_world.dataRoot() + QStringLiteral("/theCatalog")).size(), 88);
    }

    KioskServerController *kiosk() const { return m_catalog->kioskServer()->controller(); }
    VT::ServerConnection *connection() const { return m_catalog->serverConnection(); }

    vttest::LogCapture m_log;
    // Members are constructed in this order and destroyed in reverse. The clock and the sleeper
    // therefore exist before the overrides that install them, and both overrides outlast the
    // catalog.
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(kStart)};
    VT::Clock::Override m_clockInstalled{m_clock};
    NoSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    // Must stay above m_security, which takes the data root from it while being constructed.
    transfertest::TlsWorld m_world;
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_prefsDir;
    ClientSecurity m_security{m_world.dataRoot()};
    std::unique_ptr<vttest::BinaryProtocolStandin> m_server;
    // Declared after the server, the security context and the temporary folders, so it is
    // destroyed before them and can still write its files and settings on the way out.
    std::unique_ptr<VT::Catalog> m_catalog;
    int m_resets = 0;
    BoolSignal m_connectedSignal;
    BoolSignal m_updatesSignal;
};

// The table shows a window of two seconds: at a multiple of the step and one second later a check
// is due, two seconds later it is not. Before any contact the step is ten seconds for the first 30
// s and the interval after that. While connected there is no window; any time beyond the interval
// is due.
TEST_F(ModelCheckTest, TheScheduleFollowsTheClockWithItsDetailTexts)
{
    VT::PrefManager *prefs = VT::PrefManager::instance();
    VT::StatusServer *status = VT::StatusServer::instance();
    const QString checking = QStringLiteral("Checking for new model version");
    const auto inSeconds = [](int n) { return QStringLiteral("Check for new model in %1 seconds").arg(n); };
    enum class Contact {
        None,
        Connected,
        Disconnected
    };
    // At 29 s without contact the text counts one second down to 30 s, but at 30 s the ten-second
    // steps have ended and it shows the 90 s left until 120 s. Connected with an interval of 60,
    // exactly 60 s is not yet due and the text starts again at 60; at 61 s the check is due.
    struct Case
    {
        Contact contact;
        int interval;
        qint64 elapsed; // since construction, or since the last contact
        bool due;
        int remaining; // when not due
    } const cases[] = {
        // Before any contact: 0, 10 and 20 s after start, then every interval.
        {Contact::None, 120, 0, true, 0},
        {Contact::None, 120, 1, true, 0},
        {Contact::None, 120, 2, false, 8},
        {Contact::None, 120, 10, true, 0},
        {Contact::None, 120, 11, true, 0},
        {Contact::None, 120, 12, false, 8},
        {Contact::None, 120, 20, true, 0},
        {Contact::None, 120, 25, false, 5},
        {Contact::None, 120, 29, false, 1},
        {Contact::None, 120, 30, false, 90},
        {Contact::None, 120, 40, false, 80},
        {Contact::None, 120, 119, false, 1},
        {Contact::None, 120, 120, true, 0},
        {Contact::None, 120, 121, true, 0},
        {Contact::None, 120, 122, false, 118},
        {Contact::None, 120, 240, true, 0},
        {Contact::None, 5, 6, true, 0}, // the interval also counts in the first 30 s
        {Contact::None, 5, 7, false, 3},
        // Connected: after more than one interval.
        {Contact::Connected, 60, 50, false, 10},
        {Contact::Connected, 60, 60, false, 60},
        {Contact::Connected, 60, 61, true, 0},
        {Contact::Connected, 60, 500, true, 0},
        // Disconnected after a contact: at multiples of the interval.
        {Contact::Disconnected, 60, 50, false, 10},
        {Contact::Disconnected, 60, 60, true, 0},
        {Contact::Disconnected, 60, 61, true, 0},
        {Contact::Disconnected, 60, 62, false, 58},
        {Contact::Disconnected, 60, 180, true, 0},
        {Contact::Disconnected, 60, 181, true, 0},
    };
    for (const Case &c : cases) {
        const std::string label = std::to_string(int(c.contact)) + "/" + std::to_string(c.interval) + "/"
                                  + std::to_string(c.elapsed);
        // Interval, construction time, contact time, connection state and clock are all set again
        // for each case, because the answer depends on them and would otherwise carry over from
        // the case before.
        prefs->tickleInterval = c.interval;
        m_catalog->setConstructionTimeForTest(quint32(kStart));
        m_catalog->setLastContactTimeForTest(c.contact == Contact::None ? 0 : kStart);
        m_catalog->setConnected(c.contact == Contact::Connected);
        m_clock.set(QDateTime::fromSecsSinceEpoch(kStart + c.elapsed));
        EXPECT_EQ(m_catalog->isModelCheckDue(), c.due) << label;
        // The text must be read after isModelCheckDue(), which publishes the remaining seconds
        // while it decides.
        EXPECT_EQ(status->detailText(), c.due ? checking : inSeconds(c.remaining)) << label;
    }

    // A construction time of 3 s or less: always due.
    m_catalog->setLastContactTimeForTest(0);
    // By the ordinary rule this would not be due: 1800000022 s after construction is 22 s past a
    // multiple of 60, the interval left by the last case.
    m_catalog->setConstructionTimeForTest(3);
    m_clock.set(QDateTime::fromSecsSinceEpoch(kStart + 25));
    EXPECT_TRUE(m_catalog->isModelCheckDue());
    // Deciding whether a check is due is purely local and opens no connection.
    EXPECT_EQ(m_server->eventCount(QStringLiteral("connection")), 0);
}

TEST_F(ModelCheckTest, ACheckThatIsNotDueSendsNothingUnlessForced)
{
    script({{QStringLiteral("F2BL"), QJsonArray{closeWithoutReply()}}});
    // Five seconds after construction lies between the due times at 0 and 10 s, so the unforced
    // check must hold back. The forced one skips the schedule and goes as far as the log-on.
    m_clock.set(QDateTime::fromSecsSinceEpoch(m_catalog->constructionTime() + 5));
    m_catalog->checkForNewModel(false);
    EXPECT_TRUE(m_server->requests().isEmpty());
    m_catalog->checkForNewModel(true);
    EXPECT_EQ(requestCount(QStringLiteral("F2BL")), 1) << qPrintable(m_log.text());
    EXPECT_FALSE(m_catalog->isConnected());
    // The server took the request but never answered, and only an answer counts as a contact.
    EXPECT_EQ(m_catalog->lastContactTime(), 0);
}

TEST_F(ModelCheckTest, ALogOnWithUserIdZeroResetsTheCatalogAndSendsNoTickle)
{
    // Content and a user ID of 40 come first, so that the answer with ID 0 has something to wipe
    // and something to differ from.
    fill();
    m_catalog->setUserIdForTest(40);
    script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(loginReply(0))}}});
    m_catalog->checkForNewModel(true);
    EXPECT_TRUE(m_log.contains(QStringLiteral("Connected to server but got null user ID")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("Reset Catalog, new user or differentID 0")));
    EXPECT_EQ(m_resets, 1);
    EXPECT_FALSE(m_catalog->isConnected());
    // The catalog was not connected before and is not now; the signal reports changes only, so it
    // stays silent.
    EXPECT_EQ(m_connectedSignal.count, 0);
    EXPECT_EQ(m_catalog->userId(), 0u);
    EXPECT_EQ(m_catalog->modelNumber(), 0u);
    EXPECT_TRUE(m_catalog->inventory().isEmpty());
    // Back to the size of an empty catalog: the reset is written to disk at once, not just done in
    // memory.
    EXPECT_EQ(QFileInfo(m_world.dataRoot() + QStringLiteral("/theCatalog")).size(), 88);
    EXPECT_FALSE(QFile::exists(m_world.dataRoot() + QStringLiteral("/theCatalog.journal")));
    EXPECT_EQ(requestCount(QStringLiteral("VTtk")), 0);

    // Read again, the file holds the empty catalog.
    makeCatalog();
    EXPECT_EQ(m_catalog->modelNumber(), 0u);
    EXPECT_TRUE(m_catalog->inventory().isEmpty());
}

// One check does it all in sequence: log on, reset because the ID differs, connect, tickle, send
// the identities. The empty catalog goes the same way, but its reset is not announced.
TEST_F(ModelCheckTest, ANewUserIdResetsConnectsAndTicklesInTheSameCheck)
{
    struct Case
    {
        bool content;
        int resets;
        quint64 userId; // another one each time: the file keeps the last
    } const cases[] = {{false, 0, 77}, {true, 1, 78}};
    for (const Case &c : cases) {
        makeCatalog();
        // Cleared after makeCatalog() and before fill(), so that only signals from the check
        // itself are counted.
        m_resets = 0;
        m_connectedSignal = {};
        if (c.content)
            fill();
        m_server->setScript({});
        script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(loginReply(c.userId))}},
                {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickleReply())}},
                {QStringLiteral("FSsi"), QJsonArray{identityAnswer()}}});
        const int tickles = requestCount(QStringLiteral("VTtk"));
        const int identities = requestCount(QStringLiteral("FSsi"));
        m_catalog->checkForNewModel(true);
        EXPECT_EQ(m_resets, c.resets) << c.content;
        EXPECT_TRUE(m_catalog->isConnected()) << qPrintable(m_log.text());
        EXPECT_EQ(m_catalog->userId(), c.userId);
        EXPECT_EQ(m_connectedSignal.count, 1);
        EXPECT_TRUE(m_connectedSignal.last);
        // The kiosk and the status service must learn of the connection from the catalog; nothing
        // in this test tells them directly.
        EXPECT_TRUE(kiosk()->state().connected());
        EXPECT_TRUE(VT::StatusServer::instance()->connectedToServer());
        EXPECT_EQ(requestCount(QStringLiteral("VTtk")), tickles + 1);
        EXPECT_EQ(requestCount(QStringLiteral("FSsi")), identities + 1);
        // The fixed clock does not advance by itself, so the contact time can be compared for
        // equality.
        EXPECT_EQ(m_catalog->lastContactTime(), m_clock.nowUtc().toSecsSinceEpoch());
        EXPECT_TRUE(m_log.contains(QStringLiteral("Forcing connected status")));
        // Holds in the case with content too: the revision from fill() is gone from the file, not
        // just from memory.
        EXPECT_EQ(QFileInfo(m_world.dataRoot() + QStringLiteral("/theCatalog")).size(), 88);
    }

    // The same user ID again: no reset.
    m_resets = 0;
    // Without this the catalog would still be connected and the check would go straight to the
    // tickle, never comparing user IDs. The last script still stands, so the server answers with
    // 78 again.
    m_catalog->setDisconnected();
    m_catalog->checkForNewModel(true);
    EXPECT_EQ(m_resets, 0);
    EXPECT_TRUE(m_catalog->isConnected());
}

// Follows a connected catalog through each way a check can end. A missing tickle answer, an
// archived client and a failed identity call all drop the connection; a locked client stays
// connected but gets no further than the tickle.
TEST_F(ModelCheckTest, EachTickleOutcomeLeavesTheCatalogAsItShould)
{
    // Brings the catalog back to a connected state before each case, since several cases leave it
    // disconnected. Disconnecting first forces a real log-on even when the previous case ended
    // connected.
    const auto logOn = [&] {
        m_catalog->setDisconnected();
        script({{QStringLiteral("F2BL"), QJsonArray{messageAnswer(loginReply(77))}},
                {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickleReply())}},
                {QStringLiteral("FSsi"), QJsonArray{identityAnswer()}}});
        m_catalog->checkForNewModel(true);
        ASSERT_TRUE(m_catalog->isConnected()) << qPrintable(m_log.text());
    };
    struct Case
    {
        const char *name;
        QJsonObject tickle;   // the answer to "VTtk"
        QJsonObject identity; // the answer to "FSsi"
        bool connected;
        // How many identity requests the check sends: 0 where it stops at the tickle, 1 where it
        // gets past it, whether or not that call then succeeds.
        int identityRequests;
        // The log line the outcome must add, or null where none is checked.
        const char *line;
    } const cases[] = {
        {"failure", closeWithoutReply(), identityAnswer(), false, 0,
         "Error sending Tickle to Server, reset connection"},
        {"archived", messageAnswer(tickleReply(false, true)), identityAnswer(), false, 0,
         "Client archived, doing nothing"},
        {"not allowed", messageAnswer(tickleReply(true)), identityAnswer(), true, 0,
         "Client not allowed, doing nothing"},
        {"identity call failed", messageAnswer(tickleReply()), closeWithoutReply(), false, 1,
         "WARN: identity call failed, aborting from check for new model"},
        {"identity reply of another code", messageAnswer(tickleReply()), identityAnswer({}, QStringLiteral("VTtk")),
         false, 1, "WARN: identity call failed, aborting from check for new model"},
        {"sent", messageAnswer(tickleReply()), identityAnswer(), true, 1, nullptr},
    };
    for (const Case &c : cases) {
        logOn();
        const qint64 contact = m_catalog->lastContactTime();
        // Moves the clock away from the log-on, so that a contact time renewed by the tickle
        // differs from the old one by 500 s.
        m_clock.set(m_clock.nowUtc().addSecs(500));
        script({{QStringLiteral("VTtk"), QJsonArray{c.tickle}}, {QStringLiteral("FSsi"), QJsonArray{c.identity}}});
        const int identities = requestCount(QStringLiteral("FSsi"));
        const int logons = requestCount(QStringLiteral("F2BL"));
        m_updatesSignal = {};
        // The log builds up over the cases and two of them expect the same line, so the test looks
        // for one more occurrence rather than for mere presence.
        const int lines = c.line ? m_log.count(QLatin1String(c.line)) : 0;
        m_catalog->checkForNewModel(true);
        EXPECT_EQ(m_catalog->isConnected(), c.connected) << c.name;
        EXPECT_EQ(kiosk()->state().connected(), c.connected) << c.name;
        EXPECT_EQ(requestCount(QStringLiteral("FSsi")) - identities, c.identityRequests) << c.name;
        EXPECT_EQ(requestCount(QStringLiteral("F2BL")), logons) << c.name; // connected: no log-on
        if (c.line)
            EXPECT_EQ(m_log.count(QLatin1String(c.line)), lines + 1) << c.name;
        const bool answered = std::string(c.name) != "failure";
        // The answered tickle alone renews the contact time. An archived client or a failed
        // identity call ends disconnected, yet with the new time.
        EXPECT_EQ(m_catalog->lastContactTime(), answered ? m_clock.nowUtc().toSecsSinceEpoch() : contact) << c.name;
        // A refused client, and the manifest step that finds nothing new.
        const bool nothingFound = std::string(c.name) == "not allowed" || std::string(c.name) == "sent";
        // These two outcomes announce updatesFound(false); the others break off without any
        // announcement.
        EXPECT_EQ(m_updatesSignal.count, nothingFound ? 1 : 0) << c.name;
        if (nothingFound)
            EXPECT_FALSE(m_updatesSignal.last);
    }

    // Busy, and connected without a user ID: nothing is sent, nothing changes.
    logOn();
    // Taken after the log-on, which sent a tickle of its own, and compared only at the end, so it
    // covers both the busy and the missing-ID check.
    const int tickles = requestCount(QStringLiteral("VTtk"));
    connection()->setBusyForTest(true);
    m_catalog->checkForNewModel(true);
    connection()->setBusyForTest(false);
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "Could not send Tickle to Server, already busy sending a request ; will try again later.")));
    // The connection holds a user ID separate from the catalog's. Clearing it there stops the
    // tickle although the catalog still counts as connected.
    connection()->setUserIdForTest(0);
    m_catalog->checkForNewModel(true);
    EXPECT_TRUE(m_log.contains(QStringLiteral("No User Id yet, tickle could not be sent")));
    EXPECT_TRUE(m_catalog->isConnected());
    EXPECT_EQ(requestCount(QStringLiteral("VTtk")), tickles);
}

TEST_F(ModelCheckTest, TheIdentitiesOfNonLocalUsersAreSentAndTheMatchesKept)
{
    // The session's owner has no entry in the (empty) local account file.
    vttest::SystemRootFolder root;
    ASSERT_TRUE(root.put(QStringLiteral("/etc/passwd"), "someone:x:4000:4000::/home/someone:/bin/sh\n"));
    vttest::FakeLoginManager logins;
    // Two sessions for the user running the test, one graphical and one on a terminal, so that the
    // single client expected below shows the filter at work.
    logins.setSessionTypes(::getuid(), {"x11", "tty"});
    // Two user IDs are needed, and each is checked at its own level with its own log line: first
    // the catalog's, then the connection's. Both refusals come before any connection is opened.
    m_catalog->setUserIdForTest(0);
    EXPECT_FALSE(m_catalog->sendLoggedInUsersToServer());
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "[sendLoggedInUsersToServer] No user-id yet, so identities for this client will not be sent to the server")));

    m_catalog->setUserIdForTest(0x100000009ull);
    EXPECT_FALSE(m_catalog->sendLoggedInUsersToServer()); // the connection has none either
    EXPECT_TRUE(m_log.contains(QStringLiteral(
        "[fetchAndSendIdentities] No user-id yet, so identities for this client will not be sent to the server")));
    EXPECT_EQ(m_server->eventCount(QStringLiteral("connection")), 0);

    // The ID needs more than 32 bits on purpose, so that the request's word and the full value in
    // the payload can be told apart.
    connection()->setUserIdForTest(0x100000009ull);
    const QList<Match> matches{{7, 0x123456789aull, 1700000000}, {8, 44, 1700000100}};
    // One answer for each of the three successful calls below: the matches, the same matches
    // again, then a reply without payload.
    script({{QStringLiteral("FSsi"),
             QJsonArray{identityAnswer(matchPayload(matches, true)), identityAnswer(matchPayload(matches, true)),
                        identityAnswer()}}});
    ASSERT_TRUE(m_catalog->sendLoggedInUsersToServer()) << qPrintable(m_log.text());
    QList<vttest::BinaryRequestRecord> sent = m_server->requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].code, QStringLiteral("FSsi"));
    // 0x100000009 cut to 32 bits is 9; the whole ID travels in the identity message's ucgid.
    EXPECT_EQ(sent[0].fields.value(QStringLiteral("param4")).toInt(), 9); // the low word of the user ID
    EXPECT_EQ(sent[0].fields.value(QStringLiteral("param3")).toInt(), sent[0].payload.size());
    gpb_server::ClientIdentitySet identities;
    ASSERT_TRUE(identities.ParseFromString(sent[0].payload.toStdString()));
    EXPECT_EQ(identities.ucgid(), 0x100000009ull);
    ASSERT_EQ(identities.client_size(), 1); // the graphical session only
    EXPECT_EQ(identities.client(0).clientname(), "desk-1");
    // The name depends on the account that runs the test, so only its presence can be checked.
    EXPECT_FALSE(identities.client(0).shortname().empty());

    const QList<VT::SmartFilterMatch> expected{{7, 1700000000, 0x123456789all}, {8, 1700000100, 44}};
    EXPECT_EQ(connection()->smartFilterMatches(), expected);
    EXPECT_TRUE(connection()->smartFilterMatchesChanged());
    EXPECT_TRUE(m_log.contains(QStringLiteral("returned 2 filter matches")));
    // Matches are numbered from 0 in the log, so match 1 is the second one, with ID 8.
    EXPECT_TRUE(m_log.contains(QStringLiteral("match 1, smart_filter_id: 8, ucgID: 44 (date: ")));

    // The same matches in the same order: no change.
    connection()->setSmartFilterMatchesChanged(false);
    // The changed flag had to be cleared by hand first; only then does a flag still false prove
    // that equal matches do not raise it.
    ASSERT_TRUE(m_catalog->sendLoggedInUsersToServer());
    EXPECT_FALSE(connection()->smartFilterMatchesChanged());

    // A reply without a payload leaves the matches alone.
    ASSERT_TRUE(m_catalog->sendLoggedInUsersToServer());
    EXPECT_TRUE(m_log.contains(QStringLiteral("No identity matching information returned")));
    // No payload means no news, not an empty list: the matches from the earlier reply stay and the
    // call still succeeds.
    EXPECT_EQ(connection()->smartFilterMatches(), expected);
}

// Starts from one good match, so that a reply that fails halfway would show itself by replacing or
// clearing it.
TEST_F(ModelCheckTest, HostileIdentityRepliesFailAndKeepTheMatches)
{
    connection()->setUserIdForTest(9);
    m_catalog->setUserIdForTest(9);
    const QList<Match> kept{{3, 4, 5}};
    script({{QStringLiteral("FSsi"), QJsonArray{identityAnswer(matchPayload(kept, true))}}});
    ASSERT_TRUE(m_catalog->sendLoggedInUsersToServer());
    connection()->setSmartFilterMatchesChanged(false);
    const QList<VT::SmartFilterMatch> before = connection()->smartFilterMatches();

    // One byte short of the four-byte count.
    const QByteArray three = QByteArray::fromHex("000001");
    // Announces 4294967295 records with no bytes behind the count; the number must be checked
    // against the payload's size before it is used.
    const QByteArray hugeCount = QByteArray::fromHex("ffffffff");
    // The count of 2 needs at least 4 + 2 * 12 = 28 bytes.
    const QByteArray tooFew = matchPayload({{1, 2, 3}}, false, 2); // 16 bytes for 2 records
    for (const QByteArray &payload : {three, hugeCount, tooFew}) {
        script({{QStringLiteral("FSsi"), QJsonArray{identityAnswer(payload)}}});
        EXPECT_FALSE(m_catalog->sendLoggedInUsersToServer()) << payload.toHex().constData();
        EXPECT_EQ(connection()->smartFilterMatches(), before);
        EXPECT_FALSE(connection()->smartFilterMatchesChanged());
    }

    // A readable payload under another request's code is no answer.
    script({{QStringLiteral("FSsi"),
             QJsonArray{identityAnswer(matchPayload({{7, 8, 9}}, true), QStringLiteral("VTtk"))}}});
    // The payload would decode on its own, so the failure can come only from the reply's code.
    EXPECT_FALSE(m_catalog->sendLoggedInUsersToServer());
    EXPECT_EQ(connection()->smartFilterMatches(), before);
    EXPECT_FALSE(connection()->smartFilterMatchesChanged());

    // A payload length word beyond any reply is not read at all.
    const QJsonObject huge = vttest::BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("FSsi"), {0, -1});
    // The length word of -1 comes without any payload. This fails earlier than the cases above,
    // while fetching the bytes and not while decoding them, which the separate log line confirms.
    script({{QStringLiteral("FSsi"), QJsonArray{huge}}});
    EXPECT_FALSE(m_catalog->sendLoggedInUsersToServer());
    EXPECT_TRUE(m_log.contains(QStringLiteral("[fetchAndSendIdentities] Failed to read attached identities.")));
    EXPECT_EQ(connection()->smartFilterMatches(), before);
}

TEST(SmartFilterMatchesTest, BothRecordFormsDecode)
{
    // Each record tests one conversion: an ucgId wider than 32 bits, which the short form
    // truncates; one with all 32 bits set, which must not turn negative when widened; and an ID of
    // 0xffffffff, which reads as -1 in the signed result.
    const QList<Match> three{{1, 0xfedcba9876ull, 100}, {2, 0xffffffffull, 200}, {0xffffffffu, 3, 300}};
    // The long form is taken only when the size fits it exactly. Two records need 36 bytes in that
    // form; 40 bytes would hold them, yet are read as two 12-byte records with the rest ignored. A
    // count of 0 succeeds whatever follows it.
    struct Case
    {
        const char *name;
        QByteArray payload;
        QList<VT::SmartFilterMatch> expected;
    } const cases[] = {
        {"16-byte records",
         matchPayload(three, true),
         {{1, 100, 0xfedcba9876ll}, {2, 200, 0xffffffffll}, {-1, 300, 3}}},
        {"12-byte records, ucgID widened without sign",
         matchPayload(three, false),
         {{1, 100, 0xdcba9876ll}, {2, 200, 0xffffffffll}, {-1, 300, 3}}},
        {"no records", matchPayload({}, true), {}},
        {"no records, bytes after the count", matchPayload({}, true) + QByteArray(16, 'x'), {}},
        // 40 bytes for two records: neither 16 each, so 12-byte records.
        {"spare bytes choose the 12-byte form", matchPayload(three.mid(0, 2), false) + QByteArray(12, '\0'),
         {{1, 100, 0xdcba9876ll}, {2, 200, 0xffffffffll}}},
    };
    for (const Case &c : cases) {
        // Filled beforehand to show that success replaces the list, even with an empty one,
        // instead of appending to it.
        QList<VT::SmartFilterMatch> matches{{9, 9, 9}};
        EXPECT_TRUE(VT::ServerConnection::readSmartFilterMatches(c.payload, matches)) << c.name;
        EXPECT_EQ(matches, c.expected) << c.name;
    }
    // No bytes, a cut count, one record announced with nothing behind it, and one with 10 bytes
    // where the short form needs 12.
    for (const QByteArray &bad : {QByteArray(), QByteArray::fromHex("000000"), QByteArray::fromHex("00000001"),
                                  QByteArray::fromHex("0000000100000001000000020000")}) {
        QList<VT::SmartFilterMatch> matches{{9, 9, 9}};
        EXPECT_FALSE(VT::ServerConnection::readSmartFilterMatches(bad, matches)) << bad.toHex().constData();
        // On failure the caller's list keeps its old entry.
        EXPECT_EQ(matches.size(), 1);
    }
}

TEST_F(ModelCheckTest, TheKioskSeesWholePercentsAndEveryConnectionChange)
{
    int updates = 0;
    QObject::connect(kiosk(), &KioskServerController::stateChanged, m_catalog.get(),
                     [&](const KioskStatePtr &) { ++updates; });
    struct Step
    {
        double fraction;
        bool update;
    } const steps[] = {{0.001, false}, {0.004, false}, {0.005, true}, {0.012, false},
                       {0.0149, false}, {0.016, true},  {0.5, true},   {0.504, false},
                       {1.0, true},     {0.995, false}, {0.0, true}};
    for (const Step &s : steps) {
        const int before = updates;
        // A step without an update leaves the stored fraction alone too, so after 0.012 the state
        // still shows 0.005. Later steps are thus compared with what the kiosk last saw.
        const double shownBefore = kiosk()->state().progress();
        m_catalog->setKioskProgress(s.fraction);
        EXPECT_EQ(updates - before, s.update ? 1 : 0) << s.fraction;
        EXPECT_EQ(kiosk()->state().progress(), s.update ? s.fraction : shownBefore) << s.fraction;
    }

    m_catalog->setKioskStatusText(QStringLiteral("Installing A"));
    EXPECT_EQ(kiosk()->state().status_text(), "Installing A");

    // Five calls with three real changes, the first, third and fifth; the repeated values reach
    // neither the kiosk nor the signal.
    for (const bool on : {true, true, false, false, true}) {
        const int before = updates;
        // Worked out before the call, as setConnected() overwrites the state it is compared with.
        const bool changes = on != m_catalog->isConnected();
        m_catalog->setConnected(on);
        EXPECT_EQ(kiosk()->state().connected(), on);
        EXPECT_EQ(updates - before, changes ? 1 : 0);
        EXPECT_EQ(m_connectedSignal.last, on);
    }
    EXPECT_EQ(m_connectedSignal.count, 3);
    EXPECT_EQ(kiosk()->state().status_text(), "Installing A"); // the rest of the state stays
}

TEST_F(ModelCheckTest, ResettingAnEmptyCatalogDoesNotAnnounceIt)
{
    m_catalog->reset();
    EXPECT_EQ(m_resets, 0);
    EXPECT_EQ(QFileInfo(m_world.dataRoot() + QStringLiteral("/theCatalog")).size(), 88);
    // A reserved model value other than 0 is enough for the catalog to count as non-empty, even
    // without revisions.
    m_catalog->setReservedModelValue(5);
    m_catalog->reset();
    EXPECT_EQ(m_resets, 1);
    EXPECT_EQ(m_catalog->reservedModelValue(), 0u);
    // So is being connected: this reset is announced although the one before it cleared everything
    // else, and it also ends the connection.
    m_catalog->setConnected(true);
    m_catalog->reset();
    EXPECT_EQ(m_resets, 2);
    EXPECT_FALSE(m_catalog->isConnected());
}

TEST_F(ModelCheckTest, ReinstallCountersLiveInTheSettingsStore)
{
    // The catalog reads the counters when it is constructed and writes changed ones when it is
    // destroyed, so none may be alive while the test stores its own value.
    m_catalog.reset();
    {
        // Lives in its own block because QSettings writes pending changes on destruction at the
        // latest, and the next catalog must find them.
        QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                           QStringLiteral("Client"));
        settings.setValue(QStringLiteral("FilesetReinstallCounters"),
                          QVariantMap{{QStringLiteral("12"), 3}, {QStringLiteral("x"), 4}});
    }
    makeCatalog();
    // The key "x" is not a number and is read as 0, so its counter of 4 appears under ID 0.
    const QMap<quint32, qint32> read{{0, 4}, {12, 3}};
    EXPECT_EQ(m_catalog->reinstallCounters(), read);
    // Destroys the catalog that read the counters without changing them. The key "x" is still
    // stored afterwards, so reading alone does not rewrite the value in its converted form.
    makeCatalog(); // unchanged: the stored value stays as it was
    EXPECT_TRUE(QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                          QStringLiteral("Client"))
                    .value(QStringLiteral("FilesetReinstallCounters"))
                    .toMap()
                    .contains(QStringLiteral("x")));
    // The accessor gives access to the catalog's own map, so the insertion counts as a change. The
    // ID is above the signed 32-bit maximum of 2147483647 and must be stored as a positive number.
    m_catalog->reinstallCounters().insert(4000000000u, 1);
    m_catalog.reset();
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                       QStringLiteral("Client"));
    // Once changed, the map is written as a whole: "x" is gone and its counter is now stored under
    // "0".
    const QVariantMap written{{QStringLiteral("0"), 4}, {QStringLiteral("12"), 3}, {QStringLiteral("4000000000"), 1}};
    EXPECT_EQ(settings.value(QStringLiteral("FilesetReinstallCounters")).toMap(), written);
}

} // namespace
