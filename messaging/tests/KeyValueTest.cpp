/*
 * Tests the key/value readers and writers against a real server. The fixture connects a bus and a
 * second client, the peer, which creates the bucket and changes keys without going through the
 * controller under test. Watch callbacks run on threads of the reader, so Updates collects what
 * they deliver under a mutex while the test's thread polls it. The state of those threads is
 * judged from the log, by pairing start and stop lines.
 */
#include "BusTestSupport.h"

#include "messaging/KeyValueReaderBase.h"
#include "messaging/KeyValueWriterBase.h"
#include "testing/JetStreamClient.h"

#include <QDateTime>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using bustest::Bus;
using bustest::kConnectWaitMs;

constexpr int kWatchWaitMs = 10000;
const QByteArray kBucket = QByteArrayLiteral("VantrellServer");
const QByteArray kKey = QByteArrayLiteral("request_reply.public_key");

// What a watch callback saw, from its own thread.
class Updates
{
public:
    msg::KeyValueReaderBase::WatchCallback callback()
    {
        return [this](const QByteArray &key, const QByteArray &value) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A deletion arrives with an empty value and is recorded as the key followed by a bare
            // "=".
            m_values.append(key + '=' + value);
            m_threads.push_back(std::this_thread::get_id());
        };
    }
    QList<QByteArray> values() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }
    bool waitFor(const QList<QByteArray> &expected) const
    {
        // Compares the whole list, so a missing, repeated or reordered update makes the wait run
        // out.
        return vttest::processEventsUntil([&] { return values() == expected; }, kWatchWaitMs);
    }
    bool calledOnlyOffThread(std::thread::id caller) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // none_of is true for an empty list, so without the first test a callback that never ran
        // would pass.
        return !m_threads.empty()
               && std::none_of(m_threads.cbegin(), m_threads.cend(), [caller](auto id) { return id == caller; });
    }

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_values;
    std::vector<std::thread::id> m_threads;
};

// What escapes a call: "" when nothing, else the exception's kind and text.
template<typename Call>
std::string failureOf(Call &&call)
{
    // std::out_of_range derives from std::logic_error and has to be caught first, or a missing key
    // would look like a failure. Other exception types pass through and fail the test.
    try {
        call();
    } catch (const std::out_of_range &e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::logic_error &e) {
        return std::string("logic_error: ") + e.what();
    }
    return {};
}

int watchThreadsOf(const vttest::LogCapture &log, const QByteArray &key)
{
    const QString pattern = QStringLiteral("watching key '%1'").arg(QString::fromUtf8(key));
    // Starts count up and stops count down: two starts and one stop leave one running thread.
    int running = 0;
    for (const QString &message : log.messages(QStringLiteral("INFO"))) {
        if (!message.contains(pattern))
            continue;
        running += message.startsWith(QStringLiteral("[NATS] Start thread")) ? 1 : 0;
        running -= message.startsWith(QStringLiteral("[NATS] Stop thread")) ? 1 : 0;
    }
    return running;
}

// A server with the bucket, a connected controller and the server side.
class KeyValue : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on the
    // connection, the peer and the bucket.
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << qPrintable(server.error());
        ASSERT_TRUE(bus.connectTo(server.clientConfiguration())) << qPrintable(log.text());
        peer = std::make_unique<vttest::JetStreamClient>(server);
        ASSERT_TRUE(peer->isConnected()) << qPrintable(peer->error());
        ASSERT_TRUE(peer->createBucket(kBucket, 5)) << qPrintable(peer->error());
    }

    // Members are destroyed in reverse order: the peer and the bus go before the log capture and
    // the server they use.
    vttest::NatsServer server;
    vttest::LogCapture log;
    Bus bus;
    std::unique_ptr<vttest::JetStreamClient> peer;
};

TEST_F(KeyValue, AReaderGivesValuesAndTellsAMissingKeyFromAFailure)
{
    // One second of slack at either end keeps a small difference between the entry's timestamp and
    // this clock from failing the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    ASSERT_TRUE(peer->putKey(kBucket, kKey, "public key")) << qPrintable(peer->error());
    // A key that was written and deleted must be reported exactly like one that was never written.
    ASSERT_TRUE(peer->putKey(kBucket, "gone", "soon")) << qPrintable(peer->error());
    ASSERT_TRUE(peer->deleteKey(kBucket, "gone")) << qPrintable(peer->error());
    std::unique_ptr<msg::KeyValueReaderBase> reader = bus.controller->createKeyValueReader(kBucket);
    EXPECT_TRUE(log.contains(QStringLiteral("[NATS] KV Reader created for bucket 'VantrellServer'")));

    const msg::KeyValueEntry entry = reader->getValue(kKey);
    EXPECT_EQ(entry.value, QByteArray("public key"));
    EXPECT_EQ(entry.created.timeSpec(), Qt::UTC);
    EXPECT_GE(entry.created, before);
    EXPECT_LE(entry.created, QDateTime::currentDateTimeUtc().addSecs(1));

    EXPECT_EQ(failureOf([&] { reader->getValue("never_written"); }),
              "out_of_range: value never_written does not exist");
    EXPECT_EQ(failureOf([&] { reader->getValue("gone"); }), "out_of_range: value gone does not exist");
    // rfind() with position 0 can match only at the start, so this is a prefix test; the rest of
    // the message is left open.
    EXPECT_EQ(failureOf([&] {
                  bus.controller->createKeyValueReader("NoSuchBucket");
              }).rfind("logic_error: KeyValueReader could not connect to the key/value store NoSuchBucket: ", 0),
              0u);
    reader.reset();
    EXPECT_TRUE(log.contains(QStringLiteral("[NATS] KV Reader destroyed for bucket 'VantrellServer'")));

    // A bus that is not up yet: readers wait, writers refuse.
    Bus down;
    std::unique_ptr<msg::KeyValueReaderBase> waiting = down.controller->createKeyValueReader(kBucket);
    EXPECT_EQ(failureOf([&] {
                  waiting->getValue(kKey);
              }).rfind("logic_error: Error getting value for key request_reply.public_key: ", 0),
              0u);
    EXPECT_EQ(failureOf([&] { down.controller->createKeyValueWriter(kBucket); }),
              "logic_error: KeyValueWriter cannot be initialized without a Jetstream context.");
}

TEST_F(KeyValue, AWatchGivesTheCurrentValueThenChangesAndDeletions)
{
    std::unique_ptr<msg::KeyValueWriterBase> writer = bus.controller->createKeyValueWriter(kBucket);
    writer->putValue(kKey, "v1");
    // Written before the watch starts; it would turn up in the updates if the watch did not keep
    // to its key.
    writer->putValue("other", "unwatched");
    std::unique_ptr<msg::KeyValueReaderBase> reader = bus.controller->createKeyValueReader(kBucket);
    Updates updates;
    reader->watchKey(kKey, updates.callback());
    ASSERT_TRUE(updates.waitFor({kKey + "=v1"})) << qPrintable(log.text());

    writer->putValue(kKey, "v2");
    writer->deleteValue(kKey);
    // Deleting a key that does not exist must not throw, and must add nothing to the watched
    // updates.
    writer->deleteValue("never_written");
    EXPECT_TRUE(updates.waitFor({kKey + "=v1", kKey + "=v2", kKey + "="}));
    EXPECT_TRUE(updates.calledOnlyOffThread(std::this_thread::get_id()));
    EXPECT_EQ(failureOf([&] { reader->getValue(kKey); }),
              "out_of_range: value request_reply.public_key does not exist");
}

TEST_F(KeyValue, WatchesStartWithTheContextAndRunOnceAgainAfterEachReconnect)
{
    // The peer writes the value because the second bus has no connection yet.
    ASSERT_TRUE(peer->putKey(kBucket, kKey, "v1")) << qPrintable(peer->error());
    Bus later;
    std::unique_ptr<msg::KeyValueReaderBase> reader = later.controller->createKeyValueReader(kBucket);
    Updates updates;
    reader->watchKey(kKey, updates.callback());
    // Without a context the watch is logged as failed, once and without an exception, but it is
    // kept: the value arrives after the connect below.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL"))
                  .filter(QStringLiteral("[NATS] KeyValueReader: failed to create a watcher on subject "
                                         "request_reply.public_key"))
                  .size(),
              1);

    ASSERT_TRUE(later.connectTo(server.clientConfiguration())) << qPrintable(log.text());
    ASSERT_TRUE(updates.waitFor({kKey + "=v1"})) << qPrintable(log.text());
    std::unique_ptr<msg::KeyValueWriterBase> writer = later.controller->createKeyValueWriter(kBucket);

    // While the bus is down the writer has nothing to write to, and its error
    // names the value's length, not the value.
    peer.reset();
    server.stop();
    std::string failure;
    // Repeats the put until it throws, since one made right after the stop need not fail yet. If
    // none throws, the failure text stays empty and the next check reports it.
    vttest::processEventsUntil(
        [&] {
            failure = failureOf([&] { writer->putValue("secret", "hunter2"); });
            return !failure.empty();
        },
        kConnectWaitMs);
    EXPECT_EQ(failure.rfind("logic_error: Error putting a value of 7 bytes for key secret: ", 0), 0u) << failure;
    EXPECT_EQ(failure.find("hunter2"), std::string::npos);

    // The loss must be seen before the restart; otherwise the next wait could be satisfied by the
    // old connection.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return !later.controller->isConnected(); }, kConnectWaitMs));
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    ASSERT_TRUE(vttest::processEventsUntil([&] { return later.controller->isConnected(); }, 5000 + kConnectWaitMs));
    // Rebound with the new context; one watch thread, which sees the change
    // once.
    ASSERT_NO_THROW(writer->putValue(kKey, "v2"));
    // Looks for the new value instead of comparing the list, because the renewed watch may deliver
    // "v1" a second time.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return updates.values().contains(kKey + "=v2"); }, kWatchWaitMs));
    // The condition never holds, so events run for the full 200 ms and a duplicate from a leftover
    // watch has time to show.
    vttest::processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(updates.values().count(kKey + "=v2"), 1);
    EXPECT_EQ(watchThreadsOf(log, kKey), 1);
}

TEST_F(KeyValue, DestroyingAReaderEndsItsWatchThreads)
{
    ASSERT_TRUE(peer->putKey(kBucket, kKey, "v1")) << qPrintable(peer->error());
    std::unique_ptr<msg::KeyValueReaderBase> reader = bus.controller->createKeyValueReader(kBucket);
    Updates updates;
    reader->watchKey(kKey, updates.callback());
    reader->watchKey("autopkg_data", updates.callback());
    ASSERT_TRUE(updates.waitFor({kKey + "=v1"}));
    // The second key has no value and so gives no update to wait for; the log tells when both
    // threads are running.
    ASSERT_TRUE(vttest::processEventsUntil(
        [&] { return watchThreadsOf(log, kKey) + watchThreadsOf(log, "autopkg_data") == 2; }, kWatchWaitMs));
    reader.reset();
    // Checked without any further wait: both threads must have ended by the time the destructor
    // returns.
    EXPECT_EQ(watchThreadsOf(log, kKey), 0);
    EXPECT_EQ(watchThreadsOf(log, "autopkg_data"), 0);
}

// The bind waits for the old watch thread while that thread's callback calls getValue(). If the
// bind held a lock that getValue() needs, each would wait for the other forever.
TEST_F(KeyValue, ABindDoesNotWaitForACallbackThatReadsTheReader)
{
    ASSERT_TRUE(peer->putKey(kBucket, kKey, "v1")) << qPrintable(peer->error());
    std::unique_ptr<msg::KeyValueReaderBase> reader = bus.controller->createKeyValueReader(kBucket);
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> go{false};
    QByteArray readInCallback;
    reader->watchKey(kKey, [&](const QByteArray &, const QByteArray &) {
        // Only the first call blocks. The second comes from the renewed watch, which delivers the
        // current value again, and just counts.
        if (++calls != 1)
            return;
        entered = true;
        // The time limit lets the callback go on, and the test end, even if the release does not
        // come.
        vttest::waitUntil([&] { return go.load(); }, kWatchWaitMs);
        readInCallback = reader->getValue(kKey).value;
    });
    ASSERT_TRUE(vttest::waitUntil([&] { return entered.load(); }, kWatchWaitMs));

    // A new context is announced while the callback still runs; it reads the
    // reader a little later, when the bind is already waiting for its thread.
    std::thread release([&] {
        // The pause gives the emit below time to reach its wait. The release needs its own thread
        // because the emit occupies this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        go = true;
    });
    // The peer keeps ownership of its context, so the deleter does nothing.
    const msg::nats::UniquePtr<jsCtx> context(peer->context(), [](jsCtx *) {});
    emit bus.controller->jetStreamContextCreated(context);
    release.join();
    EXPECT_EQ(readInCallback, QByteArray("v1"));
    EXPECT_TRUE(vttest::processEventsUntil([&] { return calls.load() == 2; }, kWatchWaitMs));
    EXPECT_EQ(watchThreadsOf(log, kKey), 1);
    // The callback refers to locals declared after the reader, which would be destroyed before it;
    // ending the watch here keeps them valid for as long as it runs.
    reader.reset();
}

} // namespace
