#include "transfer/FilesetSyncProcessor.h"
#include "transfer/ServerConnection.h"

#include "messaging/KeyValueReaderBase.h"
#include "messaging/KeyValueWriterBase.h"
#include "messaging/MessagingControllerBase.h"

#include "testing/PathsOverride.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const char kFailure[] =
    "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";

// Answers every request with a fixed payload and remembers what it was asked.
// The operations the processor never calls fail loudly.
class RecordingController : public msg::MessagingControllerBase
{
public:
    RecordingController()
        : msg::MessagingControllerBase(nullptr)
    { }

    msg::Message request(const msg::Message &message, const std::int64_t &timeoutMs, const msg::Headers &) override
    {
        lastSubject = message.subject;
        lastPayload = message.data;
        lastTimeoutMs = int(timeoutMs);
        ++requests;
        return msg::Message(message.subject, answer);
    }
    void reply(const msg::Message &, const QByteArray &, const msg::Headers &) override { unexpected(); }
    void replyWithServiceError(const msg::Message &, int, const std::string &, const QByteArray &,
                               const msg::Headers &) override
    {
        unexpected();
    }
    QString getLocalIP() override { return unexpected(), QString(); }
    bool isConnected() override { return unexpected(), false; }
    void connectStatusChanged(QObject *, std::function<void(natsConnStatus)>) override { unexpected(); }
    std::string connectedServer() override { return unexpected(), std::string(); }
    void publish(const msg::Message &) override { unexpected(); }
    std::unique_ptr<msg::KeyValueReaderBase> createKeyValueReader(const QString &) override
    {
        return unexpected(), nullptr;
    }
    std::unique_ptr<msg::KeyValueWriterBase> createKeyValueWriter(const QString &) override
    {
        return unexpected(), nullptr;
    }
    void subscribeTo(msg::Subscription *) override { unexpected(); }

    static void unexpected() { throw std::logic_error("not used by the processor"); }

    QByteArray answer;
    QByteArray lastSubject;
    QByteArray lastPayload;
    int lastTimeoutMs = 0;
    int requests = 0;
};

gpb_https_filesets::RevisionMetadataRequest requestFor(quint32 revision, quint32 version)
{
    gpb_https_filesets::RevisionMetadataRequest request;
    auto *item = request.add_items();
    item->set_revision_id(revision);
    item->set_version(version);
    return request;
}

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
    ASSERT_NE(connection.filesetSyncProcessor(), nullptr);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), nullptr);
    expectMetadataFailure(*connection.filesetSyncProcessor());
}

TEST(FilesetSyncProcessor, StartHandsTheControllerOverAndALaterStartReplacesIt)
{
    RecordingController first;
    RecordingController second;
    VT::ServerConnection connection;
    connection.initialize(false, 7, &first);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), &first);
    connection.initialize(false, 7, &second);
    EXPECT_EQ(connection.filesetSyncProcessor()->messagingController(), &second);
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
    controller.answer = QByteArray(answerBytes.data(), int(answerBytes.size()));
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);

    const auto list = processor.fetchFilesetMetaInfoFromNats(requestFor(5, 3));
    EXPECT_EQ(controller.lastSubject, QByteArrayLiteral("client.server.https_filesets.metadata"));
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
    controller.answer = QByteArray("\xff\xff\xff", 3);
    FilesetSyncProcessor processor;
    processor.setMessagingController(&controller);
    expectMetadataFailure(processor);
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
    for (quint64 id : {7ull, 0ull, 0xffffffffull}) {
        entry.set_file_id(id);
        entry.set_compressed_data_size(id + 1); // read by nobody here
        EXPECT_EQ(FilesetSyncProcessor::resolveDestinationPath(entry),
                  std::filesystem::path((root.path() + QStringLiteral("/VT%1").arg(id)).toStdString()));
    }
    entry.set_file_id(0x100000000ull);
    EXPECT_THROW(FilesetSyncProcessor::resolveDestinationPath(entry), std::out_of_range);
}

} // namespace
