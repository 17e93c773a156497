// Object keys and their text forms; object restrictions taken and released
// on the stand-in MDM service over real TLS, from several threads; the
// records of all sessions from the server's list and from a real
// nats-server.
#include "network/DjangoService.h"
#include "network/RestrictionManager.h"
#include "network/tests/ServerBusFixture.h"
#include "testing/LogCapture.h"
#include "testing/TrustedStandinServer.h"

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>

#include <atomic>
#include <thread>

namespace {

// Upper bound for a wait whose condition normally comes true much sooner; reaching it means
// failure.
constexpr int kWaitMs = 20000;
// Time given to one published record to arrive before the next is sent.
constexpr int kRepublishMs = 100;
const QByteArray kOperations = "/restrictions/operations/";

// Builds a restriction record as JSON. A null userId leaves the owner out, and hash is then
// ignored; an empty watcher list is left out too. So a call with a null userId and one watcher
// gives a record that is watched but not owned.
QJsonObject record(const QString &resource, const QJsonValue &userId, const QString &hash = QStringLiteral("h1"),
                   const QJsonArray &watchers = {})
{
    QJsonObject object{{QStringLiteral("resource"), resource}, {QStringLiteral("action"), QStringLiteral("edit")}};
    if (!userId.isNull())
        object.insert(QStringLiteral("owner"),
                      QJsonObject{{QStringLiteral("user_id"), userId}, {QStringLiteral("session_key_hash"), hash}});
    if (!watchers.isEmpty())
        object.insert(QStringLiteral("watchers"), watchers);
    return object;
}

QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(ObjectKeys, TextFormsNamesAndWire)
{
    // text is what toString() gives and what fromString() must turn back into key; streamed is
    // what the QTextStream operator writes. The two differ for type 5, where the stream puts
    // "virtual:" in front of the name.
    struct Case
    {
        ObjectKey key;
        QString text;
        QString streamed;
        bool modelObject;
    };
    // The report row uses the largest unsigned 64-bit id, which would be lost on the way through a
    // signed or 32-bit number. The ids of type 5 count down from 4294967295, the largest unsigned
    // 32-bit value. "<unknown>" is a row of its own and parses back to 4294967294.
    const std::vector<Case> cases{
        {{1, 9}, "device:9", "device:9", true},
        {{2, 1}, "association:1", "association:1", true},
        {{4, 2}, "admin_uniqueid:2", "admin_uniqueid:2", false},
        {{7, 42}, "fileset:42", "fileset:42", true},
        {{8, 1}, "file:1", "file:1", true},
        {{9, 1}, "folder:1", "folder:1", true},
        {{10, 3}, "fileset_group:3", "fileset_group:3", true},
        {{11, 1}, "fileset_revision:1", "fileset_revision:1", true},
        {{12, 1}, "deployment:1", "deployment:1", true},
        {{13, 1}, "dep_profile:1", "dep_profile:1", false},
        {{14, 18446744073709551615u}, "report:18446744073709551615", "report:18446744073709551615", false},
        {{15, 1}, "workflow:1", "workflow:1", false},
        {{5, 4294967295u}, "devices_view", "virtual:devices_view", true},
        {{5, 4294967294u}, "<unknown>", "virtual:<unknown>", false},
        {{5, 4294967293u}, "filesets_view", "virtual:filesets_view", true},
        {{5, 4294967292u}, "vpp_codes_dialog", "virtual:vpp_codes_dialog", false},
        {{5, 4294967291u}, "preferences_dialog", "virtual:preferences_dialog", true},
        {{5, 4294967289u}, "custom_fields", "virtual:custom_fields", false},
        {{5, 4294967288u}, "model_revert", "virtual:model_revert", true},
        {{5, 4294967287u}, "fde_config_dialog", "virtual:fde_config_dialog", false},
        {{5, 4294967286u}, "fde_recovery_dialog", "virtual:fde_recovery_dialog", false},
        {{5, 4294967285u}, "manage_administrators_dialog", "virtual:manage_administrators_dialog", false},
        {{5, 4294967284u}, "scheduled_reports_dialog", "virtual:scheduled_reports_dialog", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.text));
        EXPECT_EQ(c.key.toString(), c.text);
        EXPECT_EQ(ObjectKey::fromString(c.text), c.key);
        QString streamed;
        {
            QTextStream stream(&streamed);
            stream << c.key;
        }
        EXPECT_EQ(streamed, c.streamed);
        EXPECT_EQ(c.key.isModelObject(), c.modelObject);
    }

    // Codes that have no row in the table above.
    for (quint32 code : {0u, 3u, 6u, 16u, 4294967295u})
        EXPECT_EQ(ObjectKey::typeName(code), QStringLiteral("?")) << code;
    // An id without a name gives the same text as 4294967294 does, so a virtual name does not
    // always identify its id. The next check shows that the type counts as well: 4294967295 is
    // devices_view under type 5 but has no name under type 7.
    EXPECT_EQ((ObjectKey{5, 4294967290u}).virtualName(), QStringLiteral("<unknown>"));
    EXPECT_EQ((ObjectKey{7, 4294967295u}).virtualName(), QStringLiteral("<unknown>"));
    // Parsing reports no error; the part it cannot read becomes 0. "printer:5" keeps the id and
    // loses the type, "fileset:x" keeps the type and loses the id, and a text that is neither a
    // known name nor a pair gives the default key.
    EXPECT_EQ(ObjectKey::fromString(QStringLiteral("printer")), ObjectKey());
    EXPECT_EQ(ObjectKey::fromString(QStringLiteral("printer:5")), (ObjectKey{0, 5}));
    EXPECT_EQ(ObjectKey::fromString(QStringLiteral("fileset:x")), (ObjectKey{7, 0}));
    EXPECT_EQ(ObjectKey::fromString(QString()), ObjectKey());
    // The type is compared before the id, so {1, 100} sorts below {2, 0}. The next id would be -1
    // as a signed number and sort below 1, so the comparison has to be unsigned.
    EXPECT_TRUE((ObjectKey{1, 100}) < (ObjectKey{2, 0}));
    EXPECT_TRUE((ObjectKey{2, 1}) < (ObjectKey{2, 18446744073709551615u}));

    gpb_server::ChangePacket packet;
    // A packet that carries no object id reads as the default key.
    EXPECT_EQ(ObjectKey::fromWire(packet), ObjectKey());
    const ObjectKey key{7, 42};
    // The four keys go into separate fields. fromWire() must still find 7:42 after the parent,
    // fileset and revision have been written.
    key.toWireObjectID(packet);
    (ObjectKey{9, 2}).toWireParentID(packet);
    (ObjectKey{7, 3}).toWireFilesetID(packet);
    (ObjectKey{11, 4}).toWireFilesetRevision(packet);
    EXPECT_EQ(ObjectKey::fromWire(packet), key);
    EXPECT_EQ(packet.parentid().objecttype(), 9u);
    EXPECT_EQ(packet.filesetid().objectid(), 3u);
    EXPECT_TRUE(packet.has_filesetrevision());
    EXPECT_EQ(packet.filesetrevision().objecttype(), 11u);
}

TEST(RestrictionRecords, OwnersAndWatchers)
{
    // An owner counts when its user_id is a non-zero number or a text holding one: 17 and "17" do,
    // while "abc", 0 and null do not.
    struct Case
    {
        QJsonValue userId;
        bool owner;
    };
    for (const Case &c : std::vector<Case>{{QJsonValue(17), true},
                                           {QJsonValue(QStringLiteral("17")), true},
                                           {QJsonValue(QStringLiteral("abc")), false},
                                           {QJsonValue(0), false},
                                           {QJsonValue(QJsonValue::Null), false}}) {
        // Wrapped in an array because a QJsonDocument takes an array or an object, not a bare
        // value.
        SCOPED_TRACE(qPrintable(QJsonDocument(QJsonArray{c.userId}).toJson(QJsonDocument::Compact)));
        QJsonObject object = record(QStringLiteral("fileset:1"), QJsonValue(1));
        // insert() replaces the owner that record() wrote. The owner object is thus present in all
        // cases, even with a null id, and hasOwner() has to look at the id inside it.
        object.insert(QStringLiteral("owner"), QJsonObject{{QStringLiteral("user_id"), c.userId}});
        EXPECT_EQ(RestrictionOperation::hasOwner(object), c.owner);
    }
    // A watcher alone does not make an owner. The resource here is a virtual name without an id,
    // and it still resolves to a full key.
    const QJsonObject watched =
        record(QStringLiteral("devices_view"), QJsonValue::Null, {}, QJsonArray{QJsonObject{{"user_id", 4}}});
    EXPECT_FALSE(RestrictionOperation::hasOwner(watched));
    EXPECT_EQ(RestrictionOperation::operationWatchers(watched).size(), 1);
    EXPECT_EQ(RestrictionOperation::operationResource(watched), (ObjectKey{5, 4294967295u}));
}

// Points the process-wide DjangoService at a local server and afterwards back at the default port.
// gtest creates a new fixture object for each test, so routes and recorded requests do not carry
// over from one to the next.
class RestrictionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_standin.isReady()) << qPrintable(m_standin.errorString());
        configureService(m_standin.server().port());
    }
    void TearDown() override { configureService(VT::DjangoService::kDefaultPort); }

    static void configureService(int port)
    {
        gpb_server::MdmServerConfiguration configuration;
        configuration.set_host("127.0.0.1");
        configuration.set_server_ssl_port(port);
        configuration.set_shared_secret("secret");
        VT::DjangoService::instance()->configure(configuration);
    }
    QList<vttest::RecordedRequest> requestsTo(const QByteArray &path) { return m_standin.server().requestsTo(path); }

    vttest::TrustedStandinServer m_standin;
};

TEST_F(RestrictionsTest, OneServerOperationPerKeyWhateverTheNumberOfLocks)
{
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    // The id in this answer, 41, is what the manager has to build the deletion path from.
    m_standin.server().setRoute("POST", kOperations,
                                {vttest::ScriptedResponse::json(201, R"({"id": 41, "resource": "fileset:42"})")});
    // Answers are used in order: the first deletion succeeds with 204, the second is refused with
    // 500.
    m_standin.server().setRoute("DELETE", "/restrictions/operations/41/",
                                {vttest::ScriptedResponse::text(204, {}), vttest::ScriptedResponse::text(500, "down")});
    RestrictionManager manager(false, nullptr);
    const ObjectKey key{7, 42};
    EXPECT_TRUE(manager.startOperation(key));
    // The second lock on the same key is counted locally: two calls, one POST.
    EXPECT_TRUE(manager.startOperation(key));
    const QList<vttest::RecordedRequest> posts = requestsTo(kOperations);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(posts.at(0).body).object(),
              (QJsonObject{{QStringLiteral("resource"), QStringLiteral("fileset:42")},
                           {QStringLiteral("action"), QStringLiteral("edit")}}));
    EXPECT_FALSE(posts.at(0).hasHeader("VTAdminId"));

    // Two locks were taken, so this release goes from two to one and sends nothing. The next goes
    // from one to zero and sends the DELETE.
    EXPECT_TRUE(manager.stopOperation(key));
    EXPECT_TRUE(requestsTo("/restrictions/operations/41/").isEmpty()) << "another lock remains";
    EXPECT_TRUE(manager.stopOperation(key));
    ASSERT_EQ(requestsTo("/restrictions/operations/41/").size(), 1);
    EXPECT_EQ(requestsTo("/restrictions/operations/41/").at(0).method, QByteArray("DELETE"));

    EXPECT_FALSE(manager.stopOperation(key));
    EXPECT_TRUE(
        log.contains(QStringLiteral("stopOperation failed on key fileset 42, because it had not been locked before")));

    // A deletion the server refuses is a failure; the local lock is gone.
    EXPECT_TRUE(manager.startOperation(key));
    // The count goes from one to zero again, and this time the deletion gets the scripted 500.
    EXPECT_FALSE(manager.stopOperation(key));
    EXPECT_TRUE(log.contains(QStringLiteral("Error stopping operation ")));
    EXPECT_FALSE(manager.stopOperation(key));
}

TEST_F(RestrictionsTest, AFailedCreationFailsEveryCallerThatWaitedForIt)
{
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    // These two flags hold the creation open: the handler raises arrived, then keeps its answer
    // back until release is set. That gives the second caller time to come in while the first
    // request is still under way.
    std::atomic<bool> arrived{false};
    std::atomic<bool> release{false};
    m_standin.server().setRouteHandler("POST", kOperations, [&](const vttest::RecordedRequest &) {
        arrived = true;
        vttest::waitUntil([&] { return release.load(); }, kWaitMs);
        return vttest::ScriptedResponse::json(500, R"({"detail": "broken"})");
    });
    RestrictionManager manager(false, nullptr);
    const ObjectKey key{12, 5};
    // -1 means that the thread has stored no result, which keeps "never ran" apart from 0 for a
    // failed call.
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    std::thread creator([&] { first = manager.startOperation(key) ? 1 : 0; });
    ASSERT_TRUE(vttest::waitUntil([&] { return arrived.load(); }, kWaitMs));
    std::thread waiter([&] { second = manager.startOperation(key) ? 1 : 0; });
    // Kept in a variable and asserted after the joins. A fatal assertion here would return from
    // the test with both threads still joinable, and their destructors would end the process.
    const bool waiting = vttest::waitUntil([&] { return manager.waitingCallersForTest(key) == 1; }, kWaitMs);
    // Set whether or not the waiter was seen, because the creator cannot be joined before the
    // handler has answered.
    release = true;
    creator.join();
    waiter.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(first.load(), 0);
    EXPECT_EQ(second.load(), 0);
    // The waiter takes over the outcome of the first request instead of sending its own, so there
    // is one POST and one logged error for two failed calls.
    EXPECT_EQ(requestsTo(kOperations).size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("Error starting operation ")), 1);
    EXPECT_FALSE(manager.stopOperation(key)) << "no reference is left";
}

TEST_F(RestrictionsTest, TheServersListIsTakenWhenTheServiceComesUp)
{
    // Of these four records two should raise a signal. "nothing" is no readable key, and the last
    // repeats fileset:42 without an owner: if the later record won, the key would wrongly read as
    // free.
    const QJsonObject list{
        {QStringLiteral("results"), QJsonArray{record(QStringLiteral("fileset:42"), 3, QStringLiteral("other")),
                                               record(QStringLiteral("nothing"), 3),
                                               record(QStringLiteral("report:5"), 4, QStringLiteral("other")),
                                               record(QStringLiteral("fileset:42"), QJsonValue::Null)}}};
    m_standin.server().setRoute("GET", kOperations, {vttest::ScriptedResponse::json(200, bytes(list))});
    RestrictionManager manager(true, nullptr);
    QList<QJsonObject> changed;
    QObject::connect(&manager, &RestrictionManager::operationChanged,
                     [&](const RestrictionOperation &operation) { changed.append(operation.json()); });
    // A default reply reads as a success with status 200, so passing it on reports the service as
    // up, which makes the manager fetch the list.
    NetworkReply up;
    VT::DjangoService::instance()->setServiceHealthStatus(up);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return changed.size() == 2; }, kWaitMs));
    EXPECT_EQ(requestsTo(kOperations).size(), 1);
    EXPECT_TRUE(manager.isRestricted({7, 42})) << "a later record of a known key is ignored";
    EXPECT_TRUE(manager.isRestricted({14, 5}));
    // {0, 0} is the key that "nothing" parses to; no record may be stored under it.
    EXPECT_TRUE(manager.operation({0, 0}).isEmpty());
    // The owned records all carry the session hash "other". A session "mine" therefore sees
    // foreign locks, while the session "other" sees just its own.
    EXPECT_TRUE(manager.isLockedByOtherSession(QStringLiteral("mine")));
    EXPECT_FALSE(manager.isLockedByOtherSession(QStringLiteral("other")));
}

using RestrictionBus = ServerBusTest;

TEST_F(RestrictionBus, RecordsFromTheBusFlipTheRestrictedState)
{
    vttest::JetStreamClient &peer = *m_peer;
    RestrictionManager manager(false, m_bus.controller.get());
    QList<ObjectKey> changed;
    QObject::connect(&manager, &RestrictionManager::operationChanged, [&](const RestrictionOperation &operation) {
        changed.append(RestrictionOperation::operationResource(operation.json()));
    });

    // The server learns of new subscriptions a little later: publish records
    // that change nothing until each subject delivers.
    const QByteArray started = "restrictions.operation_started";
    const QByteArray stopped = "restrictions.operation_stopped";
    const QJsonArray watcher{QJsonObject{{QStringLiteral("user_id"), 9}}};
    for (const QByteArray &subject : {started, stopped}) {
        // A folder of its own for each subject, so that a record delivered on the first cannot be
        // taken for a delivery on the second.
        const QString resource = QStringLiteral("folder:%1").arg(subject == started ? 1 : 2);
        bool delivered = false;
        // At most 20000 / 100 = 200 attempts per subject. Repeats that arrive late do no harm,
        // since they describe the same watched, unowned folder.
        for (int waited = 0; !delivered && waited < kWaitMs; waited += kRepublishMs) {
            ASSERT_TRUE(peer.publish(subject, bytes(record(resource, QJsonValue::Null, {}, watcher))));
            // The record is stored because it has a watcher, so operation() shows its arrival
            // although the restricted state does not change.
            delivered = vttest::processEventsUntil(
                [&] { return !manager.operation(ObjectKey::fromString(resource)).isEmpty(); }, kRepublishMs);
        }
        ASSERT_TRUE(delivered) << subject.constData();
    }
    // The probes must not have raised a signal, otherwise the totals of 2 and 4 awaited below
    // would be reached too early.
    ASSERT_TRUE(changed.isEmpty());

    const ObjectKey key{7, 42};
    ASSERT_TRUE(peer.publish(started, bytes(record(QStringLiteral("fileset:42"), 17))));
    ASSERT_TRUE(peer.publish(started, bytes(record(QStringLiteral("fileset:42"), 17)))); // changes nothing
    ASSERT_TRUE(peer.publish(started, bytes(record(QStringLiteral("device:3"), QStringLiteral("8")))));
    ASSERT_TRUE(vttest::processEventsUntil([&] { return changed.size() == 2; }, kWaitMs));
    // The repeated record was published between the two others. Had it raised a signal, the list
    // would hold fileset 42 twice here instead of ending with device 3.
    EXPECT_EQ(changed, QList<ObjectKey>({key, {1, 3}}));
    EXPECT_TRUE(manager.isRestricted(key));

    // Released with a watcher left: free, and the record stays.
    ASSERT_TRUE(peer.publish(stopped, bytes(record(QStringLiteral("device:3"), QJsonValue::Null, {}, watcher))));
    // Released by all: free, and the record goes.
    ASSERT_TRUE(peer.publish(stopped, bytes(record(QStringLiteral("fileset:42"), QJsonValue::Null))));
    // Both releases raise a signal, 2 + 2 = 4, because losing the owner is the change that counts,
    // whether or not the record is kept.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return changed.size() == 4; }, kWaitMs));
    EXPECT_FALSE(manager.isRestricted(key));
    EXPECT_TRUE(manager.operation(key).isEmpty());
    EXPECT_FALSE(manager.isRestricted({1, 3}));
    // isRestricted() follows the owner, while operation() tells whether a record is still held.
    // Device 3 is free but keeps its record for the remaining watcher.
    EXPECT_FALSE(manager.operation({1, 3}).isEmpty());
}

} // namespace
