// A fileset revision through the server connection with HTTPS filesets on:
// the revision metadata from a responder on a real nats-server, the
// container, index and data file from the HTTPS stand-in (directly, or as
// the Tornel on its fixed port inside a network namespace of the test's
// own), and the binary protocol stand-in serving the same store for every
// fallback. The published data is made with the zstd command line.

#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "core/PropertyList.h"
#include "testing/ContainerFixture.h"
#include "testing/StandinHttpsServer.h"
#include "transfer/DownloadManager.h"
#include "transfer/FilesetSyncProcessor.h"
#include "transfer/tests/DownloadFixture.h"
#include "vantrell/vt_gpb/HttpsFilesets.pb.h"

#include <QMutex>
#include <QSslConfiguration>

namespace {

using namespace transfertest;
using vttest::ScriptedResponse;
using vttest::StandinHttpsServer;

constexpr quint32 kRevision = 501;
constexpr quint32 kVersion = 2;
// Ties the index to the metadata: the index entry for the data file carries this number, and the
// map of data links in the metadata uses it as its key. If the two differ, the data file has no
// link.
constexpr quint32 kSuffix = 1;

// Each call gives a complete zstd frame of its own. That is what allows frames to be joined into
// one data file and a single file to be cut out again by its compressed size.
QByteArray zstdOf(const QByteArray &bytes)
{
    return vttest::outputOrFail(QStringLiteral("zstd"), {QStringLiteral("-c"), QStringLiteral("-3")}, bytes);
}

// The length is passed on explicitly, because serialized protobuf data may contain zero bytes and
// would be cut at the first one if it were treated as a C string.
QByteArray serialized(const google::protobuf::Message &message)
{
    const std::string bytes = message.SerializeAsString();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Revision 501 version 2 with files 11 (larger than a read block), 12 and
// 13 (empty) in the binary stand-in's store, and published over HTTPS: the
// container as one zstd stream, the index, and data file 1 holding the
// three files.
class HttpsFilesetFiles : public DownloadFixture
{
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so without this check
        // the setup would carry on with a half-built fixture.
        if (HasFatalFailure())
            return;
        m_big = patternBytes(1300000, 1);
        // The ids and contents stated here are repeated in m_files below, and the two must agree:
        // this description feeds the binary store, while m_files feeds the HTTPS data file and the
        // expected results. The big file goes in as hex because JSON text cannot hold arbitrary
        // bytes, so its 1300000 bytes become 2600000 characters.
        const QJsonObject description{
            {QStringLiteral("revisionId"), qint64(kRevision)},
            {QStringLiteral("version"), qint64(kVersion)},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("comment"), QStringLiteral("over https")}}},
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
        ASSERT_TRUE(vttest::writeFilesetStore(description, m_store.path()));
        m_files = {{11, m_big}, {12, QByteArray("a small file")}, {13, QByteArray()}};
        useStore(*m_server, {{QStringLiteral("ssV2"), QJsonArray{statusAnswer()}}});

        // The default TLS configuration belongs to the whole process, so it is saved before the
        // test CA is added; otherwise later tests would inherit that trust.
        m_savedTls = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_savedTls;
        trusting.addCaCertificate(m_world.pki().certificate(QStringLiteral("ca")));
        QSslConfiguration::setDefaultConfiguration(trusting);
        m_restoreTls = true;
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early. The flag is set only once the saved
        // configuration is real, so an empty one is not installed as the process default.
        if (m_restoreTls)
            QSslConfiguration::setDefaultConfiguration(m_savedTls);
    }

    // The HTTPS server that publishes the revision (the origin, or the
    // Tornel) and the bus with its metadata responder, on the given port
    // (0: a free one).
    void publish(const QString &certificate, quint16 httpsPort, quint16 busPort)
    {
        StandinHttpsServer::Options options;
        options.certificatePath = m_world.pki().certPath(certificate);
        options.keyPath = m_world.pki().keyPath(certificate);
        options.askClientCertificate = true;
        options.port = httpsPort;
        m_publisher = std::make_unique<StandinHttpsServer>(options);
        ASSERT_TRUE(m_publisher->isListening());

        gpb_https_filesets::Index index;
        gpb_https_filesets::DataIndexEntry *dataFile = index.add_entries();
        dataFile->set_data_suffix(kSuffix);
        QByteArray data;
        // The index holds sizes but no offsets, so a file's position is the sum of the sizes
        // listed before it, and entries must be added in the order the frames are appended. With
        // frames of 900 and 25 bytes, file 11 starts at 0, file 12 at 900 and file 13 at 925 with
        // length 0.
        for (const auto &[id, bytes] : m_files) {
            // Compressing empty input would still give a frame of a few bytes. An empty file is
            // published as nothing at all, with a compressed size of 0.
            const QByteArray frame = bytes.isEmpty() ? QByteArray() : zstdOf(bytes);
            gpb_https_filesets::FileIndexEntry *entry = dataFile->add_entries();
            entry->set_file_id(id);
            entry->set_compressed_data_size(quint64(frame.size()));
            entry->set_compressed_resource_size(0);
            data += frame;
        }
        m_data = data;
        m_index = zstdOf(serialized(index));
        serve("/cdn/container.zst", zstdOf(vttest::readFile(storedContainer())));
        serve("/cdn/index.zst", m_index);
        serve("/cdn/data.1", m_data);

        vttest::NatsServer::Options busOptions;
        busOptions.port = busPort;
        m_nats = std::make_unique<vttest::NatsServer>(busOptions);
        ASSERT_TRUE(m_nats->start()) << qPrintable(m_nats->error());
        m_bus.setClientMessageSecurityHandler(std::make_unique<vttest::FakeMessageSecurityHandler>());
        m_bus.configureClientConnection(m_nats->clientConfiguration());
        // The connection is made while the event loop runs, so the test has to process events
        // here; it gives up after ten seconds.
        ASSERT_TRUE(vttest::processEventsUntil([&] { return m_bus.isConnected(); }, 10000));
        m_responder = std::make_unique<vttest::NatsResponder>(*m_nats);
        // The handler reads m_answer when a request comes in. A later call of answer() therefore
        // changes the reply without registering the subject again.
        ASSERT_TRUE(
            m_responder->serve("client.server.https_filesets.metadata", [this](const vttest::NatsResponder::Request &) {
                QMutexLocker lock(&m_answerMutex);
                return vttest::NatsResponder::Answer{true, m_answer, {}};
            }));
        // This has to follow the start of the publisher, since the URLs contain the port it really
        // got, which is not known beforehand when httpsPort is 0.
        answer(gpb_https_filesets::Success);

        m_connection->initialize(false, 5, &m_bus);
        // The lambda reads m_clockSkew on each call, so expireMetadata() can move the processor's
        // clock forward later without setting a new clock.
        m_connection->filesetSyncProcessor()->setSteadyClockForTest(
            [this] { return std::chrono::steady_clock::now() + m_clockSkew; });
        gpb_server::FeatureFlags flags;
        flags.set_is_http_filesets_enabled(true);
        m_connection->setFeatureFlagsForTest(flags);
    }

    // Serving a path again replaces its earlier content, which the failure cases use to swap in
    // damaged bytes and to put the good ones back. Ranges are honoured because files are fetched
    // as parts of a data file.
    void serve(const QByteArray &path, const QByteArray &bytes)
    {
        ScriptedResponse response = ScriptedResponse::text(200, bytes);
        response.honourRange = true;
        m_publisher->setRoute("GET", path, {response});
    }

    // The metadata the responder gives from now on; the URLs name the
    // origin, which is the publisher unless the Tornel stands in front.
    void answer(gpb_https_filesets::Status status, const QString &origin = QString(), bool withDataLink = true)
    {
        const auto url = [&](const char *path) {
            const QString base =
                origin.isEmpty() ? QStringLiteral("https://127.0.0.1:%1").arg(m_publisher->port()) : origin;
            return (base + QLatin1String(path)).toStdString();
        };
        gpb_https_filesets::RevisionMetadataList list;
        gpb_https_filesets::RevisionMetadata *item = list.add_items();
        item->set_status(status);
        item->set_revision_id(kRevision);
        item->set_fileset_version(kVersion);
        item->set_fileset_container_url(url("/cdn/container.zst"));
        item->set_index_url(url("/cdn/index.zst"));
        // Leaving the link out gives metadata that reports success while the index still refers to
        // data file 1.
        if (withDataLink)
            (*item->mutable_data_url())[kSuffix] = url("/cdn/data.1");
        // The message is built before the lock is taken, so the responder's handler waits for no
        // more than serializing and storing it.
        QMutexLocker lock(&m_answerMutex);
        m_answer = serialized(list);
    }

    QString storedContainer() const
    {
        return m_store.filePath(QStringLiteral("Fileset%1v%2").arg(kRevision).arg(kVersion));
    }

    // Gives a fresh idle container on each call, so repeated attempts share no state except what
    // the connection itself remembers.
    VT::FilesetContainerPtr newContainer() const
    {
        return VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 77, QStringLiteral("Tools"),
                                               QStringLiteral("r2"), VT::kStatusIdle, 0);
    }

    // The container fetched and read, and known to the catalog.
    VT::FilesetContainerPtr fetchContainer()
    {
        // EXPECT is used instead of ASSERT because a fatal assertion needs a function that returns
        // void. A failed step is therefore reported and the container is still returned.
        const VT::FilesetContainerPtr container = newContainer();
        EXPECT_EQ(container->downloadFilesetContainer(*m_connection), 0) << qPrintable(m_log.text());
        EXPECT_EQ(container->processFilesetContainer(), 0);
        // downloadAllFilesetFiles() is given just the revision number, so the container is
        // registered under that number before the files are asked for.
        m_catalog.containers.insert(kRevision, container);
        return container;
    }

    void expectFilesStored() const
    {
        for (const auto &[id, bytes] : m_files)
            EXPECT_EQ(vttest::readFile(legacyForkFilePath(id, 'D')), bytes) << id;
    }

    void removeStoredFiles() const
    {
        // The result of the removal is ignored on purpose: a file that is already gone is as good
        // as a removed one.
        for (const auto &entry : m_files)
            QFile::remove(legacyForkFilePath(entry.first, 'D'));
    }

    // Answers kept from earlier calls expire.
    void expireMetadata() { m_clockSkew += std::chrono::hours(25); }

    QByteArray m_big;
    QByteArray m_data;
    QByteArray m_index;
    // Grows by 25 hours with each expireMetadata() and is not reset within a test, so the
    // processor's clock never runs backwards.
    std::chrono::steady_clock::duration m_clockSkew{0};
    QList<QPair<quint32, QByteArray>> m_files;
    std::unique_ptr<StandinHttpsServer> m_publisher;
    std::unique_ptr<vttest::NatsServer> m_nats;
    msg::nats::MessagingController m_bus{nullptr};
    std::unique_ptr<vttest::NatsResponder> m_responder;
    QMutex m_answerMutex;
    QByteArray m_answer;
    QSslConfiguration m_savedTls;
    bool m_restoreTls = false;
};

TEST_F(HttpsFilesetFiles, AFilesetArrivesOverHttpsAlone)
{
    publish(QStringLiteral("server"), 0, 0);
    const VT::FilesetContainerPtr container = fetchContainer();
    // containerFolder() is the path of the container file itself here. The published copy is
    // compressed, so equal bytes also show that it was unpacked on arrival.
    EXPECT_EQ(vttest::readFile(container->containerFolder()), vttest::readFile(storedContainer()));
    EXPECT_EQ(accessBits(container->containerFolder()), kPrivateToOwner);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[downloadFilesetContainer] Successfully downloaded fileset container")));

    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    expectFilesStored();
    EXPECT_TRUE(m_log.contains(QStringLiteral("[downloadFilesetFiles] Successfully downloaded all the files using "
                                              "HTTP filesets for filesetID 501")));
    // One range for the run of files; no file request of the binary kind.
    const QList<vttest::RecordedRequest> ranges = m_publisher->requestsTo("/cdn/data.1");
    ASSERT_EQ(ranges.size(), 1);
    // Both ends of an HTTP range are inclusive, hence the minus one: a data file of 1000 bytes is
    // asked for as "bytes=0-999".
    EXPECT_EQ(ranges[0].header("Range"), "bytes=0-" + QByteArray::number(m_data.size() - 1));
    EXPECT_TRUE(requestsOf(QStringLiteral("dlFI")).isEmpty());
    EXPECT_TRUE(requestsOf(QStringLiteral("gFIN")).isEmpty());
    EXPECT_TRUE(requestsOf(QStringLiteral("dLAF")).isEmpty());
    EXPECT_EQ(m_responder->served().size(), 1) << "the metadata is kept for the files";
    EXPECT_TRUE(m_connection->httpMetadataMisses().isEmpty());
}

// Three answers that the revision is queued make the catalog try again
// later; the fourth goes the binary way.
TEST_F(HttpsFilesetFiles, AQueuedRevisionWaitsThreeTimesThenTheBinaryProtocolTakesOver)
{
    publish(QStringLiteral("server"), 0, 0);
    answer(gpb_https_filesets::Queued);
    for (int round = 1; round <= 3; ++round) {
        // A new container object is used in each round, so the count that rises from 1 to 3 must
        // be kept by the connection per revision.
        EXPECT_EQ(newContainer()->downloadFilesetContainer(*m_connection), 13) << round;
        EXPECT_EQ(m_connection->containerMetadataPendingCounts().value(kRevision), round);
    }
    EXPECT_TRUE(requestsOf(QStringLiteral("dlFI")).isEmpty());
    const VT::FilesetContainerPtr container = fetchContainer();
    EXPECT_EQ(requestsOf(QStringLiteral("dlFI")).size(), 1);
    EXPECT_TRUE(m_log.contains(QStringLiteral("[downloadFilesetContainer] Failed to fetch fileset metadata for HTTP "
                                              "download for revision 501, falling back to the old way")));

    // The files have a waiting count of their own: the container has already used up its three
    // rounds, yet the files again wait three times, now with -32, before the fourth call sends one
    // dLAF request.
    for (int round = 1; round <= 3; ++round)
        EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), -32) << round;
    EXPECT_TRUE(requestsOf(QStringLiteral("dLAF")).isEmpty());
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    EXPECT_EQ(requestsOf(QStringLiteral("dLAF")).size(), 1);
    expectFilesStored();
    // The HTTPS server was running all along, so an empty request list shows that a queued answer
    // keeps the client from trying the URLs that come with it.
    EXPECT_TRUE(m_publisher->requests().isEmpty());
}

// Whatever fails over HTTPS, the binary protocol brings the files, and a
// download never ends with 0 unless they are stored.
TEST_F(HttpsFilesetFiles, EveryHttpsMissEndsOnTheBinaryProtocol)
{
    publish(QStringLiteral("server"), 0, 0);
    fetchContainer();
    QByteArray corrupt = m_data;
    // XOR with a nonzero value is sure to change the byte while the length stays the same. The
    // ranges from the index still fit, and only the content is wrong.
    corrupt[corrupt.size() / 2] = char(corrupt[corrupt.size() / 2] ^ 0x55);
    gpb_https_filesets::Index otherIds;
    gpb_https_filesets::DataIndexEntry *otherFile = otherIds.add_entries();
    otherFile->set_data_suffix(kSuffix);
    gpb_https_filesets::FileIndexEntry *other = otherFile->add_entries();
    // The id is 4294967307, whose low 32 bits are 11. Code that narrowed the ids of the index to
    // 32 bits would take this entry for file 11.
    other->set_file_id((quint64(1) << 32) + 11);
    other->set_compressed_data_size(quint64(m_data.size()));
    struct Case
    {
        const char *what;
        // Runs after the loop has restored the good state, so each case describes just its one
        // deviation.
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"not published over https", [&] { answer(gpb_https_filesets::NotFound); }},
        {"a metadata error", [&] { answer(gpb_https_filesets::Error); }},
        {"corrupt data", [&] { serve("/cdn/data.1", corrupt); }},
        {"a data file without its link", [&] { answer(gpb_https_filesets::Success, QString(), false); }},
        {"an index that lists other files", [&] { serve("/cdn/index.zst", zstdOf(serialized(otherIds))); }},
        {"an index that does not parse", [&] { serve("/cdn/index.zst", zstdOf("\xff\xff\xff\xff no index")); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        removeStoredFiles();
        // An index kept from the previous round would be used instead of a fetched one, and the
        // two index cases would then test nothing.
        QFile::remove(VT::Paths::filesetIndexFile(kRevision, kVersion));
        // Without the jump in time the metadata remembered from an earlier round would be used,
        // and the answer arranged for this case would not be asked for.
        expireMetadata();
        answer(gpb_https_filesets::Success);
        serve("/cdn/index.zst", m_index);
        serve("/cdn/data.1", m_data);
        c.arrange();
        const qsizetype before = requestsOf(QStringLiteral("dLAF")).size();
        EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
        // Exactly one more request means that the fallback happened, and happened once. The count
        // is compared with its earlier value because requests from previous cases stay recorded.
        EXPECT_EQ(requestsOf(QStringLiteral("dLAF")).size(), before + 1);
        expectFilesStored();
    }
    // Not published over https, and not on the upstream either.
    expireMetadata();
    answer(gpb_https_filesets::NotFound);
    const qsizetype asked = requestsOf(QStringLiteral("gFIN")).size();
    QFile::remove(storedContainer());
    removeStoredFiles();
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), -1);
    EXPECT_GT(requestsOf(QStringLiteral("gFIN")).size(), asked);
    EXPECT_FALSE(QFile::exists(legacyForkFilePath(11, 'D')));
}

TEST_F(HttpsFilesetFiles, PropertiesComeFromContainersOnDiskOrOverHttps)
{
    publish(QStringLiteral("server"), 0, 0);
    // The list is both question and answer: the call fills in the entry that names the revision
    // and version. The lambda returns a copy of that entry, as the list ends with the call.
    const auto ask = [&] {
        gpb_server::FilesetPropertiesList list;
        gpb_server::FilesetProperty *wanted = list.add_fs_property();
        wanted->set_id(kRevision);
        wanted->set_version(kVersion);
        EXPECT_TRUE(m_connection->getFilesetPropertiesList(list)) << qPrintable(m_log.text());
        EXPECT_EQ(list.fs_property_size(), 1);
        return list.fs_property(0);
    };
    const auto comment = [](const gpb_server::FilesetProperty &property) {
        return VT::parsePlist(QByteArray::fromStdString(property.plist_data()))
            .values.value(QStringLiteral("comment"))
            .toString();
    };

    answer(gpb_https_filesets::Queued);
    const gpb_server::FilesetProperty later = ask();
    // A queued revision is not an error: the call as a whole succeeds, and the entry tells the
    // caller to come back.
    EXPECT_FALSE(later.found());
    EXPECT_TRUE(later.askagainlater());

    // Fetched over HTTPS: the container's own properties block.
    answer(gpb_https_filesets::Success);
    // The question about properties was counted in the same per-revision counter as the container
    // downloads, so it uses up one of the three waiting rounds.
    EXPECT_EQ(m_connection->containerMetadataPendingCounts().value(kRevision), 1);
    const gpb_server::FilesetProperty fetched = ask();
    EXPECT_TRUE(fetched.found());
    VT::LocalContainerFile stored(kRevision, storedContainer());
    EXPECT_EQ(QByteArray::fromStdString(fetched.plist_data()), VT::readContainerProperties(stored));
    EXPECT_EQ(comment(fetched), QStringLiteral("over https"));

    // On disk: read from there, nothing asked of anyone.
    const qsizetype busRequests = m_responder->served().size();
    // Both counts are taken after the fetch above, which left the container on disk; the next
    // question must leave them unchanged.
    const qsizetype httpsRequests = m_publisher->requests().size();
    const gpb_server::FilesetProperty local = ask();
    EXPECT_TRUE(local.found());
    EXPECT_EQ(comment(local), QStringLiteral("over https"));
    EXPECT_EQ(m_responder->served().size(), busRequests);
    EXPECT_EQ(m_publisher->requests().size(), httpsRequests);
    EXPECT_TRUE(requestsOf(QStringLiteral("FSpt")).isEmpty());
}

// The bus relayed by a Tornel on its port 20026: the downloads go to the
// Tornel's HTTPS port 20030 with the client certificate, never to the
// origin the metadata names.
class HttpsFilesetFilesThroughTornel : public HttpsFilesetFiles
{
protected:
    void SetUp() override
    {
        // The Tornel's ports are fixed, so the test needs a network of its own. When the work has
        // been handed to a child process, this process must do nothing, and so SetUp, TearDown and
        // the test body each check the flag.
        m_handedOver = vttest::handedToPrivateNetworkChild();
        if (m_handedOver)
            return;
        HttpsFilesetFiles::SetUp();
        if (HasFatalFailure())
            return;
        // The client needs this CA to accept the Tornel's certificate. QFile::copy does not
        // overwrite, so the assertion also fails if the file already exists.
        ASSERT_TRUE(QFile::copy(m_world.pki().certPath(QStringLiteral("tornelca")), m_security.caForClientsPath()));
    }
    void TearDown() override
    {
        if (!m_handedOver)
            HttpsFilesetFiles::TearDown();
    }
    bool m_handedOver = false;
};

TEST_F(HttpsFilesetFilesThroughTornel, AFilesetArrivesThroughTheTornel)
{
    if (m_handedOver)
        return;
    publish(QStringLiteral("tornel"), DownloadManager::kTornelHttpsPort, DownloadManager::kTornelBusPort);
    // An origin that answers nothing: only the Tornel can serve.
    answer(gpb_https_filesets::Success, QStringLiteral("https://origin.invalid:8443"));
    const VT::FilesetContainerPtr container = fetchContainer();
    EXPECT_EQ(vttest::readFile(container->containerFolder()), vttest::readFile(storedContainer()));
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    expectFilesStored();
    EXPECT_TRUE(requestsOf(QStringLiteral("dlFI")).isEmpty());
    EXPECT_TRUE(requestsOf(QStringLiteral("dLAF")).isEmpty());
    const QList<vttest::RecordedRequest> requests = m_publisher->requests();
    // One request each for the container, the index and the single range of the data file.
    ASSERT_EQ(requests.size(), 3);
    for (const vttest::RecordedRequest &request : requests) {
        // The connection goes to the Tornel, but the Host header keeps the origin's name and port,
        // which tells the Tornel whom the request is meant for.
        EXPECT_EQ(request.header("Host"), "origin.invalid:8443");
        EXPECT_EQ(request.header("X-Forwarded-Proto"), "https");
        EXPECT_EQ(request.clientCertificate, m_world.pki().certificate(QStringLiteral("client")));
    }
}

} // namespace
