// Delivers a fileset of 1,000 files (100 MiB in all, in ten folders) from the
// stand-in management server to active: the container fetched and read, the
// files downloaded over the binary request protocol (CRC-checked), then
// activated into their target folder with owners, modes and dates, as root
// into a temporary root. Beside it, in the same iteration, the same tree as a
// tar archive fetched with curl from nginx over HTTPS and unpacked with
// `tar -x` (which restores the same owners, modes and dates); the two take
// turns at going first, so both meet the same machine load and the
// write-back of the other's files. Counters:
//   ratio            curl+tar time / client time (1 or more: the client is as fast)
//   client_MiBps, curl_tar_MiBps   fileset bytes per second
//   activate_share   the activation's share of the client's time
//   tar_share        the unpacking's share of curl+tar's time
// Then the same download is read by OpenSSL alone from the stand-in: the
// request the client sent last, sent again over a fresh TLS connection, its
// files written and CRC-checked. That shows what the stand-in's serving
// costs, apart from the client:
//   download_MiBps        the client's download (after the container)
//   bare_download_MiBps   the same request read by OpenSSL alone
//   curl_MiBps            curl's fetch of the archive from nginx
// The client reports its statuses to the stand-in as the daemon does. Every
// file is written below one scratch folder (in /dev/shm when there is one,
// VTCLD_BENCH_SCRATCH names another). Run by hand, as root:
//     build/bench/fileset_delivery_bench [--benchmark_filter=...]

#include "bench/CurlRun.h"
#include "bench/StandinClient.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "testing/ContainerFixture.h"
#include "testing/SystemRootFolder.h"
#include "transfer/ServerWorkItemNetwork.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kKiB = 1024;
constexpr qint64 kTotalBytes = 100 * kMiB;
constexpr int kFiles = 1000;
constexpr int kFolders = 10;
constexpr quint32 kRevision = 901;
constexpr quint32 kVersion = 1;
constexpr int kTopFolderId = 200;
constexpr qint64 kFirstModified = 1600000000; // seconds since the epoch
constexpr int kTarTimeoutMs = 600000;
const QString kTopName = QStringLiteral("bench");
const QString kArchiveName = QStringLiteral("fileset.tar");

struct Setup
{
    vtbench::StandinClient client;
    vtbench::BenchCatalog catalog;
    std::unique_ptr<vttest::SystemRootFolder> root;
    VT::FilesetContainerPtr container;
    qint64 archiveSize = 0;

    QString clientTarget() const { return root->path() + QLatin1Char('/') + kTopName; }
    QString tarFolder() const { return client.dir.filePath(QStringLiteral("tar-target")); }
    QString archive() const { return client.dir.filePath(kArchiveName); }
    QString bareFolder() const { return client.dir.filePath(QStringLiteral("bare")); }
};

Setup *setup = nullptr;

// Sizes from 4 to 196 KiB in a scattered order, 100 MiB in all.
qint64 fileSize(int index)
{
    if (index == kFiles - 1) {
        qint64 others = 0;
        for (int i = 0; i < kFiles - 1; ++i)
            others += fileSize(i);
        return kTotalBytes - others;
    }
    return 4 * kKiB + qint64((index * 37) % 97) * 2 * kKiB;
}

// The number of regular files below a folder and their bytes.
QPair<int, qint64> filesBelow(const QString &folder)
{
    QPair<int, qint64> found{0, 0};
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++found.first;
        found.second += it.fileInfo().size();
    }
    return found;
}

bool holdsTheFileset(const QString &folder, QString *error)
{
    const QPair<int, qint64> found = filesBelow(folder);
    if (found.first == kFiles && found.second == kTotalBytes)
        return true;
    *error = QStringLiteral("%1 holds %2 files of %3 bytes").arg(folder).arg(found.first).arg(found.second);
    return false;
}

// The container fetched and read, its files downloaded and activated.
double clientDelivery(double *downloadSeconds, double *activateSeconds, QString *error)
{
    QDir(setup->clientTarget()).removeRecursively();
    QFile::remove(VT::Paths::filesetContainerFile(kRevision, kVersion));
    setup->container = VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 1, QStringLiteral("Bench"),
                                                       QStringLiteral("r1"), VT::kStatusIdle, 0);
    setup->catalog.containers.insert(kRevision, setup->container);
    VT::FilesetContainer &container = *setup->container;
    container.setFileFetcher(setup->client.connection.get());

    QElapsedTimer timer;
    timer.start();
    if (container.downloadFilesetContainer(*setup->client.connection) != 0
        || container.processFilesetContainer() != 0) {
        *error = QStringLiteral("the container did not arrive");
        return -1;
    }
    const qint64 downloadStart = timer.nsecsElapsed();
    const qint32 downloaded = setup->client.connection->downloadAllFilesetFiles(kRevision);
    if (downloaded != 0) {
        *error = QStringLiteral("the download ended with %1").arg(downloaded);
        return -1;
    }
    const qint64 activationStart = timer.nsecsElapsed();
    const int activated = container.activateAllFiles();
    const qint64 end = timer.nsecsElapsed();
    if (activated != 0 || !container.isActive()) {
        *error = QStringLiteral("the activation ended with %1").arg(activated);
        return -1;
    }
    *downloadSeconds = (activationStart - downloadStart) / 1e9;
    *activateSeconds = (end - activationStart) / 1e9;
    return holdsTheFileset(setup->clientTarget(), error) ? end / 1e9 : -1;
}

// Seconds of `tar -xf` of the archive into the folder, negative on failure.
double untar(const QString &archive, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(QStringLiteral("tar"), {QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder});
    if (!process.waitForFinished(kTarTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

bool sslReadAll(SSL *ssl, char *data, qint64 size)
{
    while (size > 0) {
        size_t got = 0;
        if (SSL_read_ex(ssl, data, size_t(size), &got) != 1)
            return false;
        data += got;
        size -= qint64(got);
    }
    return true;
}

bool sslWriteAll(SSL *ssl, const QByteArray &bytes)
{
    size_t written = 0;
    return SSL_write_ex(ssl, bytes.constData(), size_t(bytes.size()), &written) == 1 && written == size_t(bytes.size());
}

// The last fileset download the client asked for, read again by OpenSSL
// alone: a TLS connection to the stand-in with the client's certificate,
// the server's checked against the test CA; each file written below
// bareFolder() in pieces of the client's size with its CRC checked.
double bareDownload(QString *error)
{
    vttest::BinaryRequestRecord request;
    for (const vttest::BinaryRequestRecord &record : setup->client.standin->requests()) {
        if (record.code == QLatin1String("dLAF"))
            request = record;
    }
    if (request.header.isEmpty()) {
        *error = QStringLiteral("the client asked for no download");
        return -1;
    }
    QDir(setup->bareFolder()).removeRecursively();
    QDir().mkpath(setup->bareFolder());
    const QByteArray ca = QFile::encodeName(setup->client.caPath());
    const QByteArray certificate = QFile::encodeName(setup->client.pki->certPath(QStringLiteral("client")));
    const QByteArray key = QFile::encodeName(setup->client.pki->keyPath(QStringLiteral("client")));

    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), ca.constData(), nullptr) != 1
        || SSL_CTX_use_certificate_file(context.get(), certificate.constData(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_use_PrivateKey_file(context.get(), key.constData(), SSL_FILETYPE_PEM) != 1) {
        *error = QStringLiteral("cannot load the test certificates into OpenSSL");
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(setup->client.standin->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    const auto fail = [fd, error](const QString &what) {
        ::close(fd);
        *error = what;
        return -1.0;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return fail(QStringLiteral("cannot connect to the stand-in"));
    if (SSL_connect(ssl.get()) != 1)
        return fail(QStringLiteral("the TLS handshake with the stand-in failed"));
    char replyBytes[TornelReply::kSizeVersion2];
    if (!sslWriteAll(ssl.get(), request.header + request.payload)
        || !sslReadAll(ssl.get(), replyBytes, sizeof replyBytes))
        return fail(QStringLiteral("the stand-in did not answer the download"));
    QDataStream replyStream(QByteArray::fromRawData(replyBytes, sizeof replyBytes));
    replyStream.setVersion(HeaderWait::kStreamVersion);
    TornelReply reply(2);
    if (reply.fromStream(replyStream) != TornelReply::kSizeVersion2 || reply.result != TornelReply::kSuccess)
        return fail(QStringLiteral("the stand-in refused the download"));

    std::vector<char> buffer(size_t(VT::SslSocket::kChunkBytes));
    const int items = int(request.payload.size() / ServerWorkItemNetwork::kSize);
    for (int i = 0; i < items; ++i) {
        ServerWorkItemNetwork item;
        std::memcpy(&item, request.payload.constData() + i * ServerWorkItemNetwork::kSize, sizeof item);
        item.swapByteOrder();
        const QByteArray path = QFile::encodeName(setup->bareFolder() + QStringLiteral("/VT%1").arg(item.fileNum));
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (file < 0)
            return fail(QStringLiteral("cannot write %1").arg(QFile::decodeName(path)));
        uLong crc = ::crc32(0, nullptr, 0);
        for (qint64 left = item.fileSize - item.fileOffset; left > 0;) {
            const qint64 piece = std::min<qint64>(left, qint64(buffer.size()));
            if (!sslReadAll(ssl.get(), buffer.data(), piece) || ::write(file, buffer.data(), size_t(piece)) != piece) {
                ::close(file);
                return fail(QStringLiteral("the bare download was cut"));
            }
            crc = ::crc32(crc, reinterpret_cast<const Bytef *>(buffer.data()), uInt(piece));
            left -= piece;
        }
        ::close(file);
        if (quint32(crc) != quint32(item.fileCRC))
            return fail(QStringLiteral("file %1 read by OpenSSL fails its CRC").arg(item.fileNum));
    }
    SSL_shutdown(ssl.get());
    ::close(fd);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return holdsTheFileset(setup->bareFolder(), error) ? seconds : -1;
}

double curlAndTar(double *curlSeconds, double *tarSeconds, QString *error)
{
    QDir(setup->tarFolder()).removeRecursively();
    QFile::remove(setup->archive());
    QDir().mkpath(setup->tarFolder());
    qint64 peak = 0;
    const double fetched = vtbench::runCurl(setup->client.nginx->url(QLatin1Char('/') + kArchiveName),
                                            setup->client.caPath(), setup->archive(), setup->archiveSize, &peak, error);
    if (fetched < 0)
        return -1;
    *curlSeconds = fetched;
    *tarSeconds = untar(setup->archive(), setup->tarFolder());
    if (*tarSeconds < 0) {
        *error = QStringLiteral("tar -x failed");
        return -1;
    }
    return holdsTheFileset(setup->tarFolder(), error) ? fetched + *tarSeconds : -1;
}

void BM_FilesetToActiveBesideCurlAndTar(benchmark::State &state)
{
    double clientSeconds = 0;
    double downloadSeconds = 0;
    double activateSeconds = 0;
    double curlTarSeconds = 0;
    double curlSeconds = 0;
    double tarSeconds = 0;
    double bareSeconds = 0;
    bool clientFirst = false;
    for (auto _ : state) {
        QString error;
        double download = 0;
        double activate = 0;
        double fetch = 0;
        double tar = 0;
        double client = 0;
        double curl = 0;
        if (clientFirst)
            client = clientDelivery(&download, &activate, &error);
        if (client >= 0)
            curl = curlAndTar(&fetch, &tar, &error);
        if (!clientFirst && curl >= 0)
            client = clientDelivery(&download, &activate, &error);
        const double bare = client >= 0 && curl >= 0 ? bareDownload(&error) : -1;
        if (client < 0 || curl < 0 || bare < 0) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        clientSeconds += client;
        downloadSeconds += download;
        activateSeconds += activate;
        curlTarSeconds += curl;
        curlSeconds += fetch;
        tarSeconds += tar;
        bareSeconds += bare;
        clientFirst = !clientFirst;
    }
    const double mib = double(kTotalBytes) / kMiB * double(state.iterations());
    state.counters["client_MiBps"] = mib / clientSeconds;
    state.counters["curl_tar_MiBps"] = mib / curlTarSeconds;
    state.counters["ratio"] = curlTarSeconds / clientSeconds;
    state.counters["activate_share"] = activateSeconds / clientSeconds;
    state.counters["tar_share"] = tarSeconds / curlTarSeconds;
    state.counters["download_MiBps"] = mib / downloadSeconds;
    state.counters["bare_download_MiBps"] = mib / bareSeconds;
    state.counters["curl_MiBps"] = mib / curlSeconds;
}

BENCHMARK(BM_FilesetToActiveBesideCurlAndTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

bool setAttributes(const QString &path, quint32 uid, quint32 gid, quint32 mode, qint64 modified)
{
    const QByteArray name = QFile::encodeName(path);
    struct utimbuf times = {time_t(modified), time_t(modified)};
    return ::chown(name.constData(), uid, gid) == 0 && ::chmod(name.constData(), mode) == 0
           && ::utime(name.constData(), &times) == 0;
}

// The tree in a staging folder (archived, then removed) and the same bytes
// as the forks of the stand-in's store, with the container describing them.
bool prepare(Setup &local, QString *error)
{
    vtbench::StandinClient &client = local.client;
    const QJsonObject replies{{QStringLiteral("ssV2"), QJsonArray{vttest::BinaryProtocolStandin::serverReplyAnswer(
                                                           QStringLiteral("ssV2"), {0, 0, 0, 1, 0})}}};
    if (!client.start(replies, false, &local.catalog, error))
        return false;
    local.root = std::make_unique<vttest::SystemRootFolder>();
    if (!local.root->isValid()) {
        *error = QStringLiteral("cannot make the temporary root");
        return false;
    }

    const QString staging = client.dir.filePath(QStringLiteral("staging"));
    QJsonArray folders{QJsonObject{{QStringLiteral("folderId"), kTopFolderId}, {QStringLiteral("name"), kTopName}}};
    for (int f = 1; f <= kFolders; ++f) {
        const QString name = QStringLiteral("part%1").arg(f, 2, 10, QLatin1Char('0'));
        folders.append(QJsonObject{{QStringLiteral("folderId"), kTopFolderId + f},
                                   {QStringLiteral("parentId"), kTopFolderId},
                                   {QStringLiteral("name"), name}});
        QDir().mkpath(staging + QLatin1Char('/') + kTopName + QLatin1Char('/') + name);
    }
    QJsonArray files;
    for (int i = 0; i < kFiles; ++i) {
        const int id = i + 1;
        const int folder = 1 + i % kFolders;
        const QString name = QStringLiteral("file%1.bin").arg(id, 4, 10, QLatin1Char('0'));
        const QByteArray bytes = vttest::patternBytes(fileSize(i), id);
        const quint32 owner = i % 3 == 0 ? 1 : 0;
        const quint32 mode = i % 4 == 0 ? 0755 : 0644;
        const qint64 modified = kFirstModified + i;
        const QString fork = client.store() + QStringLiteral("/VT%1").arg(id);
        const QString staged =
            QStringLiteral("%1/%2/part%3/%4").arg(staging, kTopName).arg(folder, 2, 10, QLatin1Char('0')).arg(name);
        if (!vttest::writeFile(fork, bytes) || !QFile::link(fork, staged)
            || !setAttributes(staged, owner, owner, mode, modified)) {
            *error = QStringLiteral("cannot write file %1 of the fileset").arg(id);
            return false;
        }
        files.append(
            QJsonObject{{QStringLiteral("fileId"), id},
                        {QStringLiteral("folderId"), kTopFolderId + folder},
                        {QStringLiteral("name"), name},
                        {QStringLiteral("dataSize"), bytes.size()},
                        {QStringLiteral("dataCrc"),
                         qint64(::crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())))},
                        {QStringLiteral("uid"), int(owner)},
                        {QStringLiteral("gid"), int(owner)},
                        {QStringLiteral("mode"), int(mode)},
                        {QStringLiteral("created"), kFirstModified},
                        {QStringLiteral("modified"), modified}});
    }
    const QByteArray container =
        vttest::makeFilesetContainer(QJsonObject{{QStringLiteral("revisionId"), qint64(kRevision)},
                                                 {QStringLiteral("version"), qint64(kVersion)},
                                                 {QStringLiteral("files"), files},
                                                 {QStringLiteral("folders"), folders}});
    if (container.isEmpty()
        || !vttest::writeFile(client.store() + QStringLiteral("/Fileset%1v%2").arg(kRevision).arg(kVersion),
                              container)) {
        *error = QStringLiteral("cannot write the container");
        return false;
    }

    const QString archive = client.nginx->documentRoot() + QLatin1Char('/') + kArchiveName;
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("--numeric-owner"), QStringLiteral("-cf"), archive,
                                      QStringLiteral("-C"), staging, kTopName});
    if (!tar.waitForFinished(kTarTimeoutMs) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        *error = QStringLiteral("tar -c failed: ") + QString::fromLocal8Bit(tar.readAllStandardError());
        return false;
    }
    local.archiveSize = QFileInfo(archive).size();
    QDir(staging).removeRecursively();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_NO_THREADED_GLIB", "1");
    // Where the stand-in's program is.
    if (qEnvironmentVariableIsEmpty("VTCLD_SOURCE_DIR"))
        qputenv("VTCLD_SOURCE_DIR", VTCLD_BENCH_SOURCE_DIR);
    // The temporary root beside the data root: activation moves each file
    // within one file system, as it does on a client.
    qputenv("TMPDIR", QFile::encodeName(vtbench::scratchRoot()));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run as root: activation gives files away\n");
        return 1;
    }
    Setup local;
    setup = &local;
    QString error;
    if (!prepare(local, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    local.container.reset();
    local.client.connection.reset();
    return 0;
}
