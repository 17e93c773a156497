// The file-serving engine's parts that need no peer: the choice of an I/O
// thread, the 48-byte records, the served-file map and its worker, the
// statistics document and the work items made from request headers.
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "core/MiniXML.h"
#include "servers/IOThread.h"
#include "servers/IOThreadMgr.h"
#include "servers/ServedFileMap.h"
#include "servers/ServerFileMapWorker.h"
#include "servers/ServerStatistics.h"
#include "servers/SocketCreator.h"
#include "servers/WorkerRequests.h"
#include "servers/WorkerThreadPool.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/TestSupport.h"
#include "transfer/RequestCodes.h"
#include "transfer/TornelRequest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(FileServingThreadChoice, ThreadForSocketFollowsDescriptorClassAndBusyFlags)
{
    // High-priority threads take the first indexes and ordinary ones follow: with 3 ordinary and 2
    // high, the ordinary class is 2 to 4. The candidate is the class start plus the descriptor
    // modulo the class size, so descriptor 7 gives 2 + 7 % 3 = 3 for ordinary and 7 % 2 = 1 for
    // high priority.
    const struct
    {
        const char *name;
        int ordinary;
        int high;
        QList<int> busy; // indexes marked busy
        int descriptor;
        // This decides how far the search goes when the candidate is busy. An ordinary socket
        // stays within 2 to 4 in the example above, while a high-priority one may run on past its
        // class: with 0 and 1 busy it gets 2.
        bool highPriority;
        // An empty class gives no thread, even if the other class has idle ones. If the search
        // finds nothing idle, the busy candidate is still returned, so a socket is not refused
        // merely because of load.
        int expected; // index, -1 none
    } cases[] = {
        {"no threads at all", 0, 0, {}, 7, false, -1},
        {"no threads, high priority", 0, 0, {}, 7, true, -1},
        {"no high-priority thread", 3, 0, {}, 7, true, -1},
        {"no ordinary thread", 0, 2, {}, 7, false, -1},
        {"ordinary by descriptor", 3, 2, {}, 7, false, 3},
        {"high priority by descriptor", 3, 2, {}, 7, true, 1},
        {"ordinary only among ordinary threads", 3, 0, {}, 5, false, 2},
        {"busy candidate: first idle of its class before it", 3, 2, {3}, 7, false, 2},
        {"busy candidate and class start: idle after it", 3, 2, {2, 3}, 7, false, 4},
        {"ordinary never takes a high-priority thread", 3, 2, {2, 3, 4}, 7, false, 3},
        {"high priority: idle before the candidate", 3, 2, {1}, 7, true, 0},
        {"high priority runs on into ordinary threads", 3, 2, {0, 1}, 7, true, 2},
        {"high priority after the candidate in its class", 3, 3, {0, 1}, 4, true, 2},
        {"all busy: the busy candidate", 2, 1, {0, 1, 2}, 4, false, 1},
        {"all high-priority busy and ordinary busy", 1, 2, {0, 1, 2}, 3, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case keeps busy flags from carrying over.
        VT::IOThreadMgr manager(c.ordinary, c.high);
        for (int index : c.busy)
            manager.setThreadBusyForTest(index, true);
        VT::IOThread *chosen = manager.threadForSocket(c.descriptor, c.highPriority);
        // For -1 this needs threadAt to accept an index outside the range and to give the same
        // "none" as threadForSocket.
        EXPECT_EQ(chosen, manager.threadAt(c.expected));
        if (chosen) {
            // Names count from 1 across both classes, so index 3 is IOThread_4.
            EXPECT_EQ(chosen->objectName(), QStringLiteral("IOThread_%1").arg(c.expected + 1));
        }
    }
}

TEST(FileServingThreadChoice, AThreadMarksItselfBusy)
{
    VT::IOThreadMgr manager(2, 0);
    VT::IOThread *first = manager.threadAt(0);
    // setCurrentThreadBusy goes by the calling thread, so the call has to run on the I/O thread
    // itself, where its creator object lives. The blocking connection makes sure the flag is set
    // before the next check. It would deadlock if the creator lived in the test's own thread.
    QMetaObject::invokeMethod(
        first->creator(), [&manager] { manager.setCurrentThreadBusy(true); }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(first->isBusy());
    // Descriptor 0 names thread 0, which is busy: the idle one is taken.
    EXPECT_EQ(manager.threadForSocket(0, false), manager.threadAt(1));
    manager.setCurrentThreadBusy(true); // not an I/O thread: nothing changes
    EXPECT_FALSE(manager.threadAt(1)->isBusy());
}

TEST(FileServingRecords, FortyEightByteRecordsAreReadInHostOrder)
{
    // The values are chosen to expose a wrong width, sign or byte order: 5000000000 and 6000000000
    // do not fit in 32 bits, -1 and -2 test the sign, and 0x12345678 reads differently when its
    // bytes are swapped.
    const QJsonArray records{
        QJsonObject{{"kind", "work_item"},
                    {"reserved0", "deadbeef"},
                    {"fileNum", 1234567},
                    {"fileVersion", 3},
                    {"fork", "D"},
                    {"reserved13", "ffffffffffffffffffffff"},
                    {"fileOffset", 5000000000LL},
                    {"requestType", 0x646c4649},
                    {"fileSize", 6000000000LL},
                    {"fileCRC", -2}},
        QJsonObject{{"kind", "work_item"},
                    {"fileNum", -1},
                    {"fileVersion", 0x7fffffff},
                    {"fork", "R"},
                    {"fileOffset", 0},
                    {"fileSize", 1},
                    {"fileCRC", 0x12345678}},
    };
    const QList<QByteArray> encoded = vttest::BinaryProtocolStandin::encode(records);
    ASSERT_EQ(encoded.size(), 2);
    QByteArray bytes = encoded[0] + encoded[1];
    bytes.append("partial", 7); // a trailing part of a record is not a record
    // The input is 2 * 48 + 7 = 103 bytes, which holds two whole records; the last 7 bytes must
    // neither add a third item nor spoil the first two.
    const QList<ServerWorkItemNetwork> decoded = VT::decodeWorkItemRecords(bytes);
    ASSERT_EQ(decoded.size(), 2);
    EXPECT_EQ(decoded[0].fileNum, 1234567);
    EXPECT_EQ(decoded[0].fileVersion, 3);
    EXPECT_EQ(decoded[0].fork, 'D');
    EXPECT_EQ(decoded[0].fileOffset, 5000000000LL);
    EXPECT_EQ(decoded[0].requestType, 0x646c4649);
    EXPECT_EQ(decoded[0].fileSize, 6000000000LL);
    EXPECT_EQ(decoded[0].fileCRC, -2);
    // The record was described with deadbeef here, yet zeros are expected: reserved content does
    // not reach the decoded item.
    EXPECT_EQ(QByteArray(decoded[0].reserved0, 4), QByteArray(4, '\0'));
    EXPECT_EQ(decoded[1].fileNum, -1);
    EXPECT_EQ(decoded[1].fileVersion, 0x7fffffff);
    EXPECT_EQ(decoded[1].fork, 'R');
    EXPECT_EQ(decoded[1].fileOffset, 0);
    EXPECT_EQ(decoded[1].fileSize, 1);
    EXPECT_EQ(decoded[1].fileCRC, 0x12345678);
}

// The tests check absolute counts and absent keys, so entries left by an earlier test would change
// their results. Clearing afterwards as well keeps these entries out of later tests.
class ServedFileMapTest : public ::testing::Test
{
protected:
    void SetUp() override { VT::clearForkCacheForTest(); }
    void TearDown() override { VT::clearForkCacheForTest(); }
};

TEST_F(ServedFileMapTest, PresentAndAbsentTablesKeyedByForkAndNumber)
{
    using VT::ServedFileMap;
    const quint64 data = ServedFileMap::key(250, 'D');
    const quint64 resource = ServedFileMap::key(250, 'R');
    // The fork letter sits above the 32-bit file number: 'D' is 0x44 and 250 is 0xFA, which gives
    // 0x44000000FA. The two forks of one file therefore never share a key.
    EXPECT_EQ(data, (quint64('D') << 32) | 250);
    EXPECT_EQ(ServedFileMap::fileNumberOf(resource), 250u);
    EXPECT_EQ(ServedFileMap::forkOf(resource), 'R');

    ServedFileMap::addPresent(data, 10);
    ServedFileMap::addPresent(data, 99); // a present key keeps its size
    quint64 size = 0;
    EXPECT_TRUE(ServedFileMap::presentSize(data, size));
    EXPECT_EQ(size, 10u);
    EXPECT_FALSE(ServedFileMap::presentSize(resource, size));
    // The store's lookups see the same table.
    EXPECT_TRUE(VT::cachedForkSize(250, 'D', size));

    ServedFileMap::addAbsent(resource);
    // The two tables are independent. This key is already present and stays so, which is why one
    // file is known while two are missing.
    ServedFileMap::addAbsent(data);
    EXPECT_TRUE(ServedFileMap::isAbsent(resource));
    EXPECT_EQ(ServedFileMap::knownFileCount(), 1u);
    EXPECT_EQ(ServedFileMap::missingFileCount(), 2u);

    // Removal takes the key out of both tables and leaves the other fork's entry alone.
    ServedFileMap::remove(data);
    EXPECT_FALSE(ServedFileMap::presentSize(data, size));
    EXPECT_FALSE(ServedFileMap::isAbsent(data));
    EXPECT_TRUE(ServedFileMap::isAbsent(resource));

    ServedFileMap::clearMissingFiles();
    EXPECT_EQ(ServedFileMap::missingFileCount(), 0u);
}

TEST_F(ServedFileMapTest, TheWorkerRecordsWhatItFindsOnDisk)
{
    using VT::ServedFileMap;
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    const QString present = VT::filesetForkFilePath(301, 'D', store.path());
    // Opening a file for writing does not create its parent folders, so they must exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(present).path()));
    QFile file(present);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    // Closing flushes the five bytes to disk before the worker can look at the size.
    file.close();
    // A folder in a fork's place is no served file.
    ASSERT_TRUE(QDir().mkpath(VT::filesetForkFilePath(302, 'D', store.path())));

    // Declared after the temporary folder, the worker is destroyed before it, so the folder
    // outlives the worker's use of it.
    VT::ServerFileMapWorker worker;
    // 301 'D' and 301 'R' share nothing although their numbers differ only in
    // the fork letter.
    worker.enqueue(301, 'D', store.path());
    worker.enqueue(301, 'R', store.path());
    worker.enqueue(302, 'D', store.path());
    quint64 size = 0;
    // The lookups finish at some point after enqueue returns, so the test polls for all three
    // results. The size is filled by the same evaluation that ends the wait.
    ASSERT_TRUE(vttest::waitUntil(
        [&] {
            return ServedFileMap::presentSize(ServedFileMap::key(301, 'D'), size)
                   && ServedFileMap::isAbsent(ServedFileMap::key(301, 'R'))
                   && ServedFileMap::isAbsent(ServedFileMap::key(302, 'D'));
        },
        5000));
    EXPECT_EQ(size, 5u);
}

TEST(FileServingStatistics, SavedDocumentIsLoadedKeyByKey)
{
    QByteArray document = MiniXML::kDocumentHeader;
    MiniXML::writeUInt64(document, "numFilesServed", 11);
    MiniXML::writeUInt64(document, "httpDataTransferred", 12);
    MiniXML::writeUInt64(document, "httpDataCacheSize", 13);
    MiniXML::writeUInt64(document, "numKBServed", 14);
    MiniXML::writeUInt64(document, "numfileID", 15);
    MiniXML::writeUInt32(document, "serverStatus", 2);
    MiniXML::writeUInt64(document, "serverRejectedSslConnectionCount", 16);
    MiniXML::writeUInt64(document, "numFilesLoaded", 21);
    MiniXML::writeUInt64(document, "numKBLoaded", 22);
    MiniXML::writeUInt64(document, "lastServerConnectTime", 23);
    // The digit in a key is the slot's position counted from 1, and the first slot has no digit.
    // These two keys fill the third slot's first and last fields; its KB field and the whole
    // second slot have no key and stay 0.
    MiniXML::writeUInt64(document, "num3FilesLoaded", 31);
    MiniXML::writeUInt64(document, "last3ServerConnectTime", 33);
    MiniXML::writeUInt64(document, "num5KBLoaded", 52); // beyond the three upstreamSlots
    MiniXML::writeUInt64(document, "numFilesRemaining", 4);
    MiniXML::writeUInt64(document, "numKBRemaining", 40);
    MiniXML::writeEnd(document);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tornelStatus"));
    QSaveFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(document);
    // QSaveFile puts the content in place only on commit, so this has to come before init reads
    // the path.
    ASSERT_TRUE(file.commit());

    VT::ServerStatistics &statistics = VT::ServerStatistics::instance();
    // The first argument sets the number of upstream slots, which is why the key for a fifth slot
    // finds no place.
    statistics.init(3, true, {}, path, dir.path());
    VT::ServerStatistics::Values v = statistics.values();
    EXPECT_EQ(v.filesServed, 11u);
    EXPECT_EQ(v.dataTransferred, 12u);
    EXPECT_EQ(v.dataCacheSize, 13u);
    EXPECT_EQ(v.kbServed, 14u);
    EXPECT_EQ(v.fileIdCount, 15u);
    EXPECT_EQ(v.serverStatus, 2u);
    EXPECT_EQ(v.rejectedTlsConnections, 16u);
    using Slot = VT::ServerStatistics::Slot;
    EXPECT_EQ(v.upstreamSlots, (QList<Slot>{{21, 22, 23}, {0, 0, 0}, {31, 0, 33}}));
    EXPECT_EQ(v.filesRemaining, 4u);
    EXPECT_EQ(v.kbRemaining, 40u);
    EXPECT_GT(v.freeDiskSpace, 0u);
    EXPECT_TRUE(v.startTime.isValid());

    // Two calls add two files, 11 + 2 = 13. Only whole KB count: 4096 bytes add 4 and 1023 add
    // none, so 14 becomes 18.
    statistics.countServed(4096);
    statistics.countServed(1023);
    v = statistics.values();
    EXPECT_EQ(v.filesServed, 13u);
    EXPECT_EQ(v.kbServed, 18u);

    // KB remaining count only with files remaining; a missing key leaves its
    // counter as it was.
    QByteArray second = MiniXML::kDocumentHeader;
    MiniXML::writeUInt64(second, "numKBRemaining", 77);
    MiniXML::writeUInt32(second, "numFilesServed", 5); // another type: not taken
    MiniXML::writeEnd(second);
    // Unlike init, load works on top of the current values. The 4 files remaining from the first
    // document are still there, so the new KB figure of 77 is accepted.
    statistics.load(second);
    v = statistics.values();
    EXPECT_EQ(v.filesRemaining, 4u);
    EXPECT_EQ(v.kbRemaining, 77u);
    EXPECT_EQ(v.filesServed, 13u);

    // Another init starts over: the served count falls from 13 to 0 and the slot list shrinks from
    // three to one.
    statistics.init(1, false, {}, QString(), QString());
    EXPECT_EQ(statistics.values().filesServed, 0u);
    EXPECT_EQ(statistics.values().upstreamSlots.size(), 1);
    // The instance outlives this test, so its thread is stopped here and does not run on into
    // later tests.
    statistics.stopStatusThread();
}

TEST(FileServingWorkItems, RequestHeadersBecomeWorkItems)
{
    TornelRequest fork;
    fork.requestType = VT::BR_REQUEST_DOWNLOAD_FILE_2;
    fork.fork = 'D';
    fork.param1 = 250;
    fork.param2 = 0x1234;
    // The word joins param4 as the upper and param3 as the lower 32 bits: 1 and 0x89abcdef give
    // 0x189abcdef. param3 is negative as a qint32, so it must be widened as unsigned; sign
    // extension would overwrite the upper half with ones.
    fork.param3 = qint32(0x89abcdefu);
    fork.param4 = 1;
    VT::ServerWorkItem item = VT::WorkerThreadPool::workItemFor(fork, nullptr);
    EXPECT_EQ(item.requestCode, VT::BR_REQUEST_DOWNLOAD_FILE_2);
    EXPECT_EQ(item.fileNumber, 250);
    EXPECT_EQ(item.fork, 'D');
    EXPECT_EQ(item.crc, 0x1234);
    EXPECT_EQ(item.version, 0);
    EXPECT_EQ(item.word, 0x189abcdefull);
    EXPECT_EQ(item.replyMarker, VT::ServerWorkItem::kReplyVersion2);

    TornelRequest container;
    container.requestType = VT::BR_REQUEST_DOWNLOAD_FILE;
    container.fork = 'F';
    container.param1 = 17;
    // For this request param2 is the container version and the CRC stays 0, while in the request
    // above the same field was the CRC and the version stayed 0. The reply marker differs as well.
    container.param2 = 4;
    item = VT::WorkerThreadPool::workItemFor(container, nullptr);
    EXPECT_EQ(item.version, 4);
    EXPECT_EQ(item.crc, 0);
    EXPECT_EQ(item.replyMarker, VT::ServerWorkItem::kReplyVersion1);
    EXPECT_FALSE(item.versionedContainerPath);

    // The result is the smaller of the pool size and a fifth of the limit, rounded down: 640 / 5
    // still allows 128, 639 / 5 gives 127 and 100 / 5 gives 20. A limit of 0 leaves no workers,
    // and a large one never raises the pool above its own size.
    const struct
    {
        quint16 pool;
        quint64 limit;
        quint16 expected;
    } sizes[] = {{128, 12288, 128}, {128, 640, 128}, {128, 639, 127}, {128, 1024, 128}, {128, 100, 20}, {128, 0, 0}};
    for (const auto &s : sizes)
        EXPECT_EQ(VT::WorkerThreadPool::poolSizeForLimit(s.pool, s.limit), s.expected) << s.limit;
}

} // namespace
