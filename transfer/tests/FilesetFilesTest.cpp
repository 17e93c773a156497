#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "testing/ContainerFixture.h"
#include "testing/PrivateTmpfs.h"
#include "transfer/tests/DownloadFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace transfertest;

constexpr quint32 kRevision = 501;
constexpr quint32 kVersion = 2;

// The work items of a "dLAF" request as the stand-in received them.
struct SentItem
{
    quint32 fileNum;
    char fork;
    qint64 offset;
    qint64 size;
    quint32 crc;
};
QList<SentItem> itemsOf(const vttest::BinaryRequestRecord &request)
{
    QList<SentItem> items;
    // An item takes 48 bytes, so three files make a payload of 144. The condition keeps the reads
    // inside the payload, and a tail shorter than one item is left out.
    for (qsizetype at = 0; at + 48 <= request.payload.size(); at += 48) {
        const uchar *item = reinterpret_cast<const uchar *>(request.payload.constData() + at);
        // The numbers are big-endian. The two 64-bit fields start 12 bytes apart, so they can't
        // both be aligned to 8 bytes; qFromBigEndian reads from a plain byte pointer and doesn't
        // need alignment.
        items.append({qFromBigEndian<quint32>(item + 4), char(item[12]), qFromBigEndian<qint64>(item + 24),
                      qFromBigEndian<qint64>(item + 36), qFromBigEndian<quint32>(item + 44)});
    }
    return items;
}

// A fileset revision whose container and forks lie in the stand-in's store;
// the client fetches the container first and reads it.
class FilesetFilesTest : public DownloadFixture
{
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the setup would go on with a half-built fixture.
        if (HasFatalFailure())
            return;
        m_big = patternBytes(1300000, 1); // more than two reception blocks
        m_description = QJsonObject{
            {QStringLiteral("revisionId"), qint64(kRevision)},
            {QStringLiteral("version"), qint64(kVersion)},
            {QStringLiteral("files"),
             QJsonArray{
                 QJsonObject{{QStringLiteral("fileId"), 11},
                             {QStringLiteral("name"), QStringLiteral("big.bin")},
                             {QStringLiteral("dataHex"), QString::fromLatin1(m_big.toHex())}},
                 QJsonObject{{QStringLiteral("fileId"), 12},
                             {QStringLiteral("name"), QStringLiteral("small.txt")},
                             {QStringLiteral("data"), QStringLiteral("a small file")}},
                 QJsonObject{{QStringLiteral("fileId"), 13},
                             {QStringLiteral("name"), QStringLiteral("empty")},
                             {QStringLiteral("data"), QString()}},
             }},
        };
        ASSERT_TRUE(vttest::writeFilesetStore(m_description, m_store.path()));
        script(serve(), statusAnswer());
    }

    // The answers of "dLAF" (and "ssV2" for the status reports).
    void script(const QJsonValue &files, const QJsonObject &status, const QJsonArray &more = {})
    {
        // The first answer is for the first request and "more" for those that follow; the last one
        // is repeated as long as requests come. A call replaces the earlier script.
        QJsonArray answers{files};
        for (const QJsonValue &answer : more)
            answers.append(answer);
        useStore(*m_server, {{QStringLiteral("dLAF"), answers}, {QStringLiteral("ssV2"), QJsonArray{status}}});
    }

    VT::FilesetContainerPtr fetchContainer()
    {
        auto container = VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 77, QStringLiteral("Tools"),
                                                         QStringLiteral("r2"), VT::kStatusIdle, 0);
        // These are EXPECTs because a fatal gtest assertion can't be used in a function that
        // returns a value. After a failure the container is still registered and returned, and the
        // test goes on.
        EXPECT_EQ(container->downloadFilesetContainer(*m_connection), 0) << qPrintable(m_log.text());
        EXPECT_EQ(container->processFilesetContainer(), 0);
        // downloadAllFilesetFiles looks the revision up here, so a container that isn't inserted
        // can't be found by its number.
        m_catalog.containers.insert(kRevision, container);
        return container;
    }

    QByteArray stored(quint32 fileId) const { return vttest::readFile(legacyForkFilePath(fileId, 'D')); }

    QJsonObject m_description;
    QByteArray m_big;
};

TEST_F(FilesetFilesTest, AContainerAndItsFilesArriveWithTheirCrcs)
{
    const VT::FilesetContainerPtr container = fetchContainer();
    const QString containerPath = container->containerFolder();
    // containerFolder() gives the path of the container file itself, not of a directory around it.
    EXPECT_EQ(vttest::readFile(containerPath),
              vttest::readFile(m_store.filePath(QStringLiteral("Fileset%1v%2").arg(kRevision).arg(kVersion))));
    EXPECT_FALSE(QFile::exists(containerPath + QStringLiteral(".tmp")));
    EXPECT_EQ(accessBits(containerPath), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ASSERT_EQ(container->files().size(), 3);

    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    EXPECT_EQ(stored(11), m_big);
    EXPECT_EQ(stored(12), QByteArray("a small file"));
    // Checked apart from the content, since comparing with an empty array might not tell an empty
    // file from a missing one.
    EXPECT_TRUE(QFile::exists(legacyForkFilePath(13, 'D')));
    EXPECT_EQ(stored(13), QByteArray());
    EXPECT_EQ(accessBits(legacyForkFilePath(11, 'D')), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(container->status(), VT::kStatusDownloaded);

    const QList<vttest::BinaryRequestRecord> requests = requestsOf(QStringLiteral("dLAF"));
    ASSERT_EQ(requests.size(), 1);
    // For this request param1 is the number of work items that follow in the payload.
    EXPECT_EQ(requests[0].fields.value(QStringLiteral("param1")).toInt(), 3);
    EXPECT_EQ(requests[0].fields.value(QStringLiteral("fork")).toInt(), int('D'));
    const QList<SentItem> items = itemsOf(requests[0]);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].fileNum, 11u);
    EXPECT_EQ(items[0].fork, 'D');
    EXPECT_EQ(items[0].size, m_big.size());
    EXPECT_EQ(items[0].crc, crcOf(m_big));
    EXPECT_EQ(items[0].offset, 0);
    EXPECT_EQ(items[2].size, 0);

    // Status 2 at the start, then 3 (not active) at the end.
    QList<int> statuses;
    for (const vttest::BinaryRequestRecord &r : requestsOf(QStringLiteral("ssV2"))) {
        gpb_client::FilesetStatus status;
        ASSERT_TRUE(status.ParseFromString(r.payload.toStdString()));
        EXPECT_EQ(status.fs_revision_id(), kRevision);
        statuses.append(status.status());
    }
    // The reports between the first and the last are left open, so their number may change without
    // breaking the test.
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), VT::kStatusDownloading);
    EXPECT_EQ(statuses.last(), VT::kStatusDownloaded);

    // Stored whole and checked: only the empty fork is listed again.
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0);
    const QList<vttest::BinaryRequestRecord> again = requestsOf(QStringLiteral("dLAF"));
    ASSERT_EQ(again.size(), 2);
    const QList<SentItem> second = itemsOf(again[1]);
    // Forks 11 and 12 have the right size and CRC and are skipped. With a size of 0, fork 13 is
    // listed anew at each new download, even though its file is there.
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second[0].fileNum, 13u);
}

TEST_F(FilesetFilesTest, ACutTransferResumesAtItsOffset)
{
    const VT::FilesetContainerPtr container = fetchContainer();
    // The first answer breaks off inside big.bin, the first item, after 700000 of its 1300000
    // bytes; the second answer serves normally.
    script(serve({{QStringLiteral("cut_after"), 700000}}), statusAnswer(), QJsonArray{serve()});
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    EXPECT_EQ(stored(11), m_big);
    EXPECT_EQ(m_sleeper.sleeps, (QList<qint64>{1000}));
    const QList<vttest::BinaryRequestRecord> requests = requestsOf(QStringLiteral("dLAF"));
    ASSERT_EQ(requests.size(), 2);
    const QList<SentItem> second = itemsOf(requests[1]);
    // All three are asked for again, because the cut came before small.txt and the empty fork had
    // been sent. The offset of the first is what was already stored, so 600000 bytes are left for
    // it.
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[0].offset, 700000);

    // A partly stored fork of a new download is listed from its size; one
    // of the right size and a wrong CRC from the start; one too long is
    // deleted and listed from the start.
    QFile::remove(legacyForkFilePath(12, 'D'));
    ASSERT_TRUE(vttest::writeFile(legacyForkFilePath(11, 'D'), m_big.left(1000)));
    ASSERT_TRUE(vttest::writeFile(legacyForkFilePath(13, 'D'), "too long"));
    VT::ServerConnection::WorkItems list;
    qint64 total = 0;
    qint64 toDownload = 0;
    // Building the list also changes the disk: the 8 bytes stored for fork 13, whose right size is
    // 0, are deleted here and not during the transfer.
    m_connection->buildDownloadList(list, container->files(), total, toDownload);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].fileOffset, 1000);
    EXPECT_EQ(list[1].fileOffset, 0);
    EXPECT_EQ(list[2].fileOffset, 0);
    EXPECT_FALSE(QFile::exists(legacyForkFilePath(13, 'D')));
    // The total counts all forks in full, 1300000 + 12 + 0 = 1300012. What is left to download is
    // less by the 1000 bytes kept of fork 11: 1299012.
    EXPECT_EQ(total, m_big.size() + 12);
    EXPECT_EQ(toDownload, total - 1000);
}

TEST_F(FilesetFilesTest, UpstreamFailuresEndWithTheirResults)
{
    fetchContainer();
    struct Case
    {
        const char *what;
        QJsonObject answer;
        qint32 result;
        int requests; // on the one upstream, the server
    };
    // The count includes the first request: busy and a failed CRC are tried 60 more times, a full
    // upstream disk 20 more times, and a missing fileset not again. A busy upstream keeps its own
    // code, -5, at the end, while the last two cases share -32. In the corrupt case the number is
    // a file id, so small.txt alone is damaged.
    const Case cases[] = {
        {"not found", serve({{QStringLiteral("result"), -1}}), 12, 1},
        {"busy", serve({{QStringLiteral("result"), -5}}), -5, 61},
        {"no disk space upstream", serve({{QStringLiteral("result"), -6}}), -32, 21},
        {"a fork that fails its CRC", serve({{QStringLiteral("corrupt"), 12}}), -32, 61},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The recorded requests add up over the cases, so each case counts from here. The forks
        // are removed below, or those stored by an earlier case would shorten the list.
        const qsizetype before = requestsOf(QStringLiteral("dLAF")).size();
        for (quint32 id : {11u, 12u, 13u})
            QFile::remove(legacyForkFilePath(id, 'D'));
        script(c.answer, statusAnswer());
        EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), c.result);
        const QList<vttest::BinaryRequestRecord> requests = requestsOf(QStringLiteral("dLAF"));
        EXPECT_EQ(requests.size() - before, c.requests);
        if (QLatin1String(c.what) == QLatin1String("a fork that fails its CRC")) {
            // Only the failed fork is asked for again, from its start.
            const QList<SentItem> again = itemsOf(requests.last());
            // Fork 13 is missing from the repeated request although it is empty: within one
            // download a fork that has arrived isn't listed again, unlike at the start of a new
            // download.
            ASSERT_EQ(again.size(), 1);
            EXPECT_EQ(again[0].fileNum, 12u);
            EXPECT_EQ(again[0].offset, 0);
            EXPECT_FALSE(QFile::exists(legacyForkFilePath(12, 'D')));
            EXPECT_EQ(stored(11), m_big);
        }
    }
}

TEST_F(FilesetFilesTest, TooLittleSpaceForTheFilesAndItsMarginIsADiskFull)
{
    fetchContainer();
    // Set after the container is fetched, so that the margin meets the file download alone. 2^60
    // bytes is more than the disk has free, however small the files are. The cast comes before the
    // shift because a 32-bit int can't hold the value.
    pointPreferencesAt(m_server->port(), 0, QStringLiteral("freeSpaceMargin=%1\n").arg(qint64(1) << 60));
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 9);
    // The space is checked before anything is asked for, so no request goes out.
    EXPECT_TRUE(requestsOf(QStringLiteral("dLAF")).isEmpty());
    EXPECT_TRUE(m_log.contains(QStringLiteral("Error! Downloading fileset 501 failed, disk full!")));
}

// A data root on a full disk: nothing half-written is left behind.
TEST_F(FilesetFilesTest, AFullDiskFailsTheDownloadsAndLeavesNoHalfWrittenFile)
{
    constexpr quint32 kLargeRevision = 502;
    QJsonObject large = m_description;
    large.insert(QStringLiteral("revisionId"), qint64(kLargeRevision));
    large.insert(
        QStringLiteral("properties"),
        QJsonObject{{QStringLiteral("blob"),
                     QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(patternBytes(700000, 7).toHex())}}}});
    // The blob of 700000 bytes makes this container alone larger than the 512 KiB disk below.
    ASSERT_TRUE(vttest::writeFilesetStore(large, m_store.path()));
    const QString manifest = m_world.dataRoot() + QStringLiteral("/manifest");
    // Written before the small disk is mounted over the data root; the checks below still find it
    // there, along with the client's certificate and key.
    ASSERT_TRUE(vttest::writeFile(manifest, "the manifest before"));
    storeFork(QStringLiteral("M42"), 600000, 4);
    pointPreferencesAt(m_server->port(), 0, QStringLiteral("freeSpaceMargin=0\n"));

    vttest::PrivateTmpfs small(m_world.dataRoot(), 512 * 1024);
    ASSERT_TRUE(small.isMounted() && small.error().isEmpty()) << qPrintable(small.error());

    // The fork has 600000 bytes and the disk 524288, so writing fails partway. The old manifest
    // survives, which means that it isn't overwritten in place.
    EXPECT_EQ(m_connection->downloadManifestFile(manifest, 42, 'M', 1), -6);
    EXPECT_EQ(vttest::readFile(manifest), QByteArray("the manifest before"));

    VT::FilesetContainer tooLarge(nullptr, kLargeRevision, kVersion, 78, QStringLiteral("Large"), QString(),
                                  VT::kStatusIdle, 0);
    // A container that can't be stored gives 13, not the 9 that its files give below.
    EXPECT_EQ(tooLarge.downloadFilesetContainer(*m_connection), 13);

    // The container fits; its files do not.
    auto container = VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 77, QStringLiteral("Tools"),
                                                     QStringLiteral("r2"), VT::kStatusIdle, 0);
    EXPECT_EQ(container->downloadFilesetContainer(*m_connection), 0);
    ASSERT_EQ(container->processFilesetContainer(), 0);
    m_catalog.containers.insert(kRevision, container);
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 9) << qPrintable(m_log.text());
    // One request did go out: with a margin of 0 the full disk is met while storing the bytes, not
    // before asking as with the huge margin.
    EXPECT_EQ(requestsOf(QStringLiteral("dLAF")).size(), 1);

    // Only whole files, and a fork that may stay partial for its resume.
    QStringList names = QDir(m_world.dataRoot()).entryList(QDir::Files | QDir::Hidden);
    // The sort is case-sensitive and puts capitals first. Hidden files are listed too, so a
    // leftover temporary file with a leading dot would be noticed. Neither Fileset502v2 nor forks
    // 12 and 13 may appear.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Fileset501v2"), QStringLiteral("VT11"), QStringLiteral("client.crt"),
                                  QStringLiteral("client.key"), QStringLiteral("manifest")}));
    EXPECT_LT(QFileInfo(legacyForkFilePath(11, 'D')).size(), m_big.size());
}

} // namespace
