// HTTPS fileset synchronisation end to end: the revision metadata from a
// responder on a real nats-server, the index and data files from the HTTPS
// stand-in, the data made with the zstd command line.

#include "transfer/FilesetSyncProcessor.h"

#include "core/FileHelpers.h"
#include "messaging/MessagingController.h"
#include "testing/FakeMessageSecurityHandler.h"
#include "testing/LogCapture.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "transfer/TmpDataFolder.h"
#include "transfer/tests/HttpDownloadWorld.h"

#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>

namespace {

using vttest::ScriptedResponse;

// The tests call FilesetSyncProcessor::processFilesetFiles() directly, without a server
// connection, so its return codes show: 0 when all wanted files are stored, 3 for a queued
// revision and -1 for a failure. SetUp turns m_files into compressed data files and an index,
// serves them from the HTTPS origin, connects the bus and hands it to the processor. A test may
// then change the metadata with answerWith() or a route with serve() before it passes the result
// of wanted() to the processor. The stored files and the requests recorded by origin and responder
// are checked afterwards.
QByteArray zstdOf(const QByteArray &bytes)
{
    return vttest::outputOrFail(QStringLiteral("zstd"), {QStringLiteral("-c"), QStringLiteral("-3")}, bytes);
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = i % 3 ? char(random.generate()) : 'v';
    return bytes;
}

QByteArray serialized(const google::protobuf::Message &message)
{
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Revision 41 version 2: data file 7 holds files 1, 2 (empty), 3 (with a
// resource fork) and 4; data file 9 holds file 5.
class HttpsFilesetSync : public vttest::HttpDownloadWorld
{
protected:
    // The served paths spell these two numbers out as "41-2", so a change here has to be made in
    // the paths as well.
    static constexpr quint32 kRevision = 41;
    static constexpr quint32 kVersion = 2;

    // An empty data or resource member means that no frame is published for that part and that its
    // size in the index is 0.
    struct SourceFile
    {
        quint64 id;
        QByteArray data;
        QByteArray resource;
        quint32 suffix;
    };

    void SetUp() override
    {
        HttpDownloadWorld::SetUp();
        if (HasFatalFailure())
            return;
        // The ids must run from 1 without gaps, because source() finds a file by its position. The
        // order also fixes where each file lies in its data file.
        m_files = {{1, randomBytes(40000, 1), {}, 7},
                   {2, {}, {}, 7},
                   {3, randomBytes(30000, 3), randomBytes(900, 33), 7},
                   {4, randomBytes(50000, 4), {}, 7},
                   {5, randomBytes(20000, 5), {}, 9}};
        gpb_https_filesets::Index index;
        QMap<quint32, QByteArray> dataFiles;
        QMap<quint32, gpb_https_filesets::DataIndexEntry *> entries;
        for (const SourceFile &file : m_files) {
            // The entry for a data file is created when its suffix is first seen. The pointers
            // kept in the map stay valid while further entries are added to the index, since
            // protobuf allocates repeated messages separately.
            if (!entries.contains(file.suffix)) {
                entries[file.suffix] = index.add_entries();
                entries[file.suffix]->set_data_suffix(file.suffix);
            }
            const QByteArray data = file.data.isEmpty() ? QByteArray() : zstdOf(file.data);
            const QByteArray resource = file.resource.isEmpty() ? QByteArray() : zstdOf(file.resource);
            auto *entry = entries[file.suffix]->add_entries();
            entry->set_file_id(file.id);
            entry->set_compressed_data_size(quint64(data.size()));
            entry->set_compressed_resource_size(quint64(resource.size()));
            // A file's data frame comes first and its resource frame follows directly. The
            // resource frame of file 3 therefore lies between the data of files 3 and 4 and counts
            // towards the offset of file 4.
            dataFiles[file.suffix] += data + resource;
            m_dataFileSizes[file.suffix] = dataFiles[file.suffix].size();
        }
        m_index = zstdOf(serialized(index));
        serve("/cdn/41-2.index.zst", m_index);
        for (auto it = dataFiles.cbegin(); it != dataFiles.cend(); ++it)
            serve(QByteArrayLiteral("/cdn/41-2.data.") + QByteArray::number(it.key()), it.value());

        ASSERT_TRUE(m_nats.start()) << qPrintable(m_nats.error());
        m_bus.setClientMessageSecurityHandler(std::make_unique<vttest::FakeMessageSecurityHandler>());
        m_bus.configureClientConnection(m_nats.clientConfiguration());
        ASSERT_TRUE(vttest::processEventsUntil([&] { return m_bus.isConnected(); }, 10000));
        m_responder = std::make_unique<vttest::NatsResponder>(m_nats);
        ASSERT_TRUE(
            m_responder->serve("client.server.https_filesets.metadata", [this](const vttest::NatsResponder::Request &) {
                QMutexLocker lock(&m_answerMutex);
                return vttest::NatsResponder::Answer{true, m_answer, {}};
            }));
        answerWith(published());
        m_processor.setMessagingController(&m_bus);
    }

    void serve(const QByteArray &path, const QByteArray &bytes)
    {
        ScriptedResponse response = ScriptedResponse::text(200, bytes);
        response.honourRange = true;
        m_origin->setRoute("GET", path, {response});
    }

    // Returns a complete, valid description by value, so that a test can take something out of it
    // before handing it to answerWith().
    gpb_https_filesets::RevisionMetadata published(gpb_https_filesets::Status status = gpb_https_filesets::Success)
    {
        gpb_https_filesets::RevisionMetadata item;
        item.set_status(status);
        item.set_revision_id(kRevision);
        item.set_fileset_version(kVersion);
        item.set_index_url(m_origin->url(QStringLiteral("/cdn/41-2.index.zst")).toString().toStdString());
        for (quint32 suffix : {7u, 9u})
            (*item.mutable_data_url())[suffix] =
                m_origin->url(QStringLiteral("/cdn/41-2.data.%1").arg(suffix)).toString().toStdString();
        return item;
    }

    void answerWith(const gpb_https_filesets::RevisionMetadata &item)
    {
        gpb_https_filesets::RevisionMetadataList list;
        *list.add_items() = item;
        QMutexLocker lock(&m_answerMutex);
        m_answer = serialized(list);
    }

    // The wanted files with their recorded sizes and CRCs.
    FilesetSyncProcessor::WantedFiles wanted(const QList<quint64> &ids) const
    {
        FilesetSyncProcessor::WantedFiles result;
        for (const SourceFile &file : m_files) {
            // An id that m_files does not contain adds nothing to the result and raises no error.
            if (!ids.contains(file.id))
                continue;
            // fileCrc32() works on a path, so the bytes go through a scratch file that is
            // overwritten for each wanted file. Size and CRC cover the uncompressed data without
            // the resource fork.
            EXPECT_TRUE(vttest::writeFile(path(QStringLiteral("crc")), file.data));
            result[file.id] = {quint64(file.data.size()), VT::fileCrc32(path(QStringLiteral("crc")))};
        }
        return result;
    }

    QByteArray stored(quint64 id) const { return vttest::readFile(VT::Paths::fileDataPath(quint32(id))); }
    // Reading alone would not tell a missing file from an empty one, and file 2 is empty, so
    // existence is checked separately.
    bool isStored(quint64 id) const { return QFileInfo::exists(VT::Paths::fileDataPath(quint32(id))); }
    const SourceFile &source(quint64 id) const { return m_files[int(id - 1)]; }

    QList<SourceFile> m_files;
    QMap<quint32, qint64> m_dataFileSizes;
    QByteArray m_index;
    // The mutex and the answer are declared before the responder whose handler uses them, so they
    // are destroyed after it. In the same way the processor is destroyed before the bus it points
    // to.
    QMutex m_answerMutex;
    QByteArray m_answer;
    vttest::NatsServer m_nats;
    msg::nats::MessagingController m_bus{nullptr};
    std::unique_ptr<vttest::NatsResponder> m_responder;
    FilesetSyncProcessor m_processor{nullptr};
};

TEST_F(HttpsFilesetSync, WantedFilesArriveInOneRangePerRunAndTheIndexIsKept)
{
    vttest::LogCapture log;
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({1, 3, 4, 5})), 0) << qPrintable(log.text());
    for (quint64 id : {1, 3, 4, 5})
        EXPECT_EQ(stored(id), source(id).data) << id;
    EXPECT_TRUE(isStored(2)) << "a file without data is created empty";
    EXPECT_EQ(stored(2), QByteArray());
    // The resource fork of file 3 is published and lies within the fetched range, but it is not
    // written to disk.
    EXPECT_FALSE(QFileInfo::exists(VT::Paths::fileDataPath(3) + QStringLiteral("R")));

    // File 2 has no data, so it does not break the run 1, 3, 4.
    const auto ranges = m_origin->requestsTo("/cdn/41-2.data.7");
    ASSERT_EQ(ranges.size(), 1);
    EXPECT_EQ(ranges.first().header("Range"), "bytes=0-" + QByteArray::number(m_dataFileSizes[7] - 1));
    EXPECT_EQ(m_origin->requestsTo("/cdn/41-2.data.9").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(VT::Paths::filesetIndexFile(kRevision, kVersion)));
    EXPECT_TRUE(VT::tmpDataFolder().isEmpty()) << "temporary files go with their download";

    // Again: the metadata from the cache, the index from the data root.
    QFile::remove(VT::Paths::fileDataPath(4));
    // Removing file 4 leaves one file to fetch, and the unchanged request counts for metadata and
    // index show that both were reused.
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({4})), 0);
    EXPECT_EQ(stored(4), source(4).data);
    EXPECT_EQ(m_responder->served().size(), 1);
    EXPECT_EQ(m_origin->requestsTo("/cdn/41-2.index.zst").size(), 1);
    const QByteArray fourOnly = m_origin->requestsTo("/cdn/41-2.data.7").last().header("Range");
    // File 4 is the last one in data file 7, so its range ends where the full range ended but
    // starts later.
    EXPECT_TRUE(fourOnly.endsWith("-" + QByteArray::number(m_dataFileSizes[7] - 1))) << fourOnly.constData();
    EXPECT_NE(fourOnly, ranges.first().header("Range"));
}

TEST_F(HttpsFilesetSync, AQueuedRevisionTouchesNothing)
{
    answerWith(published(gpb_https_filesets::Queued));
    // The code 3 is distinct from the failure code -1, so a caller can tell waiting from falling
    // back.
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({1})), 3);
    EXPECT_TRUE(m_origin->requests().isEmpty());
    EXPECT_FALSE(isStored(1));
    EXPECT_FALSE(QFileInfo::exists(VT::Paths::filesetIndexFile(kRevision, kVersion)));
}

// Any file that is not there or not right afterwards leaves the call failed,
// so the binary protocol takes over.
TEST_F(HttpsFilesetSync, AMissingLinkOrAWrongFileFailsTheCall)
{
    gpb_https_filesets::RevisionMetadata withoutNine = published();
    withoutNine.mutable_data_url()->erase(9);
    answerWith(withoutNine);
    vttest::LogCapture log;
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({1, 5})), -1);
    EXPECT_TRUE(log.contains(QStringLiteral("[FilesetSyncProcessor::processFilesetFiles] Missing download link for "
                                            "data_suffix 9 per fileset 41")));
    // The missing link fails the call as a whole but does not stop the other data file: file 1
    // from data file 7 is still stored.
    EXPECT_EQ(stored(1), source(1).data);
    EXPECT_FALSE(isStored(5));

    // A recorded CRC that the data does not have.
    FilesetSyncProcessor::WantedFiles wrong = wanted({4});
    // Flipping one bit guarantees a CRC that differs from the real one. File 4 is in data file 7,
    // whose link is present, so the earlier missing link is not what fails here.
    wrong[4].crc ^= 1;
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wrong), -1);
    EXPECT_FALSE(isStored(4)) << "a file that fails its check is removed";
}

TEST_F(HttpsFilesetSync, AnIndexThatDoesNotParseIsDeletedAndFetchedAgain)
{
    // The bytes are wrapped in a valid zstd frame, so unpacking succeeds and it is the parsing of
    // the index that fails.
    serve("/cdn/41-2.index.zst", zstdOf("\xff\xff\xff\xff not an index"));
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({1})), -1);
    // If the bad index stayed in the data root, the next call would read it again and fail even
    // though the origin now serves a good one.
    EXPECT_FALSE(QFileInfo::exists(VT::Paths::filesetIndexFile(kRevision, kVersion)));
    serve("/cdn/41-2.index.zst", m_index);
    EXPECT_EQ(m_processor.processFilesetFiles(kRevision, kVersion, wanted({1})), 0);
    EXPECT_EQ(stored(1), source(1).data);
}

} // namespace
