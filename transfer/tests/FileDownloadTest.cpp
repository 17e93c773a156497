#include "transfer/FileDownload.h"
#include "transfer/FileDownloadMock.h"
#include "transfer/tests/DownloadFixture.h"

#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using namespace transfertest;

class FileDownloadTest : public DownloadFixture
{ };

TEST_F(FileDownloadTest, ForksArriveWholeWithTheirCrcPrivateToRoot)
{
    struct Case
    {
        char fork;
        quint64 number;
        qint32 version;
        const char *storeName;
        qsizetype size;
    };
    // The M number needs more than 32 bits: 5 * 2^32 + 42 = 21474836522, as in its store name. It
    // travels split, 42 in param1 and 5 in param4, so losing the high half would ask for fork 42
    // instead. Its size of 0 checks that an empty fork still replaces the older file.
    const Case cases[] = {
        {'F', 1234, 3, "Fileset1234v3", 1300000}, // more than two reception blocks
        {'D', 77, 0, "VT77", 524288},
        {'M', (quint64(5) << 32) | 42u, 0, "M21474836522", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storeName);
        const QByteArray bytes = storeFork(QLatin1String(c.storeName), c.size, int(c.fork));
        // The older file gets a mode wider than 0600, so the check below shows that a download
        // does not inherit the mode of the file it replaces.
        ASSERT_TRUE(vttest::writeFile(target(), "an older file, readable by all"));
        QFile::setPermissions(target(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

        FileDownloadRequest request(c.number, c.version, c.fork);
        request.targetFilePath = target();
        request.crc = 99; // not the upstream's
        request.option = 1;
        EXPECT_EQ(m_connection->downloadFile(request), 0) << qPrintable(m_log.text());
        EXPECT_EQ(vttest::readFile(target()), bytes);
        EXPECT_EQ(accessBits(target()),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner); // 0600

        const QList<vttest::BinaryRequestRecord> sent = requestsOf(QStringLiteral("dlFI"));
        ASSERT_FALSE(sent.isEmpty());
        const QJsonObject &f = sent.last().fields;
        EXPECT_EQ(f.value(QStringLiteral("fork")).toInt(), int(c.fork));
        EXPECT_EQ(f.value(QStringLiteral("platform")).toInt(), int('L'));
        EXPECT_EQ(f.value(QStringLiteral("userId")).toInt(), 0);
        EXPECT_EQ(quint32(f.value(QStringLiteral("param1")).toInteger()), quint32(c.number));
        // The meaning of param2 depends on the fork: for F it carries the version, 3 here, and for
        // D and M the CRC the caller gave, 99.
        EXPECT_EQ(f.value(QStringLiteral("param2")).toInt(), c.fork == 'F' ? c.version : 99);
        EXPECT_EQ(f.value(QStringLiteral("param3")).toInt(), 1);
        EXPECT_EQ(quint32(f.value(QStringLiteral("param4")).toInteger()), quint32(c.number >> 32));
    }
}

TEST_F(FileDownloadTest, AForkWithTheUpstreamsCrcIsKeptWhenItsSizeMatches)
{
    const QByteArray bytes = storeFork(QStringLiteral("VT5"), 4000, 5);
    FileDownloadRequest request(5, 0, 'D');
    request.targetFilePath = target();
    request.crc = qint32(crcOf(bytes));

    // Same size, other bytes: taken as the unchanged file, no body read.
    const QByteArray sameSize(4000, 'x');
    ASSERT_TRUE(vttest::writeFile(target(), sameSize));
    EXPECT_EQ(fetchOnce(request), 0);
    EXPECT_EQ(vttest::readFile(target()), sameSize);

    ASSERT_TRUE(vttest::writeFile(target(), "short"));
    // The CRC claims that the file is current, but 5 bytes are not the 4000 of the upstream. The
    // attempt gives -1 and repairs nothing; to get the body the caller has to ask again with a CRC
    // of 0, as below.
    EXPECT_EQ(fetchOnce(request), -1);
    EXPECT_EQ(vttest::readFile(target()), QByteArray("short"));

    // Without a CRC of its own the body always comes.
    request.crc = 0;
    EXPECT_EQ(fetchOnce(request), 0);
    EXPECT_EQ(vttest::readFile(target()), bytes);
}

TEST_F(FileDownloadTest, AFailedAttemptGivesItsResultAndLeavesTheTargetAsItWas)
{
    const QByteArray bytes = storeFork(QStringLiteral("Fileset9v2"), 700000, 9);
    // Raw bytes in place of a framed answer, then a close. The client is left with an incomplete
    // header and gives 130, while a close without a single byte gives -10.
    const QJsonObject tenHeaderBytes{
        {QStringLiteral("parts"),
         QJsonArray{QJsonObject{{QStringLiteral("kind"), QStringLiteral("raw")},
                                {QStringLiteral("hex"), QStringLiteral("56615472646c46490000")}}}},
        {QStringLiteral("close"), true}};
    struct Case
    {
        const char *what;
        QJsonObject answer;
        int result;
    };
    // Upstream results are translated before the caller sees them: -5 becomes 129 and -3 becomes
    // -9, while -1 and -6 both become 13, so a caller can't tell a missing fork from a full
    // upstream disk. The cut body stops 100000 bytes short of its 700000.
    const Case cases[] = {
        {"busy", serve({{QStringLiteral("result"), -5}}), 129},
        {"not found", serve({{QStringLiteral("result"), -1}}), 13},
        {"no disk space upstream", serve({{QStringLiteral("result"), -6}}), 13},
        {"another error", serve({{QStringLiteral("result"), -3}}), -9},
        {"wrong crc", serve({{QStringLiteral("crc"), 12345}}), 132},
        {"corrupted body", serve({{QStringLiteral("corrupt"), true}}), 132},
        {"cut body", serve({{QStringLiteral("cut_after"), 600000}}), -6},
        {"closed after the request", closeWithoutReply(), -10},
        {"ten header bytes", tenHeaderBytes, 130},
    };
    FileDownloadRequest request(9, 2, 'F');
    request.targetFilePath = target();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        useStore(*m_server, {{QStringLiteral("dlFI"), QJsonArray{c.answer}}});
        // Written anew for each case, so that damage done by one case can't be mistaken for the
        // work of the next.
        ASSERT_TRUE(vttest::writeFile(target(), "previous"));
        EXPECT_EQ(fetchOnce(request), c.result);
        EXPECT_EQ(vttest::readFile(target()), QByteArray("previous"));
    }
    // The log runs on through all the cases, so the line from the wrong CRC case is still found
    // after the loop.
    EXPECT_TRUE(m_log.contains(QStringLiteral("invalid crc: 12345 for file: ") + target()));

    // An upstream CRC of 0 accepts the bytes as they come.
    useStore(*m_server, {{QStringLiteral("dlFI"), QJsonArray{serve({{QStringLiteral("crc"), 0}})}}});
    EXPECT_EQ(fetchOnce(request), 0);
    EXPECT_EQ(vttest::readFile(target()), bytes);

    // Nothing listens on this port. A refused connection has its own result, 131, apart from the
    // -10 of a connection that was made and then closed.
    pointPreferencesAt(closedPort());
    EXPECT_EQ(fetchOnce(request), 131);
}

TEST_F(FileDownloadTest, DownloadFileRetriesByPolicyThenFallsOverToTheNextUpstream)
{
    const QByteArray bytes = storeFork(QStringLiteral("Fileset8v1"), 3000, 8);
    std::unique_ptr<BinaryProtocolStandin> busyTornel = m_world.standin(QStringLiteral("tornel"));
    ASSERT_TRUE(busyTornel);
    // One scripted answer serves all the tries, because the last answer of a list is repeated.
    useStore(*busyTornel, {{QStringLiteral("dlFI"), QJsonArray{serve({{QStringLiteral("result"), -5}})}}});
    // The client connects to the port one above the configured one, hence the "- 1" in both
    // preferences. It tries tornel1, which is busy, then tornel2, where nothing listens, and at
    // last the server, which holds the fork.
    const quint16 unreachable = closedPort();
    // With routing on, every request goes to the current upstream.
    pointPreferencesAt(
        m_server->port(), 0,
        QStringLiteral("tornelRouting=true\nconnectorProbeAttempts=1\ntornel1=127.0.0.1\ntornel1Port=%1\n"
                       "tornel2=127.0.0.1\ntornel2Port=%2\n")
            .arg(busyTornel->port() - 1)
            .arg(unreachable - 1));

    EXPECT_EQ(m_connection->downloadFile(8, 1, 'F', target()), 0) << qPrintable(m_log.text());
    EXPECT_EQ(vttest::readFile(target()), bytes);

    int busyAnswers = 0;
    for (const vttest::BinaryRequestRecord &r : busyTornel->requests())
        busyAnswers += r.code == QLatin1String("dlFI");
    EXPECT_EQ(busyAnswers, 31); // the first try and 30 retries
    EXPECT_EQ(requestsOf(QStringLiteral("dlFI")).size(), 1);
    // The waits show the path taken: 30 by the ask-again policy at tornel1, 20 by the connection
    // policy at tornel2, and none at the server, 50 in all. The policies count from n = 0, while
    // the log counts from 1, so its "1/30" belongs to n = 0.
    QList<qint64> expected;
    for (quint32 n = 0; n < 30; ++n)
        expected.append(kAskAgainRetryPolicy.sleepBeforeRetryMs(n));
    for (quint32 n = 0; n < 20; ++n)
        expected.append(kConnectionRetryPolicy.sleepBeforeRetryMs(n));
    EXPECT_EQ(m_sleeper.sleeps, expected);
    EXPECT_TRUE(m_log.contains(
        QStringLiteral("[downloadFile] Operation failed (reason = upstream answered 'Ask Again' (tornel downloading or "
                       "max client limit hit)) - sleep 750ms and retry (1/30)")));

    // A not-found answer ends the download at once, without retries.
    m_sleeper.sleeps.clear();
    // The connection stays with the upstream it fell over to. Had it gone back to tornel1, the
    // busy answers would have brought new waits.
    EXPECT_EQ(m_connection->downloadFile(8, 2, 'F', target()), 13);
    EXPECT_TRUE(m_sleeper.sleeps.isEmpty());
}

TEST_F(FileDownloadTest, ThePresenceCheckAsksAgainWhileTheUpstreamIsBusy)
{
    storeFork(QStringLiteral("Fileset31v4"), 10, 1);
    // Starts at a value that no answer here gives, so the 0 below must have been written by the
    // call.
    qint32 answer = 99;
    EXPECT_TRUE(m_connection->filesetOnTornel(31, 4, answer));
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(m_connection->filesetOnTornel(31, 5, answer));
    EXPECT_EQ(answer, -1);
    EXPECT_TRUE(m_sleeper.sleeps.isEmpty());

    useStore(*m_server, {{QStringLiteral("gFIN"), QJsonArray{serve({{QStringLiteral("result"), -5}}),
                                                             serve({{QStringLiteral("result"), -5}}), serve()}}});
    // Two busy answers cost two waits and the third answer ends the check. The waits start at 500
    // ms, not at the 750 ms of downloadFile, so the two follow different policies.
    EXPECT_EQ(m_connection->fileOnTornelWithRetries(31, 'F', 4), 0);
    EXPECT_EQ(m_sleeper.sleeps, (QList<qint64>{500, 1000}));
    const QList<vttest::BinaryRequestRecord> checks = requestsOf(QStringLiteral("gFIN"));
    ASSERT_FALSE(checks.isEmpty());
    EXPECT_EQ(checks.last().fields.value(QStringLiteral("fork")).toInt(), int('F'));
    EXPECT_EQ(checks.last().fields.value(QStringLiteral("param1")).toInt(), 31);
    EXPECT_EQ(checks.last().fields.value(QStringLiteral("param2")).toInt(), 4);
}

// QA mode stays on for the rest of the process once a mock exists.
TEST_F(FileDownloadTest, QaMocksAnswerDownloadsWithoutTheNetwork)
{
    const QString source = m_store.filePath(QStringLiteral("mocked"));
    ASSERT_TRUE(vttest::writeFile(source, "mocked container"));
    VT::client::FileDownloadMock copying(70, 1, source);
    VT::client::FileDownloadMock refusing(71, 1, -9);
    // The counter belongs to the process and may already be above 0, so the test compares the
    // difference.
    const int unmatched = VT::unmatchedMockRequests();

    // The mock is matched before the missing target path is noticed, so this failed call counts as
    // the first of the two hits of "copying".
    EXPECT_EQ(fetchOnce(FileDownloadRequest(70, 1, 'F')), -7); // no target path
    FileDownloadRequest request(70, 1, 'F');
    request.targetFilePath = target();
    EXPECT_EQ(m_connection->downloadFile(request), 0);
    EXPECT_EQ(vttest::readFile(target()), QByteArray("mocked container"));
    EXPECT_EQ(m_connection->downloadFile(71, 1, 'F', target()), -9);
    // Both mocks answer for the F fork. The same number and version with D matches neither, gives
    // 13 and raises the unmatched count by one.
    EXPECT_EQ(m_connection->downloadFile(70, 1, 'D', target()), 13);
    EXPECT_EQ(copying.hitCount(), 2);
    EXPECT_EQ(refusing.hitCount(), 1);
    EXPECT_EQ(VT::unmatchedMockRequests(), unmatched + 1);
    EXPECT_TRUE(m_server->requests().isEmpty());
}

} // namespace
