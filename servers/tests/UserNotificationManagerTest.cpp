// User notifications: messages from the bus stream of a real nats-server
// with JetStream into the store file, the kiosk's requests and
// acknowledgements over a kiosk double, the expiry sweep, and files that
// cannot be read or written.
#include "servers/UserNotificationManager.h"

#include "core/BusNames.h"
#include "core/PrefManager.h"
#include "messaging/Message.h"
#include "messaging/MessagingController.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerThread.h"
#include "servers/UserNotificationStore.h"
#include "testing/FakeMessageSecurityHandler.h"
#include "testing/JetStreamClient.h"
#include "testing/KioskDouble.h"
#include "testing/LogCapture.h"
#include "testing/NatsServer.h"
#include "testing/StatusPeer.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using notifications::UserNotificationManager;

// Runs the notification manager inside the test process and follows a JSON payload from the bus
// message through the recipient, date and duplicate checks into the store file, and from there to
// the kiosk. The first test delivers through a real stream; the later ones call onMessage()
// directly on a manager without a controller. Results are read from the file itself as well as
// from signals and log lines, and a changed inode serves as the sign that the file was written
// anew. Waits that depend on signals run the event loop, since a blocked test thread would hold up
// their delivery.
constexpr int kWaitMs = 20000;

QByteArray notification(const QJsonObject &fields)
{
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

QString isoIn(qint64 seconds)
{
    // Qt::ISODate drops the milliseconds, so the text can lie up to a second before the moment
    // asked for. A negative count gives a time already past.
    return QDateTime::currentDateTimeUtc().addSecs(seconds).toString(Qt::ISODate);
}

QJsonObject fileObject(const QString &path)
{
    // A missing or malformed file gives an empty object, whose values read as 0 or empty, so the
    // comparisons fail instead of crashing.
    return QJsonDocument::fromJson(vttest::readFile(path)).object();
}

// Replacing the file by renaming a new one over it changes the inode, even when the content is the
// same. Comparing inodes therefore shows whether a write took place. 0 means that the file could
// not be examined.
ino_t inodeOf(const QString &path)
{
    struct stat info
    { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

msg::Message busMessage(const QByteArray &payload)
{
    return msg::Message("user_notifications.x", payload);
}

class UserNotifications : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running. The store path is only
        // composed here; no file exists yet.
        ASSERT_TRUE(m_dir.isValid());
        m_store = m_dir.filePath(QStringLiteral("user_notifications.json"));
    }

    QTemporaryDir m_dir;
    QString m_store;
};

TEST_F(UserNotifications, StreamMessagesLandInTheStoreAndTheConsumerFollowsTheClientId)
{
    vttest::NatsServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    vttest::JetStreamClient jetStream(server);
    ASSERT_TRUE(jetStream.createStream(VT::Bus::kUserNotificationsStream, {"user_notifications.>"}))
        << qPrintable(jetStream.error());
    msg::nats::MessagingController controller(nullptr);
    controller.setClientMessageSecurityHandler(std::make_unique<vttest::FakeMessageSecurityHandler>());
    controller.configureClientConnection(server.clientConfiguration());
    ASSERT_TRUE(vttest::processEventsUntil([&] { return controller.isConnected(); }, kWaitMs));

    vttest::LogCapture log(VT::Log::Debug, "CLIENT");
    // The log capture has to exist before the manager, because the line checked below is logged
    // during construction. Client id 0 leads to no subscription.
    UserNotificationManager manager(&controller, m_store, 0);
    EXPECT_FALSE(manager.isSubscribedForTest());
    EXPECT_TRUE(log.contains(
        QStringLiteral("[UserNotificationManager] Client is not part of a model, not subscribing to a stream")));
    int received = 0;
    QObject::connect(&manager, &UserNotificationManager::messageReceived, [&] { ++received; });
    manager.setClientId(7);
    // A query that fails counts as "not there yet", so the surrounding wait simply asks again.
    const auto hasConsumer = [&](const QByteArray &name) {
        const auto names = jetStream.consumerNames(VT::Bus::kUserNotificationsStream);
        return names && names->contains(name);
    };
    // The consumer's name is built from the client id, here 7. Publishing starts once the server
    // lists it.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return hasConsumer("client_7"); }, kWaitMs));

    const QString expires = isoIn(3600);
    const QJsonObject first{{"uuid", "u-1"}, {"expires_at", expires}, {"device_ids", QJsonArray{5, 7}}, {"title", "A"}};
    const QJsonObject unnamed{{"expires_at", expires}, {"device_ids", QJsonArray{7}}, {"title", "B"}};
    // Of the eight payloads, the first, third and fourth are stored, with IDs 1, 2 and 3. The
    // second is a duplicate, the fifth and sixth fail on expires_at, and the last two are not
    // addressed to client 7: the string "7" does not match the number 7, and 8 is another client.
    const QByteArray sent[] = {
        notification(first),
        notification(first), // the same uuid again
        notification(unnamed),
        notification(unnamed), // no uuid: never a duplicate
        notification({{"expires_at", "tomorrow"}, {"device_ids", QJsonArray{7}}}),
        notification({{"device_ids", QJsonArray{7}}}),
        notification({{"expires_at", expires}, {"device_ids", QJsonArray{"7"}}}),
        notification({{"expires_at", expires}, {"device_ids", QJsonArray{8}}}),
    };
    for (const QByteArray &payload : sent)
        ASSERT_TRUE(jetStream.publishToStream("user_notifications.all", payload)) << qPrintable(jetStream.error());
    // Just the last two payloads cause this line, so its second appearance means that all eight
    // have been handled and the counts below are final.
    ASSERT_TRUE(vttest::processEventsUntil(
        [&] { return log.count(QStringLiteral("Client is not in the list of recipients, ignoring message")) == 2; },
        kWaitMs))
        << qPrintable(log.text());

    // The signal stands for a stored message: duplicates, invalid payloads and those for other
    // clients do not raise it.
    EXPECT_EQ(received, 3);
    EXPECT_EQ(log.count(QStringLiteral("[UserNotificationManager] Store already contains message with UUID=u-1")), 1);
    EXPECT_TRUE(log.contains(
        QStringLiteral("[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is invalid")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[UserNotificationManager] Ignoring invalid message: Field 'expires_at' is missing")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[UserNotificationManager] Message saved to the store, expiration date=%1, UUID=u-1, ID=1")
            .arg(expires)));

    const QJsonObject stored = fileObject(m_store);
    EXPECT_EQ(stored.value("next_message_id").toInt(), 4);
    const QJsonArray messages = stored.value("messages").toArray();
    ASSERT_EQ(messages.size(), 3);
    // The recipient list is dropped on storing, while the rest of the payload stays as sent,
    // including uuid and expires_at, which the record also holds beside it.
    QJsonObject withoutIds = first;
    withoutIds.remove("device_ids");
    const QJsonObject expected{{"message_id", 1},
                               {"message_uuid", "u-1"},
                               {"message", withoutIds},
                               {"expires_at", expires},
                               {"acked_users", QJsonArray()}};
    // Comparing whole objects also catches an unexpected extra key.
    EXPECT_EQ(messages[0].toObject(), expected);
    EXPECT_EQ(messages[1].toObject().value("message_id").toInt(), 2);
    EXPECT_EQ(messages[2].toObject().value("message_id").toInt(), 3);
    // This holds for an absent key as well as for an empty string, since both compare equal to a
    // null QString.
    EXPECT_EQ(messages[2].toObject().value("message_uuid").toString(), QString());
    struct stat mode
    { };
    ASSERT_EQ(::stat(QFile::encodeName(m_store).constData(), &mode), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(mode.st_mode & 07777, 0600u);

    manager.setClientId(43);
    ASSERT_TRUE(vttest::processEventsUntil([&] { return hasConsumer("client_43"); }, kWaitMs));
}

TEST_F(UserNotifications, TheKioskGetsItsUsersMessagesAcknowledgesAndHearsOfChanges)
{
    VT::PrefManager *prefs = VT::PrefManager::instance();
    // The preferences object is shared by the whole process, so the port is put back at the end
    // for the tests that follow.
    const int savedPort = prefs->kioskPort;
    prefs->kioskPort = vttest::freeLocalPort();
    KioskServer kiosk;
    kiosk.start();
    // start() may return before the server's thread has opened its socket; a port of 0 means that
    // it is not listening yet.
    ASSERT_TRUE(vttest::waitUntil([&] { return kiosk.thread()->listeningPort() != 0; }, kWaitMs));
    // Without a controller nothing comes from the bus. Client id 7 matches the device_ids used
    // below.
    UserNotificationManager manager(nullptr, m_store, 7);
    // As the main controller wires them.
    QObject::connect(&kiosk, &KioskServer::userNotificationsRequested,
                     [&](void *clientId, int requestId, const QString &userName) {
                         emit kiosk.sendUserNotifications(clientId, requestId, manager.messagesForUser(userName));
                     });
    QObject::connect(&kiosk, &KioskServer::userNotificationAcknowledged, &manager,
                     &UserNotificationManager::acknowledge);
    QObject::connect(&manager, &UserNotificationManager::messageReceived, &kiosk,
                     &KioskServer::sendNewUserNotifications);
    // Additions and removals reach the kiosk as the same frame, which carries the hint to ask
    // again.
    QObject::connect(&manager, &UserNotificationManager::notificationsDeleted, &kiosk,
                     &KioskServer::sendNewUserNotifications);

    vttest::KioskDouble double_;
    ASSERT_TRUE(double_.connectTo(kiosk.thread()->listeningPort()));
    // This frame has to be taken off first, or nextKind() would return it in place of the first
    // announcement.
    ASSERT_TRUE(double_.receive().has_value()); // the first state
    // Each receive() waits 50 ms at most, so the event loop gets its turn between tries and can
    // deliver the signals that produce the awaited frame. After kWaitMs without a frame the result
    // is empty.
    const auto nextKind = [&] {
        std::optional<gpb_kiosk::MsgWrapper> frame;
        vttest::processEventsUntil([&] { return (frame = double_.receive(50)).has_value(); }, kWaitMs);
        return frame;
    };

    const QJsonObject one{{"expires_at", isoIn(3600)}, {"device_ids", QJsonArray{7}}, {"text", "one"}};
    const QJsonObject two{{"expires_at", isoIn(3600)}, {"device_ids", QJsonArray{7}}, {"text", "two"}};
    const QJsonObject gone{{"expires_at", isoIn(-1)}, {"device_ids", QJsonArray{7}}, {"text", "gone"}};
    // The third message has expired on arrival, yet it is stored as ID 3 and announced like the
    // others: expiry counts on reading and in the sweep. Taking one announcement per message
    // leaves the connection empty for the answers that follow.
    for (const QJsonObject &m : {one, two, gone}) {
        manager.onMessage(busMessage(notification(m)));
        const auto announced = nextKind();
        ASSERT_TRUE(announced.has_value());
        EXPECT_EQ(announced->msgtype(), gpb_kiosk::newUserNotifications);
    }

    const auto askFor = [&](int requestId, const char *user) -> std::vector<std::pair<int, QString>> {
        gpb_kiosk::MsgWrapper request;
        request.set_msgtype(gpb_kiosk::getUserNotificationsReq);
        request.mutable_getusernotificationsreq()->set_requestid(requestId);
        request.mutable_getusernotificationsreq()->set_username(user);
        EXPECT_TRUE(double_.send(request));
        const auto answer = nextKind();
        if (!answer || answer->msgtype() != gpb_kiosk::getUserNotificationsResp) {
            // ASSERT macros need a function returning void, so this lambda records the failure and
            // returns an empty list.
            ADD_FAILURE() << "no answer";
            return {};
        }
        EXPECT_EQ(answer->getusernotificationsresp().requestid(), requestId);
        std::vector<std::pair<int, QString>> got;
        for (const gpb_kiosk::UserNotification &n : answer->getusernotificationsresp().notifications()) {
            const QByteArray text = QByteArray::fromStdString(n.jsonmessage());
            // The payload went in as compact JSON, so a line break shows that the text was
            // formatted again for the kiosk.
            EXPECT_TRUE(text.contains('\n')) << "indented";
            got.emplace_back(n.messageid(), QJsonDocument::fromJson(text).object().value("text").toString());
        }
        return got;
    };
    using Got = std::vector<std::pair<int, QString>>;
    // Expired a second ago: no longer given, even before the sweep.
    EXPECT_EQ(askFor(1, "alice"), (Got{{1, "one"}, {2, "two"}}));

    // Acknowledgements are sent without waiting for an answer; the caller has to look at the file
    // or at a later reply to see the effect.
    const auto acknowledge = [&](int id, const char *user) {
        gpb_kiosk::MsgWrapper ack;
        ack.set_msgtype(gpb_kiosk::ackUserNotificationReq);
        ack.mutable_ackusernotificationreq()->set_messageid(id);
        ack.mutable_ackusernotificationreq()->set_username(user);
        ASSERT_TRUE(double_.send(ack));
    };
    const ino_t beforeAck = inodeOf(m_store);
    acknowledge(1, "alice");
    // Waiting for the new inode makes sure that the first acknowledgement is on disk before its
    // repetition is sent.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return inodeOf(m_store) != beforeAck; }, kWaitMs));
    const ino_t afterAck = inodeOf(m_store);
    // The repetition leaves no trace to wait for. The request that follows on the same connection
    // serves as the marker, relying on the frames being handled in order.
    acknowledge(1, "alice");
    EXPECT_EQ(askFor(2, "alice"), (Got{{2, "two"}}));
    // Acknowledgements count per user: alice no longer gets message 1, while bob still does.
    EXPECT_EQ(askFor(3, "bob"), (Got{{1, "one"}, {2, "two"}}));
    EXPECT_EQ(inodeOf(m_store), afterAck) << "a repeated acknowledgement writes nothing";
    EXPECT_EQ(fileObject(m_store).value("messages").toArray()[0].toObject().value("acked_users").toArray(),
              QJsonArray{"alice"});

    // The sweep removes what expired and tells the kiosk; a sweep with
    // nothing to remove still rewrites the file and tells nobody.
    int deleted = 0;
    QObject::connect(&manager, &UserNotificationManager::notificationsDeleted, [&] { ++deleted; });
    vttest::LogCapture log(VT::Log::Debug, "CLIENT");
    manager.removeExpiredMessages();
    // The signal is raised before removeExpiredMessages() returns, so no event loop is needed. Of
    // the three records, the one with ID 3 goes and two remain.
    EXPECT_EQ(deleted, 1);
    const auto announced = nextKind();
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(announced->msgtype(), gpb_kiosk::newUserNotifications);
    EXPECT_EQ(fileObject(m_store).value("messages").toArray().size(), 2);
    const ino_t afterSweep = inodeOf(m_store);
    manager.removeExpiredMessages();
    EXPECT_EQ(deleted, 1);
    EXPECT_NE(inodeOf(m_store), afterSweep);
    EXPECT_TRUE(log.contains(QStringLiteral("[UserNotificationManager] Removed 0 expired message(s) from the store")));
    // Silence can be shown only by waiting: 300 ms without a frame is taken as proof that the
    // empty sweep announced nothing.
    EXPECT_FALSE(double_.receive(300).has_value());
    prefs->kioskPort = savedPort;
}

TEST_F(UserNotifications, AnUnreadableFileIsKeptAndAFailedWriteLeavesThePreviousFileWhole)
{
    ASSERT_TRUE(vttest::writeFile(m_store, "{not json"));
    UserNotificationManager manager(nullptr, m_store, 7);
    {
        // The capture starts after the manager is built, so the parse error it sees comes from
        // handling the message, when the store is read.
        vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
        manager.onMessage(busMessage(notification({{"expires_at", isoIn(60)}, {"device_ids", QJsonArray{7}}})));
        EXPECT_TRUE(log.contains(QStringLiteral("[UserNotificationStore] Failed to parse JSON: ")));
    }
    // The unreadable bytes are set aside under another name before a fresh store is written.
    // Numbering starts over: the new message gets ID 1, hence next_message_id 2.
    EXPECT_EQ(vttest::readFile(m_store + QStringLiteral(".unreadable")), QByteArray("{not json"));
    EXPECT_EQ(fileObject(m_store).value("next_message_id").toInt(), 2);

    // The store's folder read-only, in a mount namespace of this thread alone.
    const QByteArray before = vttest::readFile(m_store);
    const QByteArray folder = QFile::encodeName(m_dir.path());
    // The order matters. The new namespace and the private propagation keep the following mounts
    // from reaching the rest of the system; the folder is then bound onto itself, because only a
    // mount point can be remounted read-only. Permission bits would not do, as a process
    // privileged enough for these calls can write past them. Without that privilege the test is
    // skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount(folder.constData(), folder.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "no private read-only mount here";
    vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    int received = 0;
    QObject::connect(&manager, &UserNotificationManager::messageReceived, [&] { ++received; });
    // This message is valid and addressed to client 7, so the failed write alone keeps
    // messageReceived from being raised.
    manager.onMessage(busMessage(notification({{"expires_at", isoIn(60)}, {"device_ids", QJsonArray{7}}})));
    // The sweep writes even when nothing has expired, so it meets the read-only folder too. The
    // mount is detached right afterwards, since the temporary folder must be deletable at the end.
    manager.removeExpiredMessages();
    ::umount2(folder.constData(), MNT_DETACH);
    EXPECT_TRUE(log.contains(QStringLiteral("[UserNotificationManager] Cannot open file for writing: ")));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(vttest::readFile(m_store), before);
}

TEST(UserNotificationStore, ReadingSkipsBadDatesAndAnEqualTimeIsNotExpired)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    // The two literals join into one JSON text with two records. ID 3 is usable but has a number
    // among its acknowledging users, ID 4 has no valid date, and next_message_id is absent.
    ASSERT_TRUE(vttest::writeFile(
        path,
        R"({"messages":[{"message_id":3,"message":{"a":1},"expires_at":"2030-01-01T00:00:00Z","acked_users":["x",5]},)"
        R"({"message_id":4,"expires_at":"soon"}]})"));
    vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    UserNotificationStore store(path);
    EXPECT_TRUE(
        log.contains(QStringLiteral("[UserNotificationStore] Invalid 'expiresAt' value, skipping message (ID=4)")));
    ASSERT_EQ(store.records().size(), 1u);
    // The number 5 is not a string and reads as an empty one; the entry is kept, not dropped.
    EXPECT_EQ(store.records()[0].ackedUsers, (std::vector<QString>{"x", ""}));
    // The absent counter reads as 0 and is not derived from the highest ID, which is 3 here.
    EXPECT_EQ(store.nextId(), 0);
    const QDateTime at = QDateTime::fromString(QStringLiteral("2030-01-01T00:00:00Z"), Qt::ISODate);
    // At exactly the expiry time the message still counts as valid for y; one second later it is
    // gone. For x it is missing even at the earlier time, because x has acknowledged it.
    EXPECT_EQ(store.unacknowledgedMessages(QStringLiteral("y"), at).size(), 1u);
    EXPECT_TRUE(store.messagesForUser(QStringLiteral("x"), at).empty());
    EXPECT_TRUE(store.messagesForUser(QStringLiteral("y"), at.addSecs(1)).empty());
    // Skipping a bad record while reading does not mark the store as changed, and neither do the
    // queries above.
    EXPECT_FALSE(store.isModified());
}

} // namespace
