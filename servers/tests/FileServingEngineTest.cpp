// The file-serving engine over real TLS on 127.0.0.1: certificates made at
// test time, the binary protocol's own client sockets, headers and
// single-fork download, a store of real files.
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "core/CertificateLists.h"
#include "core/FileHelpers.h"
#include "core/Monitoring.h"
#include "security/RevocationLists.h"
#include "servers/Acceptor.h"
#include "servers/FileServerSettings.h"
#include "servers/SslServer.h"
#include "servers/WorkerThreadPool.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/FileDownload.h"
#include "transfer/RequestCodes.h"
#include "transfer/RequestRouting.h"
#include "transfer/SocketMan.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Used both for the expected names in the settings and for the DNS entry of the "peer"
// certificate, which must agree for that peer to be served.
const QString kPeerName = QStringLiteral("client.test.invalid");

// The caller's connection functor: reads the request header and hands the
// socket to the worker pool.
class DispatchFunctor : public VT::VtFunctorBase
{
public:
    void notify(int event, VT::SslSocket *socket) override
    {
        if (event != 1)
            return;
        TornelRequest header;
        // A short read and a header that fails its own check end alike: the connection closes
        // without a reply.
        if (VT::readTornelRequest(socket, header) != TornelRequest::kSize || !header.isValid()) {
            socket->close();
            return;
        }
        // 1 is kHandedOver: the socket now lives in a worker's thread and must not be touched
        // here. With any other result it never left this thread, so it is closed here.
        if (VT::WorkerThreadPool::instance().submitRequest(header, socket, false) != 1)
            socket->close();
    }
};

// Runs the client's blocking work on a thread of its own while this thread
// serves the acceptor's events.
template<typename Work>
auto onClientThread(Work work)
{
    // Written by the client thread and read only after wait() has returned true, so it needs no
    // lock. The work's result type must have a default value.
    decltype(work()) result{};
    std::unique_ptr<QThread> thread(QThread::create([&] { result = work(); }));
    thread->start();
    // wait(5) gives false while the client still runs, and then events are handled for up to 5 ms.
    // A plain wait() would leave the acceptor's events unserved while the client blocks on an
    // answer.
    while (!thread->wait(5))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result;
}

// What one request brought back. Early returns leave the defaults, so connected == true with
// headerBytes == 0 means that the connection was made but no reply header came.
struct Exchange
{
    bool connected = false;
    int headerBytes = 0;
    TornelReply reply{2};
    QByteArray body;
    // Whether the engine closed the connection after the body.
    bool closedAfter = false;
};

// The bytes repeat after 251, which does not divide the piece size of 524,288, so a lost, repeated
// or misplaced piece shows in a comparison. Seed 1 begins 1, 8, 15. Two seeds below 251 differ at
// each offset, so files cannot be mistaken for one another.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed) % 251);
    return bytes;
}

// QSaveFile writes to a temporary file and renames it on commit(), so the final name never holds
// half a file. True means that all three steps worked.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A file that cannot be opened reads like an empty one, so the result tells something only when
// compared with bytes that are not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Joins the encoded records with nothing between them, as the payload of a download-all request.
// Their number is not in the payload; it goes into param1 of the header.
QByteArray workItems(const QJsonArray &records)
{
    QByteArray bytes;
    for (const QByteArray &record : vttest::BinaryProtocolStandin::encode(records))
        bytes += record;
    return bytes;
}

// The default version 1 matters: the expected block of missing forks further down names it for
// fork 303.
QJsonObject record(int fileNum, const char *fork, qint64 size, qint64 offset = 0, int version = 1)
{
    return QJsonObject{{"kind", "work_item"}, {"fileNum", fileNum}, {"fileVersion", version},
                       {"fork", fork},        {"fileSize", size},   {"fileOffset", offset}};
}

class FileServingEngineTest : public ::testing::Test
{
protected:
    // Keys and certificates are made once and shared by the tests of the suite. SetUp() installs
    // them again for each test, because TearDown() clears them.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        s_pki = new vttest::TestPki(s_dir->filePath(QStringLiteral("pki")));
        QDir().mkpath(s_pki->folder());
        // These certificates share one CA and differ in alternative name or serial, so a refusal
        // can be put down to that one difference.
        const auto issue = [](const char *name, const QStringList &names, const QString &serial = QString()) {
            vttest::TestPki::IssueOptions options;
            options.altNames = names;
            options.usage = vttest::TestPki::Usage::Client;
            options.serial = serial;
            return s_pki->issueWith(QLatin1String(name), QStringLiteral("clientsca"), QStringLiteral("peer"), options);
        };
        // The chain stops at the first step that fails, and s_ready then makes SetUp() fail each
        // test. Serial 4242 is the one that SetUp() puts on the revocation list. "strangerpeer"
        // has the right DNS name, but its CA is not among those the engine accepts for clients.
        s_ready = s_pki->createStandardSet()
                  && s_pki->createCa(QStringLiteral("clientsca"), QStringLiteral("Clients CA"))
                  && issue("peer", {QStringLiteral("DNS:") + kPeerName})
                  && issue("peernodns", {QStringLiteral("IP:127.0.0.1")})
                  && issue("peerwrongname", {QStringLiteral("DNS:other.test.invalid")})
                  && issue("peerrevoked", {QStringLiteral("DNS:") + kPeerName}, QStringLiteral("4242"))
                  && s_pki->createCa(QStringLiteral("stranger"), QStringLiteral("Stranger CA"))
                  && s_pki->issue(QStringLiteral("strangerpeer"), QStringLiteral("stranger"), QStringLiteral("peer"),
                                  {QStringLiteral("DNS:") + kPeerName}, vttest::TestPki::Usage::Client);
        if (!s_ready)
            ADD_FAILURE() << qPrintable(s_pki->errorString());
    }

    static void TearDownTestSuite()
    {
        delete s_pki;
        delete s_dir;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ready);
        ASSERT_TRUE(m_store.isValid());
        // The fork cache is process-wide and outlives a test, while the store folder does not.
        // Sizes left from an earlier test would speak of files that are gone.
        VT::clearForkCacheForTest();
        VT::setClientsCaCertificates({s_pki->certificate(QStringLiteral("clientsca"))});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The list runs from an hour ago to a day ahead, so the present lies well inside it.
        const QByteArray crl = s_pki->crlPem(QStringLiteral("clientsca"), {4242}, now.addSecs(-3600), now.addDays(1));
        ASSERT_TRUE(VT::setRevocationLists({crl})) << qPrintable(s_pki->errorString());
        VT::setServerCertificateChain({s_pki->certificate(QStringLiteral("server"))});
        VT::setServerPrivateKey(s_pki->key(QStringLiteral("server")));

        VT::FileServerSettings settings;
        settings.storeRoot = m_store.path();
        // "peer" carries only the second of these names, so the tests also show that one match is
        // enough.
        settings.expectedPeerHostNames = {QStringLiteral("tornel.test.invalid"), kPeerName};
        settings.statisticsFile = m_store.filePath(QStringLiteral("tornelStatus"));
        settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
        VT::setFileServerSettings(settings);

        // Certificates, lists and settings are process-wide and have to be in place before init()
        // begins to accept connections.
        VT::SslServer *server = VT::SslServer::instance();
        ASSERT_TRUE(server->init(2, 1, std::make_unique<DispatchFunctor>(), 0, 0, 0));
        // The ports are known only after init(), so the tests ask the acceptor for them and do not
        // rely on fixed numbers.
        m_port = server->acceptor()->port();
        m_highPriorityPort = server->acceptor()->highPriorityPort();
        ASSERT_NE(m_port, 0);
        ASSERT_NE(m_highPriorityPort, 0);
    }

    void TearDown() override
    {
        // The server goes first, so that no new request reaches the pool while it waits for its
        // workers. The keys, lists and settings are reset only afterwards, when no worker can
        // still be reading them.
        VT::SslServer::instance()->shutdown();
        VT::WorkerThreadPool::instance().shutdown();
        VT::clearRevocationLists();
        VT::setClientsCaCertificates({});
        VT::setServerCertificateChain({});
        VT::setServerPrivateKey(QSslKey());
        VT::setFileServerSettings(VT::FileServerSettings::defaults());
        VT::clearForkCacheForTest();
    }

    static VT::ClientSecurityContext context(const QString &certificate)
    {
        // Trust runs over two CAs: the client checks the server against "ca", while the engine
        // checks clients against "clientsca" from SetUp().
        VT::ClientSecurityContext context(true);
        context.configuration.setCaCertificates({s_pki->certificate(QStringLiteral("ca"))});
        context.configuration.setLocalCertificate(s_pki->certificate(certificate));
        context.configuration.setPrivateKey(s_pki->key(certificate));
        context.configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        return context;
    }

    // One request with its payload; the reply header, then up to bodyBytes.
    Exchange exchange(const TornelRequest &request, const QByteArray &payload, qint64 bodyBytes,
                      const QString &certificate = QStringLiteral("peer"), quint16 port = 0)
    {
        // Port 0 stands for the normal port; the high-priority one has to be named.
        const quint16 target = port ? port : m_port;
        return onClientThread([&, target]() mutable {
            Exchange result;
            VT::SslSocketPtr socket =
                SocketMan::getSocket(QStringLiteral("127.0.0.1"), target, context(certificate), 0, true);
            if (!socket)
                return result;
            result.connected = true;
            socket->setIoTimeoutMs(5000);
            TornelRequest header = request;
            if (socket->write(header) != TornelRequest::kSize)
                return result;
            if (!payload.isEmpty() && socket->writeRawData(payload.constData(), payload.size()) != payload.size())
                return result;
            request.makeReply(result.reply);
            // A reply that does not come ends the wait after 5,000 ms and shows as headerBytes 0,
            // so the test fails and does not hang.
            result.reply.wait.stepMs = 5000;
            result.reply.wait.limitMs = 5000;
            result.headerBytes = VT::readTornelReply(socket.get(), result.reply);
            if (result.headerBytes == 0)
                return result;
            // A negative bodyBytes asks for as many bytes as the reply states in param, for
            // replies whose size the test cannot know beforehand. The cast keeps a param with its
            // top bit set from becoming a negative count.
            if (bodyBytes < 0)
                bodyBytes = quint32(result.reply.param);
            if (bodyBytes > 0) {
                result.body = QByteArray(bodyBytes, Qt::Uninitialized);
                const qint64 got = socket->readRawData(result.body.data(), bodyBytes);
                // The read may bring fewer bytes than asked for, or a negative value on failure.
                // Cutting the body to what came keeps uninitialized bytes out of the comparisons.
                result.body.resize(qMax<qint64>(got, 0));
            }
            // Nothing more comes, and the engine ends the connection.
            const bool more = socket->bytesAvailable() > 0 || socket->QSslSocket::waitForReadyRead(2000);
            // Both parts are needed: surplus bytes give false, and so does a connection that stays
            // open and silent for the whole 2,000 ms.
            result.closedAfter = !more && socket->state() != QAbstractSocket::ConnectedState;
            return result;
        });
    }

    // The daemon's single-fork download against the engine.
    int download(const FileDownloadRequest &request)
    {
        // Just one attempt runs on a socket made here, so the test sees its result directly. -100
        // marks a failed connection, apart from the 0 and 13 the tests expect of a download.
        return onClientThread([&] {
            VT::SslSocketPtr socket =
                SocketMan::getSocket(QStringLiteral("127.0.0.1"), m_port, context(QStringLiteral("peer")), 0, true);
            if (!socket)
                return -100;
            const RequestRouting routing;
            FileDownload download(request, routing, nullptr);
            FileDownload::Attempt attempt(download, socket.get());
            attempt.run();
            return attempt.result();
        });
    }

    // Splits the word as workItemFor() joins it: 60000 gives param3 = 60000 and param4 = 0. The
    // meaning of the parameters depends on the code. param1 is the file number for a single fork,
    // the payload's byte count for properties and the record count for download-all. The word is
    // the offset for a single fork, while in a download-all request 1 marks the sender as a
    // server.
    static TornelRequest header(qint32 code, char fork, qint32 param1, qint32 param2 = 0, quint64 word = 0)
    {
        TornelRequest request;
        request.requestType = code;
        request.platform = quint8(VT::platformCode());
        request.fork = quint8(fork);
        request.param1 = param1;
        request.param2 = param2;
        request.param3 = qint32(quint32(word & 0xffffffffu));
        request.param4 = qint32(quint32(word >> 32));
        return request;
    }

    QString storeRoot() const { return m_store.path(); }

    static QTemporaryDir *s_dir;
    static vttest::TestPki *s_pki;
    static bool s_ready;
    // gtest builds a new fixture object for each test, so both folders start empty and file
    // numbers may be reused between tests.
    QTemporaryDir m_store;
    QTemporaryDir m_client;
    quint16 m_port = 0;
    quint16 m_highPriorityPort = 0;
};

QTemporaryDir *FileServingEngineTest::s_dir = nullptr;
vttest::TestPki *FileServingEngineTest::s_pki = nullptr;
bool FileServingEngineTest::s_ready = false;

TEST_F(FileServingEngineTest, ServesContainersAndForksThroughTheDownloadClient)
{
    const QByteArray container = pattern(70000, 1);
    // 1,200,000 bytes make two full pieces of 524,288 and a last one of 151,424, so full and
    // partial pieces are both covered.
    const QByteArray fork = pattern(1200000, 2); // more than two pieces
    ASSERT_TRUE(writeFile(storeContainerPath(17, storeRoot()), container));
    ASSERT_TRUE(writeFile(VT::filesetForkFilePath(250, 'D', storeRoot()), fork));
    quint32 crc = 0;
    VT::crc32Update(crc, fork.constData(), fork.size());
    // The CRC has to be on record in the store for the two comparisons with the peer's CRC further
    // down.
    ASSERT_EQ(addCRCFileForFileID(250, crc, 'D', storeRoot()), 4);

    // These bytes are a plain pattern and no real container, yet they come back whole: the engine
    // serves the file as it is and does not check the version 3 asked for.
    FileDownloadRequest wholeContainer(17, 3, 'F');
    wholeContainer.targetFilePath = m_client.filePath(QStringLiteral("container"));
    EXPECT_EQ(download(wholeContainer), 0);
    EXPECT_EQ(readFile(wholeContainer.targetFilePath), container);

    FileDownloadRequest data(250, 1, 'D');
    data.targetFilePath = m_client.filePath(QStringLiteral("VT250"));
    EXPECT_EQ(download(data), 0);
    EXPECT_EQ(readFile(data.targetFilePath), fork);

    // The peer's copy has the file's CRC: no data, the copy stays.
    const QByteArray sameSize(fork.size(), 'x');
    // Right size but wrong bytes, on purpose: had any data been sent, the x bytes would not have
    // survived.
    ASSERT_TRUE(writeFile(data.targetFilePath, sameSize));
    data.crc = qint32(crc);
    EXPECT_EQ(download(data), 0);
    EXPECT_EQ(readFile(data.targetFilePath), sameSize);

    // Another CRC: the data come again.
    data.crc = qint32(crc ^ 1);
    // One flipped bit is enough for a mismatch. The x bytes are still in place from the step
    // before, so equality with the fork proves that the data were written anew.
    EXPECT_EQ(download(data), 0);
    EXPECT_EQ(readFile(data.targetFilePath), fork);

    // Result 13 reports the missing fork, and the client must not leave an empty target file
    // behind.
    FileDownloadRequest absent(251, 1, 'R');
    absent.targetFilePath = m_client.filePath(QStringLiteral("VT251R"));
    EXPECT_EQ(download(absent), 13);
    EXPECT_FALSE(QFile::exists(absent.targetFilePath));

    // The counter is process-wide and other tests may have raised it too, so only a lower bound
    // can be checked.
    const auto requests = Monitoring::counter(Monitoring::MetricId::FilesetsFilesetContainerCountRequests).value();
    EXPECT_GE(requests, 1);
}

TEST_F(FileServingEngineTest, ServesAForkFromAnOffsetAndNothingPastItsEnd)
{
    vttest::LogCapture log;
    const QByteArray fork = pattern(100000, 3);
    ASSERT_TRUE(writeFile(VT::filesetForkFilePath(260, 'R', storeRoot()), fork));

    // 60,000 + 40,000 reaches exactly the end of the fork. The reply states the whole size
    // whatever the offset, so a client has to subtract: 100,000 - 60,000 = 40,000 bytes to read.
    Exchange fromOffset = exchange(header(VT::BR_REQUEST_DOWNLOAD_FILE_2, 'R', 260, 0, 60000), {}, 40000);
    ASSERT_TRUE(fromOffset.connected);
    ASSERT_EQ(fromOffset.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_EQ(fromOffset.reply.result, 0);
    EXPECT_EQ(fromOffset.reply.param, fork.size()); // the whole size
    EXPECT_EQ(fromOffset.body, fork.mid(60000));
    EXPECT_TRUE(fromOffset.closedAfter);

    // One byte past the end: the header still comes, but no data follow it. An offset of exactly
    // 100,000 would meet the logged condition, with nothing left to send.
    Exchange beyond = exchange(header(VT::BR_REQUEST_DOWNLOAD_FILE_2, 'R', 260, 0, 100001), {}, 0);
    ASSERT_EQ(beyond.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_TRUE(beyond.closedAfter);
    EXPECT_TRUE(beyond.body.isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("assert: (0 == fileSize || fileNum.fileOffset <= fileSize). "
                                            "filesize:100000. fileOffset:100001")));

    // A fork letter the store has no path for gets no reply.
    Exchange unknownFork = exchange(header(VT::BR_REQUEST_DOWNLOAD_FILE_2, 'M', 260), {}, 0);
    EXPECT_TRUE(unknownFork.connected);
    // Here the request ends before a header is sent, unlike the offset past the end above, where
    // one had come.
    EXPECT_EQ(unknownFork.headerBytes, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("failed to form a path for the requested file")));

    // The high-priority port serves the same.
    Exchange priority = exchange(header(VT::BR_REQUEST_DOWNLOAD_FILE_2, 'R', 260, 0, 99990), {}, 10,
                                 QStringLiteral("peer"), m_highPriorityPort);
    // 99,990 + 10 = 100,000, so this also reads up to the last byte.
    EXPECT_EQ(priority.body, fork.mid(99990));
}

TEST_F(FileServingEngineTest, AnswersFilesetPropertiesFromTheContainersInTheStore)
{
    // This has to be a real container and not a pattern, because the engine reads the version and
    // the properties out of it.
    const QByteArray container = vttest::makeFilesetContainer(
        QJsonObject{{"revisionId", 40}, {"version", 2}, {"properties", QJsonObject{{"name", "Served"}}}});
    ASSERT_FALSE(container.isEmpty());
    ASSERT_TRUE(writeFile(storeContainerPath(40, storeRoot()), container));

    gpb_server::FilesetPropertiesList request;
    // Asked out of order and with fileset 40 under two versions. The reply thus shows the sorting
    // by id and then version, and that a container of version 2 does not answer for version 3.
    for (const auto &[id, version] : {std::pair{41u, 1u}, std::pair{40u, 2u}, std::pair{40u, 3u}}) {
        gpb_server::FilesetProperty *property = request.add_fs_property();
        property->set_id(id);
        property->set_version(version);
        property->set_found(false);
    }
    std::string bytes;
    ASSERT_TRUE(request.SerializeToString(&bytes));
    const QByteArray payload(bytes.data(), qsizetype(bytes.size()));
    // param1 tells the engine how many payload bytes to read; -1 makes the client take the body's
    // length from the reply.
    Exchange answer = exchange(header(VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 'P', qint32(payload.size())), payload, -1);
    ASSERT_EQ(answer.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_EQ(answer.reply.requestType, VT::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    ASSERT_EQ(answer.body.size(), answer.reply.param);
    gpb_server::FilesetPropertiesList reply;
    ASSERT_TRUE(reply.ParseFromArray(answer.body.constData(), int(answer.body.size())));
    ASSERT_EQ(reply.fs_property_size(), 3);
    // In ascending pair order; only the container of that version is found.
    EXPECT_EQ(reply.fs_property(0).id(), 40u);
    EXPECT_EQ(reply.fs_property(0).version(), 2u);
    EXPECT_TRUE(reply.fs_property(0).found());
    // The name was given only in the container's properties, so finding it shows that the data
    // came from that file and that found is no empty claim.
    EXPECT_NE(QByteArray::fromStdString(reply.fs_property(0).plist_data()).indexOf("Served"), -1);
    EXPECT_EQ(reply.fs_property(1).version(), 3u);
    EXPECT_FALSE(reply.fs_property(1).found());
    EXPECT_EQ(reply.fs_property(2).id(), 41u);
    EXPECT_FALSE(reply.fs_property(2).found());

    // Bytes that are no list: the connection ends without a reply.
    vttest::LogCapture log;
    // Each ff byte says that another byte of the same number follows, so the list breaks off
    // inside its first tag. param1 matches the 3 bytes sent, so the read succeeds and it is the
    // parsing that fails.
    Exchange garbage = exchange(header(VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 'P', 3), QByteArray("\xff\xff\xff"), 0);
    EXPECT_EQ(garbage.headerBytes, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Could not parse request from 127.0.0.1")));
}

TEST_F(FileServingEngineTest, DownloadAllReportsMissingForksOrServesThemAll)
{
    vttest::LogCapture log;
    const QByteArray first = pattern(3000, 4);
    const QByteArray second = pattern(600000, 5);
    ASSERT_TRUE(writeFile(VT::filesetForkFilePath(300, 'D', storeRoot()), first));
    ASSERT_TRUE(writeFile(VT::filesetForkFilePath(300, 'R', storeRoot()), second));

    // 301 has no file in the store but states size 0, and the set still counts as complete. The
    // third record starts at 500,000, so the body is 3,000 + 100,000 = 103,000 bytes.
    const QByteArray complete =
        workItems({record(300, "D", first.size()), record(301, "D", 0), record(300, "R", second.size(), 500000)});
    Exchange all = exchange(header(VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', 3), complete,
                            first.size() + second.size() - 500000);
    ASSERT_EQ(all.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_EQ(all.reply.result, 0);
    // The forks follow each other in record order with nothing between them, so a client can split
    // the body only by the sizes and offsets it asked for.
    EXPECT_EQ(all.body, first + second.mid(500000));
    EXPECT_TRUE(all.closedAfter);

    // One fork is there and two are missing. Version 7 differs from the default, so the replies
    // below show that the version is passed on.
    const QByteArray someMissing =
        workItems({record(300, "D", first.size()), record(302, "R", 10, 0, 7), record(303, "D", 5)});
    // From a client: the first missing fork in the header.
    Exchange client = exchange(header(VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', 3), someMissing, 0);
    ASSERT_EQ(client.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_EQ(client.reply.result, -1);
    // Number and version travel in extra[0] and extra[1], and the fork letter takes the place of
    // the platform. 303 is missing as well but goes unmentioned.
    EXPECT_EQ(client.reply.extra[0], 302);
    EXPECT_EQ(client.reply.extra[1], 7);
    EXPECT_EQ(client.reply.platform, 'R');
    EXPECT_TRUE(log.contains(QStringLiteral("requested fileset file: 302 R not found")));

    // From the server: every missing fork in one block.
    Exchange server = exchange(header(VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', 3, 0, 1), someMissing, 22);
    ASSERT_EQ(server.headerBytes, TornelReply::kSizeVersion2);
    EXPECT_EQ(server.reply.result, -1);
    // 4 bytes for the count and 4 + 4 + 1 for each missing fork: 4 + 2 * 9 = 22.
    EXPECT_EQ(server.reply.param, 22);
    QByteArray block;
    // The expected block is put together by hand in big-endian order, so a change of the engine's
    // layout or byte order fails the comparison.
    auto word = [&block](quint32 value) {
        char bytes[4];
        qToBigEndian(value, bytes);
        block.append(bytes, 4);
    };
    word(2);
    word(302);
    word(7);
    block.append('R');
    word(303);
    word(1);
    block.append('D');
    EXPECT_EQ(server.body, block);
    EXPECT_TRUE(log.contains(QStringLiteral("2 files cannot be found for request download all fileset files")));

    // A fork that went from the disk after it was seen leaves the map and
    // ends the reply.
    ASSERT_TRUE(QFile::remove(VT::filesetForkFilePath(300, 'D', storeRoot())));
    Exchange gone = exchange(header(VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', 1),
                             workItems({record(300, "D", first.size())}), 0);
    // The size remembered from the requests above still makes the fork count as present, so the
    // header says 0. Only then does the file turn out to be gone, and the connection ends with no
    // data.
    EXPECT_EQ(gone.reply.result, 0);
    EXPECT_TRUE(gone.closedAfter);
    quint64 size = 0;
    EXPECT_FALSE(VT::cachedForkSize(300, 'D', size));

    // Counts the peer states are capped before anything is read.
    Exchange huge = exchange(header(VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'D', 0x7fffffff), {}, 0);
    // The limit is 1,048,576 records; this count would mean about 96 GiB at 48 bytes each. No
    // payload is sent, so the refusal has to come from the number alone.
    EXPECT_EQ(huge.headerBytes, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Illegal download Fileset packet received from")));
    Exchange hugeProperties = exchange(header(VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 'P', 0x7fffffff), {}, 0);
    EXPECT_EQ(hugeProperties.headerBytes, 0);
    // "read: 0" shows that the size was refused before a single payload byte was taken.
    EXPECT_TRUE(log.contains(QStringLiteral("failed to read request, expected: 2147483647, read: 0")));
}

TEST_F(FileServingEngineTest, RefusesRevokedAndUnexpectedPeers)
{
    vttest::LogCapture log;
    const QByteArray fork = pattern(100, 6);
    ASSERT_TRUE(writeFile(VT::filesetForkFilePath(270, 'D', storeRoot()), fork));
    const TornelRequest request = header(VT::BR_REQUEST_DOWNLOAD_FILE_2, 'D', 270);

    // This certificate has an IP entry and no DNS name and is served. The refusal by name below
    // concerns a DNS name that is not among the expected ones.
    EXPECT_EQ(exchange(request, {}, 100, QStringLiteral("peernodns")).body, fork);

    VT::SslServer *server = VT::SslServer::instance();
    // The count may already be above zero, so the checks below go by the difference.
    const int rejectedBefore = server->rejectedConnections();
    // Each row fails a different check: the revocation list, the expected names and the chain to a
    // known CA. The revoked and the stranger's certificate both carry the right name, so the name
    // cannot be what stops them.
    const struct
    {
        const char *certificate;
        const char *logLine;
    } refused[] = {
        {"peerrevoked", "is in CRL, closing socket with peer 127.0.0.1"},
        {"peerwrongname", "Client certificate does not have an expected Subject Alternative Name, but "
                          "other.test.invalid, closing socket with peer 127.0.0.1"},
        {"strangerpeer", "SSL Error with peer 127.0.0.1"},
    };
    int expectedRejections = rejectedBefore;
    for (const auto &c : refused) {
        SCOPED_TRACE(c.certificate);
        const Exchange answer = exchange(request, {}, 100, QLatin1String(c.certificate));
        EXPECT_EQ(answer.headerBytes, 0);
        EXPECT_TRUE(answer.body.isEmpty());
        ++expectedRejections;
        // The client may see the connection end before the server has counted it, so the count is
        // awaited for up to 5,000 ms while this thread handles events.
        EXPECT_TRUE(vttest::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return server->rejectedConnections() >= expectedRejections;
            },
            5000));
        EXPECT_TRUE(log.contains(QLatin1String(c.logLine))) << c.logLine;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Serial number 0x")));
}

TEST_F(FileServingEngineTest, TheTlsPortPausesAtOneHundredSockets)
{
    VT::Acceptor *acceptor = VT::SslServer::instance()->acceptor();
    // Sockets that already exist count towards the limit, so only the rest are made: with 3 alive
    // and a limit of 100, that is 97.
    const int already = VT::SslSocket::liveSocketCount();
    std::vector<std::unique_ptr<VT::SslSocket>> sockets;
    for (int i = already; i < VT::Acceptor::kMaxConnections; ++i)
        sockets.push_back(std::make_unique<VT::SslSocket>(0, false, true));
    // Called directly, so the pause can be checked at once without running the event loop.
    acceptor->checkListening();
    EXPECT_FALSE(acceptor->isAccepting());
    EXPECT_EQ(Monitoring::gauge(Monitoring::MetricId::TcpIsListening).value(), 0);

    // One socket less: the acceptor hears of it and accepts again.
    sockets.pop_back();
    // No call to checkListening() this time: the notice of the destroyed socket arrives through
    // the event loop, which is why events are handled while waiting.
    EXPECT_TRUE(vttest::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return acceptor->isAccepting();
        },
        5000));
    EXPECT_EQ(Monitoring::gauge(Monitoring::MetricId::TcpIsListening).value(), 1);
    sockets.clear();
}

// Stands outside the fixture, so no SetUp() starts the server. The instance is shared by the
// process, so after the tests above this also needs shutdown() to have left no acceptor.
TEST(FileServingIdle, WithoutInitNothingListensAndNothingRuns)
{
    vttest::LogCapture log;
    VT::SslServer *server = VT::SslServer::instance();
    EXPECT_EQ(server->acceptor(), nullptr);
    EXPECT_FALSE(server->listen(0, 0));
    EXPECT_FALSE(server->setPaused(true));
    // Without a functor nobody could take the connections, so init() refuses, and the check below
    // makes sure that it leaves no acceptor behind.
    EXPECT_FALSE(server->init(1, 1, nullptr, 0, 0, 0));
    EXPECT_TRUE(log.contains(QStringLiteral("Calling SslServer::init() with no functor set")));
    EXPECT_EQ(server->acceptor(), nullptr);
    { // a socket going away with no acceptor changes nothing
        VT::SslSocket socket(0, false, true);
    }
    EXPECT_EQ(server->acceptor(), nullptr);
}

} // namespace
