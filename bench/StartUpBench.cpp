// Start-up to ready: from the exec of the real vtcld (in the sandbox, with a
// preferences file and a CA in its trust-store folder) to its log line that
// the trust store is loaded, beside a minimal Qt program that loads the same
// CA files (bench/start_up_peer.cpp), in the same sandbox and the same run.
// Both are started by a shell that notes the time just before its exec, and
// both echo their ready line to standard output. The ratio of the medians is
// printed at the end (target: at most 1.5). Needs root (the sandbox). Run by
// hand:
//     build/bench/start_up_bench

#include "bench/MedianReporter.h"
#include "bench/SandboxBench.h"
#include "testing/Sandbox.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

constexpr int kTimeoutMs = 30000;
constexpr int kRepetitions = 9;

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<vttest::TestPki> pki;
    QString peer;
};
Setup *setup = nullptr;

// Starts program behind a shell that writes the time of its exec (ns since
// the epoch) to /var/run/exec-ns, waits for the ready text on standard
// output and gives the seconds from exec to then; negative on failure.
double execToReady(vttest::Sandbox &sandbox, const QString &program, const QStringList &arguments,
                   const QByteArray &ready)
{
    const QString script = QStringLiteral("date +%s%N > /var/run/exec-ns && exec \"$0\" \"$@\"");
    if (!sandbox.startProgram(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, program} + arguments)
        || !sandbox.waitForOutput(ready, kTimeoutMs))
        return -1;
    const qint64 readyNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const qint64 execNs = vttest::readFile(sandbox.hostPath(QStringLiteral("/var/run/exec-ns"))).trimmed().toLongLong();
    return execNs > 0 ? double(readyNs - execNs) / 1e9 : -1;
}

// A sandbox whose trust-store folder holds the test CA, as root keeps it.
bool prepare(vttest::Sandbox &sandbox)
{
    const QString folder = sandbox.hostPath(QStringLiteral("/var/Vantrell/trust_store"));
    return sandbox.setPreferences("[General]\ndebugLevel=10\n") && QDir().mkpath(folder)
           && QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
           && QFile::copy(setup->pki->certPath(QStringLiteral("ca")), folder + QStringLiteral("/ca.pem"))
           && QFile::setPermissions(folder + QStringLiteral("/ca.pem"), QFile::ReadOwner | QFile::WriteOwner);
}

void run(benchmark::State &state, bool daemon)
{
    for (auto _ : state) {
        vttest::Sandbox sandbox;
        if (!prepare(sandbox)) {
            state.SkipWithError("cannot prepare the sandbox");
            return;
        }
        const double seconds =
            daemon ? execToReady(sandbox, vttest::vtcldBinary(), {QStringLiteral("-v")}, "SSL trust store updated")
                   : execToReady(sandbox, setup->peer, {QStringLiteral("/var/Vantrell/trust_store")}, "ready with");
        if (seconds < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("did not get ready in the sandbox (root needed): ")
                                           + QString::fromLocal8Bit(sandbox.standardError())));
            return;
        }
        state.SetIterationTime(seconds);
        sandbox.sendSignal(SIGTERM);
        sandbox.waitForExit(kTimeoutMs);
    }
}

void BM_VtcldExecToReady(benchmark::State &state)
{
    run(state, true);
}
void BM_MinimalQtProgramExecToReady(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_VtcldExecToReady)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalQtProgramExecToReady)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    vtbench::pointSandboxAtBuildTree();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup local;
    setup = &local;
    local.peer = QCoreApplication::applicationDirPath() + QStringLiteral("/start_up_peer");
    local.pki = std::make_unique<vttest::TestPki>(local.dir.filePath(QStringLiteral("pki")));
    if (!local.pki->createStandardSet()) {
        std::fprintf(stderr, "cannot create certificates: %s\n", qPrintable(local.pki->errorString()));
        return 1;
    }
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ratio = reporter.ratio("BM_VtcldExecToReady", "BM_MinimalQtProgramExecToReady");
    if (ratio > 0)
        std::printf("median exec to ready, vtcld / minimal Qt program: %.2f\n", ratio);
    return 0;
}
