// Fetches the files of a large fileset revision over the binary request
// protocol from the stand-in server (its own process) over loopback TLS, and
// the same bytes with curl from nginx over HTTPS on loopback, in the same
// run, back to back in each iteration so both meet the same machine load.
// Counters:
//   ratio          client throughput / curl throughput
//   client_MiBps, curl_MiBps
// The client runs as an imaging client, which sends no status reports, so
// only the transfer is measured. Both write into the same temporary folder
// (in /dev/shm when there is one). Run by hand:
//     build/bench/fileset_download_bench [--benchmark_filter=...]
// VTCLD_BENCH_FILESET_MIB sets the fileset's size (default 512), spread over
// eight files.

#include "bench/CurlRun.h"
#include "bench/StandinClient.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kFiles = 8;
constexpr quint32 kRevision = 900;
constexpr quint32 kVersion = 1;

struct Setup
{
    vtbench::StandinClient client;
    VT::FilesetContainerPtr container;
    qint64 fileSize = 0;
};

Setup *setup = nullptr;

// One fork's bytes, written in blocks, and its CRC-32.
bool writeFork(const QString &path, qint64 size, int seed, quint32 *crc)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    for (qint64 i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + seed) % 251);
    quint32 sum = 0;
    for (qint64 written = 0; written < size; written += block.size()) {
        const qint64 n = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
        sum = quint32(::crc32(sum, reinterpret_cast<const Bytef *>(block.constData()), uInt(n)));
    }
    *crc = sum;
    return true;
}

void removeStoredForks()
{
    for (int id = 1; id <= kFiles; ++id)
        QFile::remove(legacyForkFilePath(quint32(id), 'D'));
}

double clientDownload(QString *error)
{
    removeStoredForks();
    QElapsedTimer timer;
    timer.start();
    const qint32 result =
        setup->client.connection->downloadSubsetofFilesetFiles(kRevision, kVersion, setup->container->files());
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (result != 0) {
        *error = QStringLiteral("the client's download ended with %1").arg(result);
        return -1;
    }
    return seconds;
}

double curlDownload(QString *error)
{
    double seconds = 0;
    for (int id = 1; id <= kFiles; ++id) {
        qint64 peak = 0;
        const QString out = setup->client.dir.filePath(QStringLiteral("curl.bin"));
        const double one =
            vtbench::runCurl(setup->client.nginx->url(QStringLiteral("/VT%1").arg(id)),
                             setup->client.caPath(), out, setup->fileSize, &peak, error);
        if (one < 0)
            return -1;
        seconds += one;
    }
    return seconds;
}

void BM_FilesetOverBinaryProtocolBesideCurl(benchmark::State &state)
{
    double clientSeconds = 0;
    double curlSeconds = 0;
    for (auto _ : state) {
        QString error;
        const double curl = curlDownload(&error);
        const double client = curl < 0 ? -1 : clientDownload(&error);
        if (curl < 0 || client < 0) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        curlSeconds += curl;
        clientSeconds += client;
    }
    const double mib = double(setup->fileSize * kFiles) / kMiB * double(state.iterations());
    state.counters["client_MiBps"] = mib / clientSeconds;
    state.counters["curl_MiBps"] = mib / curlSeconds;
    state.counters["ratio"] = curlSeconds / clientSeconds;
}

BENCHMARK(BM_FilesetOverBinaryProtocolBesideCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool prepare(Setup &local, qint64 totalMiB, QString *error)
{
    local.fileSize = totalMiB * kMiB / kFiles;
    vtbench::StandinClient &client = local.client;
    if (!client.start({}, true, nullptr, error))
        return false;

    // The fileset: its container and forks in the stand-in's store, the
    // same forks in nginx's document root.
    QJsonArray files;
    for (int id = 1; id <= kFiles; ++id) {
        quint32 crc = 0;
        const QString fork = client.store() + QStringLiteral("/VT%1").arg(id);
        if (!writeFork(fork, local.fileSize, id, &crc)
            || !QFile::copy(fork, client.nginx->documentRoot() + QStringLiteral("/VT%1").arg(id))) {
            *error = QStringLiteral("cannot write the fileset's forks");
            return false;
        }
        files.append(QJsonObject{{QStringLiteral("fileId"), id},
                                 {QStringLiteral("name"), QStringLiteral("part%1").arg(id)},
                                 {QStringLiteral("dataSize"), local.fileSize},
                                 {QStringLiteral("dataCrc"), qint64(crc)}});
    }
    const QByteArray container =
        vttest::makeFilesetContainer(QJsonObject{{QStringLiteral("revisionId"), qint64(kRevision)},
                                                 {QStringLiteral("version"), qint64(kVersion)},
                                                 {QStringLiteral("files"), files}});
    if (container.isEmpty()
        || !vttest::writeFile(client.store() + QStringLiteral("/Fileset%1v%2").arg(kRevision).arg(kVersion),
                              container)) {
        *error = QStringLiteral("cannot write the container");
        return false;
    }
    local.container = VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 1, QStringLiteral("Bench"),
                                                      QStringLiteral("r1"), 1, 0);
    if (local.container->downloadFilesetContainer(*client.connection) != 0
        || local.container->processFilesetContainer() != 0) {
        *error = QStringLiteral("the container did not arrive");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_NO_THREADED_GLIB", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bool ok = false;
    const qint64 mib = qEnvironmentVariableIntValue("VTCLD_BENCH_FILESET_MIB", &ok);
    Setup local;
    setup = &local;
    QString error;
    if (!prepare(local, ok && mib > 0 ? mib : 512, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    local.client.connection.reset();
    return 0;
}
