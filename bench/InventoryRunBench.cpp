// One full inventory run of the real manager over a catalog of 500 installed
// filesets (the daemon's own view of the catalog), in one process:
//   - the main thread's CPU time of the run (the inline scanners, the
//     fileset records among them, the start of the threaded ones, the merge
//     of every report) beside building the same 500 fileset records as plain
//     maps with their identity hashes: within 5x;
//   - the run's wall time until its last scanner reported, beside
//     `lsb_release -ds` run alone: within 3x.
// Each run resets the scanners first, so every report is new data and is
// merged. Custom-field scripts take no part: no definitions are stored, and
// nothing is sent (the catalog is not connected). The first run, which reads
// the fileset sizes, is left out of the measurement by a warm-up.
//
// Run by hand: build/bench/inventory_run_bench
#include "QtClient/Catalog/Catalog.h"
#include "bench/MedianReporter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/daemon/CatalogInventorySources.h"
#include "inventory/InventoryManager.h"
#include "network/DjangoRestClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr int kFilesets = 500;
constexpr qint64 kStatusTime = 1700000000; // seconds since the epoch
constexpr int kRepetitions = 9;
// Each full run lasts as long as its slowest threaded scanner (lsb_release
// among them), far longer than the main thread's share of it, so a
// benchmark timed by that share would repeat it hundreds of times before it
// reached its minimum time: the runs are counted instead.
constexpr int kRunsPerRepetition = 3;

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Scene
{
    Scene()
    {
        VT::Paths::Settings settings = VT::Paths::settings();
        settings.dataRoot = dir.path();
        VT::Paths::configure(settings);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("xdg")));
        catalog = std::make_unique<VT::Catalog>();
        for (quint32 r = 1; r <= quint32(kFilesets); ++r) {
            catalog->addRevisionForTest(VT::FilesetContainerPtr::create(catalog.get(), r, 3, r + 10000,
                                                                        QStringLiteral("Fileset %1").arg(r), QString(),
                                                                        VT::kStatusActive, kStatusTime),
                                        0);
            if (r % 10 == 0)
                catalog->kioskInstalled().insert(r);
        }
        sources = std::make_unique<VT::CatalogInventorySources>(catalog.get());
        InventoryManager::Links links;
        links.sources = sources.get();
        links.prefs = prefs.get();
        links.inventoryClient = &client;
        links.fingerprint = [] { return QStringLiteral("BENCH"); };
        links.customFieldDefinitions = [] { return std::optional<QVariantList>(); };
        manager = std::make_unique<InventoryManager>(links);
        QObject::connect(manager.get(), &InventoryManager::finishedRunningScanners, &loop, &QEventLoop::quit);
    }

    // One full run; the main thread's CPU seconds, and the wall seconds.
    std::pair<double, double> run()
    {
        QElapsedTimer wall;
        wall.start();
        const double cpu = threadCpuSeconds();
        manager->resetAndRunScanners();
        if (manager->runModeForTest() != InventoryManager::Idle)
            loop.exec();
        return {threadCpuSeconds() - cpu, double(wall.nsecsElapsed()) / 1e9};
    }

    QTemporaryDir dir;
    std::unique_ptr<VT::Catalog> catalog;
    std::unique_ptr<VT::CatalogInventorySources> sources;
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    DjangoRestClient client{QString(), 0, QStringLiteral("inv/api/v1"), true};
    std::unique_ptr<InventoryManager> manager;
    QEventLoop loop;
};

Scene &scene()
{
    static Scene s;
    static const bool warm = (s.run(), true);
    (void)warm;
    return s;
}

void BM_FullRunMainThread(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        state.SetIterationTime(s.run().first);
}
BENCHMARK(BM_FullRunMainThread)
    ->UseManualTime()
    ->Iterations(kRunsPerRepetition)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

// The same fileset records as plain maps, each with its identity hash:
// "2-" and the MD5 of "|" and the revision id, "|" and the version.
void BM_PlainFilesetMaps(benchmark::State &state)
{
    const QDateTime installed = QDateTime::fromSecsSinceEpoch(kStatusTime, Qt::UTC);
    for (auto _ : state) {
        const double cpu = threadCpuSeconds();
        QVariantList records;
        records.reserve(kFilesets);
        for (quint32 r = 1; r <= quint32(kFilesets); ++r) {
            QVariantMap fields;
            fields.insert(QStringLiteral("fileset_id"), qlonglong(r + 10000));
            fields.insert(QStringLiteral("revision_id"), qlonglong(r));
            fields.insert(QStringLiteral("install_date"), installed.toUTC().toString(Qt::ISODate));
            fields.insert(QStringLiteral("install_size"), qlonglong(0));
            fields.insert(QStringLiteral("kiosk"), r % 10 == 0);
            fields.insert(QStringLiteral("name"), QStringLiteral("Fileset %1").arg(r));
            fields.insert(QStringLiteral("version"), qlonglong(3));
            const QByteArray identity = "|" + QByteArray::number(r) + "|" + QByteArray::number(3);
            fields.insert(
                QStringLiteral("unique_hash"),
                QString::fromLatin1("2-" + QCryptographicHash::hash(identity, QCryptographicHash::Md5).toHex()));
            records.append(fields);
        }
        benchmark::DoNotOptimize(records);
        state.SetIterationTime(threadCpuSeconds() - cpu);
    }
}
BENCHMARK(BM_PlainFilesetMaps)->UseManualTime()->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_FullRunWall(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state)
        state.SetIterationTime(s.run().second);
}
BENCHMARK(BM_FullRunWall)
    ->UseManualTime()
    ->Iterations(kRunsPerRepetition)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

void BM_LsbRelease(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        QProcess process;
        process.start(QStringLiteral("lsb_release"), {QStringLiteral("-ds")});
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            state.SkipWithError("lsb_release -ds did not run");
            return;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LsbRelease)
    ->UseManualTime()
    ->Iterations(kRunsPerRepetition)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info); // the daemon's default
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double mainThread = reporter.ratio("BM_FullRunMainThread", "BM_PlainFilesetMaps");
    const double wall = reporter.ratio("BM_FullRunWall", "BM_LsbRelease");
    std::printf("full run with %d filesets, main-thread time / %d plain fileset maps: %.2f (target at most 5: %s)\n",
                kFilesets, kFilesets, mainThread, mainThread > 0 && mainThread <= 5 ? "met" : "NOT met");
    std::printf("full run, wall time / lsb_release -ds alone: %.2f (target at most 3: %s)\n", wall,
                wall > 0 && wall <= 3 ? "met" : "NOT met");
    return 0;
}
