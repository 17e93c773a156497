/*
 * Checks how the client asks for HTTP fileset metadata over a messaging controller, how long it
 * keeps the answers, and how it turns an index into byte ranges to download. A fake controller
 * takes the place of the connection: a test sets its answer, calls the processor, then reads the
 * recorded subject, payload and request count. The processor needs a controller before its first
 * request, set directly or by ServerConnection::initialize. The path and range tests need no
 * controller but redirect the data root to a temporary directory, because they work out real file
 * paths.
 */
#include "transfer/FilesetSyncProcessor.h"
#include "transfer/ServerConnection.h"

#include "testing/FakeMessagingController.h"
#include "testing/PathsOverride.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>

namespace {

const char kFailure[] =
    "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";

using RecordingController = vttest::FakeMessagingController;

gpb_https_filesets::RevisionMetadataRequest requestFor(quint32 revision, quint32 version)
{
    gpb_https_filesets::RevisionMetadataRequest request;
    auto *item = request.add_items();
    item->set_revision_id(revision);
    item->set_version(version);
    return request;
}

// Expects the one error that stands for both a missing controller and an unreadable reply. Another
// exception type isn't caught here and fails the calling test.
void expectMetadataFailure(FilesetSyncProcessor &processor)
{
    try {
        processor.fetchFilesetMetaInfoFromNats(requestFor(5, 3));
        FAIL() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), kFailure);
    }
}

TEST(FilesetSyncProcessor, RequestBeforeTheConnectionStartsFails)
{
    VT::ServerConnection connection;
    // The processor exists as soon as the connection is constructed, but it has no controller
    // until initialize is called.
    ASSERT_NE(connection.filesetSyncProcessor(), nullptr);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), nullptr);
    expectMetadataFailure(*connection.filesetSyncProcessor());
}

TEST(FilesetSyncProcessor, StartHandsTheControllerOverAndALaterStartReplacesIt)
{
    RecordingController first;
    RecordingController second;
    // Declared after the controllers, so it is destroyed before them and its pointer to one of
    // them never outlives it.
    VT::ServerConnection connection;
    connection.initialize(false, 7, &first);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), &first);
    connection.initialize(false, 7, &second);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), &second);
    // A null controller replaces the former one too, so the request below fails instead of going
    // to "second". The sum of 0 shows that neither controller was used.
    connection.initialize(false, 7, nullptr);
    expectMetadataFailure(*connection.filesetSyncProcessor());
    EXPECT_EQ(first.requests + second.requests, 0);
}

TEST(FilesetSyncProcessor, RequestTravelsOnTheMetadataSubject)
{
    gpb_https_filesets::RevisionMetadataList answer;
    auto *item = answer.add_items();
    item->set_revision_id(5);
    item->set_fileset_version(3);
    const std::string answerBytes = answer.SerializeAsString();

    RecordingController controller;
    // The length is passed along because serialized bytes may contain zeros, at which a C string
    // would end.
    controller.answer = QByteArray(answerBytes.data(), int(answerBytes.size()));
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);

    const auto list = processor.fetchFilesetMetaInfoFromNats(requestFor(5, 3));
    EXPECT_EQ(controller.lastSubject, QByteArrayLiteral("client.server.https_filesets.metadata"));
    // In milliseconds, so a request waits at most three seconds for its reply.
    EXPECT_EQ(controller.lastTimeoutMs, 3000);
    gpb_https_filesets::RevisionMetadataRequest sent;
    ASSERT_TRUE(sent.ParseFromArray(controller.lastPayload.constData(), int(controller.lastPayload.size())));
    ASSERT_EQ(sent.items_size(), 1);
    EXPECT_EQ(sent.items(0).revision_id(), 5u);
    ASSERT_EQ(list.items_size(), 1);
    EXPECT_EQ(list.items(0).fileset_version(), 3u);
}

TEST(FilesetSyncProcessor, UnreadableReplyFails)
{
    RecordingController controller;
    // In protobuf a set high bit means that the number goes on in the next byte. All three bytes
    // have it set, so the first field tag never ends and parsing fails.
    controller.answer = QByteArray("\xff\xff\xff", 3);
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);
    expectMetadataFailure(processor);
    // A reply that can't be read isn't asked for again.
    EXPECT_EQ(controller.requests, 1);
}

TEST(FilesetSyncProcessor, FileDataGoesToTheDataStoreFileOfItsId)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = root.path();
    vttest::PathsOverride paths(settings);
    gpb_https_filesets::FileIndexEntry entry;
    // The field has 64 bits but a data store id only 32. 0 and 4294967295 are the ends of the
    // range and both give a path; the next number, 4294967296, throws instead of being cut down to
    // 0.
    for (quint64 id : {7ull, 0ull, 0xffffffffull}) {
        entry.set_file_id(id);
        entry.set_compressed_data_size(id + 1); // read by nobody here
        EXPECT_EQ(FilesetSyncProcessor::resolveDestinationPath(entry),
                  std::filesystem::path((root.path() + QStringLiteral("/VT%1").arg(id)).toStdString()));
    }
    entry.set_file_id(0x100000000ull);
    EXPECT_THROW(FilesetSyncProcessor::resolveDestinationPath(entry), std::out_of_range);
}

gpb_https_filesets::RevisionMetadataList listOf(quint32 revision, quint32 version, gpb_https_filesets::Status status)
{
    gpb_https_filesets::RevisionMetadataList list;
    auto *item = list.add_items();
    item->set_status(status);
    item->set_revision_id(revision);
    item->set_fileset_version(version);
    item->set_index_url("https://cdn.example/index");
    return list;
}

QByteArray bytesOf(const google::protobuf::Message &message)
{
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

TEST(FilesetSyncProcessor, SuccessfulAnswersAreKeptForADayAndOthersNever)
{
    RecordingController controller;
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);
    auto now = std::chrono::steady_clock::now();
    // The lambda holds "now" by reference, so adding hours to the variable moves the processor's
    // clock without waiting.
    processor.setSteadyClockForTest([&now] { return now; });

    controller.answer = bytesOf(listOf(5, 3, gpb_https_filesets::Queued));
    EXPECT_EQ(processor.getRevisionMetadata(5, 3).status(), gpb_https_filesets::Queued);
    EXPECT_EQ(processor.getRevisionMetadata(5, 3).status(), gpb_https_filesets::Queued);
    // A Queued answer isn't kept, so the second call asked again. This lets a caller poll until
    // the fileset is ready.
    EXPECT_EQ(controller.requests, 2);

    controller.answer = bytesOf(listOf(5, 3, gpb_https_filesets::Success));
    EXPECT_TRUE(processor.isFilesetAvailableViaHttp(5, 3));
    now += std::chrono::hours(1);
    // A different answer lies ready, so getting the old index URL shows that no request was made.
    controller.answer = bytesOf(listOf(5, 3, gpb_https_filesets::NotFound));
    EXPECT_EQ(processor.getRevisionMetadata(5, 3).index_url(), "https://cdn.example/index");
    EXPECT_EQ(controller.requests, 3);
    // 1 + 23 hours is exactly a day after the answer was stored, and at that point it has already
    // expired. The NotFound answer is fetched and makes the fileset unavailable.
    now += std::chrono::hours(23);
    EXPECT_FALSE(processor.isFilesetAvailableViaHttp(5, 3));
    EXPECT_EQ(controller.requests, 4);

    // A list of two: the cached one first, then what was asked for.
    controller.answer = bytesOf(listOf(6, 1, gpb_https_filesets::Success));
    // Puts revision 6 into the cache. The clock stands still from here, so the entry is still
    // valid for the list below.
    processor.getRevisionMetadata(6, 1);
    controller.answer = bytesOf(listOf(8, 1, gpb_https_filesets::Error));
    gpb_https_filesets::RevisionMetadataRequest both = requestFor(8, 1);
    *both.add_items() = requestFor(6, 1).items(0);
    // Asked for as 8, 6 and answered as 6, 8: callers have to match items by revision and not by
    // position. The Error status of revision 8 comes back as data, without an exception.
    const auto answer = processor.getRevisionMetadata(both);
    ASSERT_EQ(answer.items_size(), 2);
    EXPECT_EQ(answer.items(0).revision_id(), 6u);
    EXPECT_EQ(answer.items(1).revision_id(), 8u);
    gpb_https_filesets::RevisionMetadataRequest sent;
    ASSERT_TRUE(sent.ParseFromArray(controller.lastPayload.constData(), int(controller.lastPayload.size())));
    EXPECT_EQ(sent.items_size(), 1) << "only the missing revision is asked for";
}

TEST(FilesetSyncProcessor, AnAnswerWithoutTheRevisionIsAnError)
{
    RecordingController controller;
    // No bytes at all are a valid protobuf message, here a list without items. Parsing succeeds,
    // and the exception comes from the revision that isn't in the list.
    controller.answer = QByteArray();
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);
    EXPECT_THROW(processor.getRevisionMetadata(5, 3), std::runtime_error);
    EXPECT_THROW(processor.isFilesetAvailableViaHttp(5, 3), std::runtime_error);
}

TEST(FilesetSyncProcessor, RangesAreRunsOfWantedFilesWithData)
{
    QTemporaryDir root;
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = root.path();
    vttest::PathsOverride paths(settings);

    // Files 1 (10+0), 2 (0+0), 3 (5+5), 4 (8+0) in data file 7.
    gpb_https_filesets::Index index;
    auto *data = index.add_entries();
    data->set_data_suffix(7);
    // The order of the entries sets the offsets, each file taking its data and resource bytes
    // together: file 1 is at 0-9, file 3 at 10-19 and file 4 at 20-27, while file 2 takes no
    // bytes.
    for (auto [id, dataSize, resourceSize] : {std::tuple{1, 10, 0}, {2, 0, 0}, {3, 5, 5}, {4, 8, 0}}) {
        auto *entry = data->add_entries();
        entry->set_file_id(quint64(id));
        entry->set_compressed_data_size(quint64(dataSize));
        entry->set_compressed_resource_size(quint64(resourceSize));
    }
    struct Case
    {
        std::set<quint64> wanted;
        QList<QPair<QByteArray, QList<quint64>>> ranges; // header, files
    };
    // Both ends of a range are inclusive, so 20 bytes are 0-19. Files 1 and 3 join because the
    // empty file 2 leaves no gap between them; 1 and 4 stay apart because of the 10 unwanted bytes
    // of file 3. An empty file alone needs no range.
    const Case cases[] = {
        {{1, 3}, {{"bytes=0-19", {1, 3}}}},
        {{1, 4}, {{"bytes=0-9", {1}}, {"bytes=20-27", {4}}}},
        {{2}, {}},
        {{3, 4}, {{"bytes=10-27", {3, 4}}}},
    };
    for (const Case &c : cases) {
        // Removed before each case, or the file made in the first one would satisfy the check at
        // the end of all the others.
        QFile::remove(VT::Paths::fileDataPath(2));
        const QList<DataSuffixRange> ranges =
            FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(index, c.wanted);
        QList<QPair<QByteArray, QList<quint64>>> seen;
        for (const DataSuffixRange &range : ranges) {
            EXPECT_EQ(range.entry.data_suffix(), 7u);
            QList<quint64> files;
            for (const auto &entry : range.entry.entries())
                files << entry.file_id();
            seen.append({VT::makeRangeHeaderValue(range.range), files});
        }
        // The first wanted id labels a failure. Reading it needs a set that isn't empty, which
        // also holds for a new case.
        EXPECT_EQ(seen, c.ranges) << *c.wanted.begin();
        EXPECT_TRUE(QFileInfo::exists(VT::Paths::fileDataPath(2))) << "the empty file is made whatever is wanted";
    }
}

} // namespace
