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
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/ContainerFixture.h"
#include "testing/NginxServer.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdio>
#include <memory>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kFiles = 8;
constexpr quint32 kRevision = 900;
constexpr quint32 kVersion = 1;

QString scratchRoot()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/vtcld-bench-XXXXXX")
                                                     : QDir::tempPath() + QStringLiteral("/vtcld-bench-XXXXXX");
}

struct Setup
{
    QTemporaryDir dir{scratchRoot()};
    std::unique_ptr<vttest::PathsOverride> paths;
    std::unique_ptr<vttest::TestPki> pki;
    std::unique_ptr<vttest::BinaryProtocolStandin> standin;
    std::unique_ptr<vttest::NginxServer> nginx;
    std::unique_ptr<ClientSecurity> security;
    std::unique_ptr<VT::ServerConnection> connection;
    VT::FilesetContainerPtr container;
    qint64 fileSize = 0;

    QString dataRoot() const { return dir.filePath(QStringLiteral("data")); }
    QString store() const { return dir.filePath(QStringLiteral("store")); }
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
        setup->connection->downloadSubsetofFilesetFiles(kRevision, kVersion, setup->container->files());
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
        const QString out = setup->dir.filePath(QStringLiteral("curl.bin"));
        const double one =
            vtbench::runCurl(setup->nginx->url(QStringLiteral("/VT%1").arg(id)),
                             setup->pki->certPath(QStringLiteral("ca")), out, setup->fileSize, &peak, error);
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
    QDir().mkpath(local.dataRoot());
    QDir().mkpath(local.store());
    local.paths = std::make_unique<vttest::PathsOverride>(
        VT::Paths::Settings{local.dataRoot(), local.dir.filePath(QStringLiteral("log"))});
    local.pki = std::make_unique<vttest::TestPki>(local.dir.filePath(QStringLiteral("pki")));
    if (!local.pki->createStandardSet()) {
        *error = QStringLiteral("cannot create certificates: ") + local.pki->errorString();
        return false;
    }
    QDir().mkpath(local.dataRoot() + QStringLiteral("/trust_store"));
    if (!QFile::copy(local.pki->certPath(QStringLiteral("client")), local.dataRoot() + QStringLiteral("/client.crt"))
        || !QFile::copy(local.pki->keyPath(QStringLiteral("client")),
                        local.dataRoot() + QStringLiteral("/client.key"))) {
        *error = QStringLiteral("cannot place the client certificate");
        return false;
    }
    QFile::copy(local.pki->certPath(QStringLiteral("ca")), local.dataRoot() + QStringLiteral("/trust_store/ca.crt"));

    // The fileset: its container and forks in the stand-in's store, the
    // same forks in nginx's document root.
    vttest::NginxServer::Options options;
    options.certificatePath = local.pki->certPath(QStringLiteral("server"));
    options.keyPath = local.pki->keyPath(QStringLiteral("server"));
    local.nginx = std::make_unique<vttest::NginxServer>(local.dir.filePath(QStringLiteral("nginx")), options);
    QJsonArray files;
    for (int id = 1; id <= kFiles; ++id) {
        quint32 crc = 0;
        const QString fork = local.store() + QStringLiteral("/VT%1").arg(id);
        if (!writeFork(fork, local.fileSize, id, &crc)
            || !QFile::copy(fork, local.nginx->documentRoot() + QStringLiteral("/VT%1").arg(id))) {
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
        || !vttest::writeFile(local.store() + QStringLiteral("/Fileset%1v%2").arg(kRevision).arg(kVersion),
                              container)) {
        *error = QStringLiteral("cannot write the container");
        return false;
    }
    if (!local.nginx->start()) {
        *error = QStringLiteral("nginx did not start: ") + local.nginx->errorString();
        return false;
    }
    local.standin = std::make_unique<vttest::BinaryProtocolStandin>(local.pki->certPath(QStringLiteral("server")),
                                                                    local.pki->keyPath(QStringLiteral("server")));
    local.standin->setScript(QJsonObject{{QStringLiteral("store"), local.store()}});
    if (!local.standin->start()) {
        *error = QStringLiteral("the stand-in did not start: ") + local.standin->error();
        return false;
    }

    VT::PrefManager *prefs = VT::PrefManager::instance();
    const QString prefsPath = local.dir.filePath(QStringLiteral("vtcld.plist"));
    prefs->setStoreLocationsForTest(local.dir.filePath(QStringLiteral("legacy.conf")),
                                    local.dir.filePath(QStringLiteral("app.ini")));
    if (!vttest::writeFile(prefsPath, QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\nfreeSpaceMargin=0\n")
                                          .arg(local.standin->port() - 2)
                                          .toUtf8())
        || !prefs->load(prefsPath, true)) {
        *error = QStringLiteral("cannot write the preferences");
        return false;
    }
    local.security = std::make_unique<ClientSecurity>(local.dataRoot());
    local.security->clientSecurityContext().configuration.setCaCertificates(
        {local.pki->certificate(QStringLiteral("ca"))});
    local.connection = std::make_unique<VT::ServerConnection>(nullptr, local.security.get());
    local.connection->initialize(true, 1, nullptr);
    local.container = VT::FilesetContainerPtr::create(nullptr, kRevision, kVersion, 1, QStringLiteral("Bench"),
                                                      QStringLiteral("r1"), 1, 0);
    if (local.container->downloadFilesetContainer(*local.connection) != 0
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
    local.connection.reset();
    return 0;
}
