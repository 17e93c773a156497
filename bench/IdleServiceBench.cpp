// The idle service: memory and processor use of the real vtcld, started in
// the sandbox with a preferences file and left alone. Needs root (the sandbox
// makes a private mount namespace). Counters: resident set (RSS, which counts
// every touched page of the shared libraries), proportional set (PSS), the
// private anonymous memory, and the share of one core used while idle.

#include "bench/ProcFiles.h"
#include "bench/SandboxBench.h"
#include "testing/Sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <benchmark/benchmark.h>

#include <csignal>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kIdleSeconds = 20; // seconds measured after start-up

qint64 smapsValueKb(qint64 pid, const QByteArray &key)
{
    return vtbench::procValueKb(QStringLiteral("/proc/%1/smaps_rollup").arg(pid), key);
}

// User plus system time of the process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold blanks, start after ')'.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

void BM_IdleService(benchmark::State &state)
{
    for (auto _ : state) {
        vttest::Sandbox sandbox;
        sandbox.setPreferences("[General]\ndebugLevel=10\n");
        if (!sandbox.start({}) || !sandbox.waitForLogLine(QStringLiteral("SSL trust store updated"), kStartTimeoutMs)) {
            state.SkipWithError("vtcld did not start in the sandbox (root needed)");
            return;
        }
        const qint64 pid = sandbox.pid();
        QThread::sleep(2); // let start-up work settle
        const qint64 before = cpuTicks(pid);
        QThread::sleep(kIdleSeconds);
        const qint64 after = cpuTicks(pid);
        state.counters["rss_kb"] = double(smapsValueKb(pid, "Rss"));
        state.counters["pss_kb"] = double(smapsValueKb(pid, "Pss"));
        state.counters["anon_kb"] = double(smapsValueKb(pid, "Anonymous"));
        state.counters["cpu_percent_of_core"] =
            100.0 * double(after - before) / double(sysconf(_SC_CLK_TCK)) / kIdleSeconds;
        sandbox.sendSignal(SIGTERM);
        sandbox.waitForExit(kStartTimeoutMs);
    }
}
BENCHMARK(BM_IdleService)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    vtbench::pointSandboxAtBuildTree();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
