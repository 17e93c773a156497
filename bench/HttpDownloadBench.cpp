// Download throughput of the HTTP engine from the HTTPS stand-in on the
// loopback interface into a file, beside curl fetching the same body in the
// same run. Run by hand:
//     build/bench/bench_http_download [--benchmark_filter=...]
// VTCLD_BENCH_DOWNLOAD_MIB sets the body size (default 256).

#include "network/NetworkManager.h"
#include "testing/StandinHttpsServer.h"
#include "testing/TestPki.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<vttest::TestPki> pki;
    std::unique_ptr<vttest::StandinHttpsServer> server;
    qint64 bodySize = 0;
    QString error;
};

Setup *setup = nullptr;

QNetworkRequest downloadRequest()
{
    QNetworkRequest request(setup->server->url(QStringLiteral("/big")));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates({setup->pki->certificate(QStringLiteral("ca"))});
    request.setSslConfiguration(tls);
    return request;
}

void BM_EngineDownloadToFile(benchmark::State &state)
{
    const QString path = setup->dir.filePath(QStringLiteral("engine.bin"));
    for (auto _ : state) {
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            state.SkipWithError("cannot open the target file");
            return;
        }
        const NetworkReply reply = NetworkManager::blockingGet(downloadRequest(), file);
        file->close();
        if (!reply.errorString.isEmpty() || QFileInfo(path).size() != setup->bodySize) {
            state.SkipWithError(qPrintable(QStringLiteral("download failed: ") + reply.errorMessage()));
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * setup->bodySize);
}

void BM_CurlDownloadToFile(benchmark::State &state)
{
    const QString path = setup->dir.filePath(QStringLiteral("curl.bin"));
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--cacert"),
                                            setup->pki->certPath(QStringLiteral("ca")), QStringLiteral("-o"), path,
                                            setup->server->url(QStringLiteral("/big")).toString()});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0 || QFileInfo(path).size() != setup->bodySize) {
            state.SkipWithError(
                qPrintable(QStringLiteral("curl failed: ") + QString::fromLocal8Bit(curl.readAllStandardError())));
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * setup->bodySize);
}

BENCHMARK(BM_EngineDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownloadToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Setup local;
    setup = &local;
    bool ok = false;
    const qint64 mib = qEnvironmentVariableIntValue("VTCLD_BENCH_DOWNLOAD_MIB", &ok);
    local.bodySize = (ok && mib > 0 ? mib : 256) * 1024 * 1024;
    local.pki = std::make_unique<vttest::TestPki>(local.dir.filePath(QStringLiteral("pki")));
    if (!local.pki->createStandardSet()) {
        std::fprintf(stderr, "cannot create certificates: %s\n", qPrintable(local.pki->errorString()));
        return 1;
    }
    vttest::StandinHttpsServer::Options options;
    options.certificatePath = local.pki->certPath(QStringLiteral("server"));
    options.keyPath = local.pki->keyPath(QStringLiteral("server"));
    local.server = std::make_unique<vttest::StandinHttpsServer>(options);
    if (!local.server->isListening()) {
        std::fprintf(stderr, "the stand-in server did not start\n");
        return 1;
    }
    vttest::ScriptedResponse big;
    big.generatedSize = local.bodySize;
    big.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    local.server->setRoute("/big", big);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    local.server.reset();
    NetworkManager::instance()->deleteWorkerThread();
    return 0;
}
