// One full inventory scan of this machine by our inventory manager
// ("vtinv-probe scan all") beside a peer inventory tool,
// "fusioninventory-inventory", each run as a child process, alternately and
// several times in one run. Reported for each: the median wall time and the
// peak resident memory of the child process itself (ru_maxrss of wait4; the
// helper programs a tool starts are not counted for either). The two
// records differ in scope, so the report also names what each one
// collected. Targets: ours at least 10 times faster, with a lower peak
// resident memory.
//
// Run by hand (as root, so the peer can read everything it reads):
//     build/bench/full_scan_bench
// VTCLD_FULL_SCAN_ROUNDS sets the number of rounds (default 5). The peer
// comes from the Debian package fusioninventory-agent, which the set-up
// script does not install:
//     apt-get install fusioninventory-agent
// Without it the benchmark skips and says so.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kDefaultRounds = 5;
constexpr double kSpeedTarget = 10.0; // times faster than the peer
const char *const kPeer = "fusioninventory-inventory";

struct ChildRun
{
    bool ok = false;
    double seconds = 0; // wall time from spawn to reaping
    long peakRssKb = 0; // the child's own ru_maxrss
    QByteArray output;  // its standard output
    QString error;      // why it failed
};

// Runs the program to its end with its standard output and error in files
// of the folder, and takes the child's resource usage as it is reaped.
ChildRun runChild(const QString &program, const QStringList &arguments, const QTemporaryDir &dir)
{
    ChildRun run;
    const QByteArray out = dir.filePath(QStringLiteral("stdout")).toLocal8Bit();
    const QByteArray err = dir.filePath(QStringLiteral("stderr")).toLocal8Bit();
    std::vector<QByteArray> argv8{program.toLocal8Bit()};
    for (const QString &argument : arguments)
        argv8.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argv8)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(spawned)));
        return run;
    }
    int status = 0;
    struct rusage usage
    { };
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakRssKb = usage.ru_maxrss;

    QFile outFile(QString::fromLocal8Bit(out));
    if (outFile.open(QIODevice::ReadOnly))
        run.output = outFile.readAll();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !run.output.isEmpty();
    if (!run.ok) {
        QFile errFile(QString::fromLocal8Bit(err));
        errFile.open(QIODevice::ReadOnly);
        run.error = QStringLiteral("%1 failed (status %2): %3")
                        .arg(program)
                        .arg(status)
                        .arg(QString::fromLocal8Bit(errFile.read(2000)));
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Our record: its top-level keys, with the number of entries of each list.
QString describeOurs(const QByteArray &json)
{
    const QJsonObject record = QJsonDocument::fromJson(json).object();
    QStringList parts;
    for (auto it = record.begin(); it != record.end(); ++it)
        parts << (it->isArray() ? QStringLiteral("%1 (%2)").arg(it.key()).arg(it->toArray().size()) : it.key());
    return QStringLiteral("%1 keys: %2").arg(record.size()).arg(parts.join(QStringLiteral(", ")));
}

// The peer's XML inventory: the sections under CONTENT, each with its count.
QString describePeer(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QMap<QString, int> sections;
    int depth = 0;
    bool inContent = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            if (reader.name() == QLatin1String("CONTENT") && depth == 2)
                inContent = true;
            else if (inContent && depth == 3)
                ++sections[reader.name().toString()];
        } else if (reader.isEndElement()) {
            if (inContent && depth == 2)
                inContent = false;
            --depth;
        }
    }
    QStringList parts;
    for (auto it = sections.begin(); it != sections.end(); ++it)
        parts << (it.value() > 1 ? QStringLiteral("%1 (%2)").arg(it.key()).arg(it.value()) : it.key());
    return QStringLiteral("%1 sections: %2").arg(sections.size()).arg(parts.join(QStringLiteral(", ")));
}

void BM_FullScanBesidePeer(benchmark::State &state)
{
    const QString peer = QStandardPaths::findExecutable(QString::fromLatin1(kPeer));
    if (peer.isEmpty()) {
        state.SkipWithError("fusioninventory-inventory not found; install the Debian package with "
                            "`apt-get install fusioninventory-agent` (the set-up script does not)");
        return;
    }
    const QString ours = QStringLiteral(VTINV_PROBE);
    int rounds = qEnvironmentVariableIntValue("VTCLD_FULL_SCAN_ROUNDS");
    if (rounds <= 0)
        rounds = kDefaultRounds;

    for (auto _ : state) {
        std::vector<double> ourSeconds, peerSeconds;
        long ourPeak = 0, peerPeak = 0;
        QByteArray ourRecord, peerRecord;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir;
            // Alternate who goes first, so neither always finds warm caches.
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (round + turn) % 2 == 0;
                const ChildRun run =
                    oursNow ? runChild(
                        ours, {QStringLiteral("scan"), QStringLiteral("all"), QStringLiteral("--root"), dir.path()},
                        dir)
                            : runChild(peer, {}, dir);
                if (!run.ok) {
                    state.SkipWithError(run.error.toLocal8Bit().constData());
                    return;
                }
                (oursNow ? ourSeconds : peerSeconds).push_back(run.seconds);
                long &peak = oursNow ? ourPeak : peerPeak;
                peak = std::max(peak, run.peakRssKb);
                (oursNow ? ourRecord : peerRecord) = run.output;
            }
        }
        const double ourMedian = median(ourSeconds);
        const double peerMedian = median(peerSeconds);
        state.counters["ours_median_ms"] = ourMedian * 1000;
        state.counters["peer_median_ms"] = peerMedian * 1000;
        state.counters["ours_peak_rss_kb"] = double(ourPeak);
        state.counters["peer_peak_rss_kb"] = double(peerPeak);
        state.counters["speedup"] = ourMedian > 0 ? peerMedian / ourMedian : 0;
        state.counters["rss_ratio"] = peerPeak > 0 ? double(ourPeak) / double(peerPeak) : 0;

        std::printf("\n%d rounds, alternately:\n", rounds);
        std::printf("  vtinv-probe scan all:      median %8.1f ms, peak RSS %7ld kB\n", ourMedian * 1000, ourPeak);
        std::printf("  %s: median %8.1f ms, peak RSS %7ld kB\n", kPeer, peerMedian * 1000, peerPeak);
        std::printf("  ours is %.1f times faster (target %.0f: %s), peak RSS %.2f of the peer's (target below 1: %s)\n",
                    ourMedian > 0 ? peerMedian / ourMedian : 0, kSpeedTarget,
                    ourMedian > 0 && peerMedian / ourMedian >= kSpeedTarget ? "met" : "NOT met",
                    peerPeak > 0 ? double(ourPeak) / double(peerPeak) : 0, ourPeak < peerPeak ? "met" : "NOT met");
        std::printf("  collected by ours: %s\n", qPrintable(describeOurs(ourRecord)));
        std::printf("  collected by the peer: %s\n\n", qPrintable(describePeer(peerRecord)));
    }
}
BENCHMARK(BM_FullScanBesidePeer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
