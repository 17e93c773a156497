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

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <memory>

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
double clientDelivery(double *activateSeconds, QString *error)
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

double curlAndTar(double *tarSeconds, QString *error)
{
    QDir(setup->tarFolder()).removeRecursively();
    QFile::remove(setup->archive());
    QDir().mkpath(setup->tarFolder());
    qint64 peak = 0;
    const double fetched = vtbench::runCurl(setup->client.nginx->url(QLatin1Char('/') + kArchiveName),
                                            setup->client.caPath(), setup->archive(), setup->archiveSize, &peak, error);
    if (fetched < 0)
        return -1;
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
    double activateSeconds = 0;
    double curlSeconds = 0;
    double tarSeconds = 0;
    bool clientFirst = false;
    for (auto _ : state) {
        QString error;
        double activate = 0;
        double tar = 0;
        double client = 0;
        double curl = 0;
        if (clientFirst)
            client = clientDelivery(&activate, &error);
        if (client >= 0)
            curl = curlAndTar(&tar, &error);
        if (!clientFirst && curl >= 0)
            client = clientDelivery(&activate, &error);
        if (client < 0 || curl < 0) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        clientSeconds += client;
        activateSeconds += activate;
        curlSeconds += curl;
        tarSeconds += tar;
        clientFirst = !clientFirst;
    }
    const double mib = double(kTotalBytes) / kMiB * double(state.iterations());
    state.counters["client_MiBps"] = mib / clientSeconds;
    state.counters["curl_tar_MiBps"] = mib / curlSeconds;
    state.counters["ratio"] = curlSeconds / clientSeconds;
    state.counters["activate_share"] = activateSeconds / clientSeconds;
    state.counters["tar_share"] = tarSeconds / curlSeconds;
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
    const QJsonObject replies{
        {QStringLiteral("ssV2"),
         QJsonArray{vttest::BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("ssV2"), {0, 0, 0, 1, 0})}}};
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
        const QString staged = QStringLiteral("%1/%2/part%3/%4")
                                   .arg(staging, kTopName)
                                   .arg(folder, 2, 10, QLatin1Char('0'))
                                   .arg(name);
        if (!vttest::writeFile(fork, bytes) || !QFile::link(fork, staged)
            || !setAttributes(staged, owner, owner, mode, modified)) {
            *error = QStringLiteral("cannot write file %1 of the fileset").arg(id);
            return false;
        }
        files.append(QJsonObject{
            {QStringLiteral("fileId"), id},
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
    const QByteArray container = vttest::makeFilesetContainer(
        QJsonObject{{QStringLiteral("revisionId"), qint64(kRevision)}, {QStringLiteral("version"), qint64(kVersion)},
                    {QStringLiteral("files"), files}, {QStringLiteral("folders"), folders}});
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
