// Downloads into a file with the HTTP engine and with curl, from one nginx
// running in its own process, in the same run: over TLS and plain HTTP, with
// nginx's sendfile on and off. Each iteration runs curl and the engine back to
// back on the same file, so both meet the same machine load. Counters:
//   ratio              engine throughput / curl throughput
//   engine_MiBps, curl_MiBps
//   engine_peak_MiB    peak resident memory of this process during the
//                      engine's download, above its idle figure (after a
//                      first small exchange)
//   curl_peak_MiB      peak resident memory of curl
// The program runs its threads as vtcld does (QT_NO_THREADED_GLIB). Run by
// hand:
//     build/bench/bench_http_download [--benchmark_filter=...]
// VTCLD_BENCH_DOWNLOAD_MIB sets the body size (default 1024).

#include "bench/CurlRun.h"
#include "bench/ProcFiles.h"
#include "network/NetworkManager.h"
#include "testing/NginxServer.h"
#include "testing/TestPki.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <memory>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kChunkBytes = 4 * kMiB;

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<vttest::TestPki> pki;
    std::unique_ptr<vttest::NginxServer> nginx;
    qint64 bodySize = 0;
    qint64 idleRssKb = 0;
};

Setup *setup = nullptr;

qint64 statusValueKb(const QByteArray &key, const QString &statusPath = QStringLiteral("/proc/self/status"))
{
    return vtbench::procValueKb(statusPath, key);
}

// Starts the peak resident figure (VmHWM) again from the current one, after
// handing memory that earlier runs freed back to the system.
void resetPeakRss()
{
    malloc_trim(0);
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

QUrl bodyUrl(bool tls, bool sendfile)
{
    return setup->nginx->url(sendfile ? QStringLiteral("/body.bin") : QStringLiteral("/buffered/body.bin"), tls);
}

QNetworkRequest downloadRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({setup->pki->certificate(QStringLiteral("ca"))});
    request.setSslConfiguration(tls);
    return request;
}

// Seconds the engine took, or a negative value on failure; `peakKb` is the
// process's peak resident memory meanwhile.
double engineDownload(const QUrl &url, const QString &path, qint64 *peakKb, QString *error)
{
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        *error = file->errorString();
        return -1;
    }
    resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const NetworkReply reply = NetworkManager::blockingGet(downloadRequest(url), file);
    file->close();
    const double seconds = timer.nsecsElapsed() / 1e9;
    *peakKb = statusValueKb("VmHWM");
    if (!reply.errorString.isEmpty() || QFileInfo(path).size() != setup->bodySize) {
        *error = QStringLiteral("engine: ") + reply.errorMessage();
        return -1;
    }
    return seconds;
}

double curlDownload(const QUrl &url, const QString &path, qint64 *peakKb, QString *error)
{
    return vtbench::runCurl(url, setup->pki->certPath(QStringLiteral("ca")), path, setup->bodySize, peakKb, error);
}

void BM_DownloadToFile(benchmark::State &state)
{
    const bool tls = state.range(0) != 0;
    const bool sendfile = state.range(1) != 0;
    const QUrl url = bodyUrl(tls, sendfile);
    const QString path = setup->dir.filePath(QStringLiteral("download.bin"));
    double engineSeconds = 0;
    double curlSeconds = 0;
    qint64 enginePeakKb = 0;
    qint64 curlPeakKb = 0;
    for (auto _ : state) {
        qint64 peak = 0;
        QString error;
        const double curl = curlDownload(url, path, &peak, &error);
        curlPeakKb = std::max(curlPeakKb, peak);
        const double engine = curl < 0 ? -1 : engineDownload(url, path, &peak, &error);
        enginePeakKb = std::max(enginePeakKb, peak);
        if (curl < 0 || engine < 0) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        curlSeconds += curl;
        engineSeconds += engine;
    }
    const double mib = double(setup->bodySize) / kMiB * state.iterations();
    state.counters["engine_MiBps"] = mib / engineSeconds;
    state.counters["curl_MiBps"] = mib / curlSeconds;
    state.counters["ratio"] = curlSeconds / engineSeconds;
    state.counters["engine_peak_MiB"] = double(enginePeakKb - setup->idleRssKb) / 1024;
    state.counters["curl_peak_MiB"] = double(curlPeakKb) / 1024;
}

BENCHMARK(BM_DownloadToFile)
    ->ArgNames({"tls", "sendfile"})
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

bool writeBody(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    for (qint64 i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i % 251);
    for (qint64 written = 0; written < size; written += chunk.size()) {
        if (file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written)) < 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // As vtcld's main: worker threads on Qt's own event dispatcher.
    qputenv("QT_NO_THREADED_GLIB", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Setup local;
    setup = &local;
    bool ok = false;
    const qint64 mib = qEnvironmentVariableIntValue("VTCLD_BENCH_DOWNLOAD_MIB", &ok);
    local.bodySize = (ok && mib > 0 ? mib : 1024) * kMiB;
    local.pki = std::make_unique<vttest::TestPki>(local.dir.filePath(QStringLiteral("pki")));
    if (!local.pki->createStandardSet()) {
        std::fprintf(stderr, "cannot create certificates: %s\n", qPrintable(local.pki->errorString()));
        return 1;
    }
    vttest::NginxServer::Options options;
    options.certificatePath = local.pki->certPath(QStringLiteral("server"));
    options.keyPath = local.pki->keyPath(QStringLiteral("server"));
    const QString www = local.dir.filePath(QStringLiteral("nginx/www"));
    options.locations = "location /buffered/ { sendfile off; alias " + QFile::encodeName(www) + "/; }";
    local.nginx = std::make_unique<vttest::NginxServer>(local.dir.filePath(QStringLiteral("nginx")), options);
    if (!writeBody(local.nginx->documentRoot() + QStringLiteral("/body.bin"), local.bodySize)
        || !writeBody(local.nginx->documentRoot() + QStringLiteral("/small.bin"), 1024)) {
        std::fprintf(stderr, "cannot write the served files\n");
        return 1;
    }
    if (!local.nginx->start()) {
        std::fprintf(stderr, "nginx did not start: %s\n", qPrintable(local.nginx->errorString()));
        return 1;
    }
    // The idle figure: the engine has run one exchange of each kind.
    for (bool tls : {true, false}) {
        auto file = std::make_shared<QFile>(local.dir.filePath(QStringLiteral("small.bin")));
        file->open(QIODevice::ReadWrite | QIODevice::Truncate);
        NetworkManager::blockingGet(downloadRequest(local.nginx->url(QStringLiteral("/small.bin"), tls)), file);
    }
    malloc_trim(0);
    local.idleRssKb = statusValueKb("VmRSS");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    NetworkManager::instance()->deleteWorkerThread();
    local.nginx.reset();
    return 0;
}
