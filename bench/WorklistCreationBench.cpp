// The worklist creation of one manifest intake, for 500 and for 5,000
// records with three dependencies each, half of them installed at an older
// version (an update each) and half new (the chain of a new revision). The
// larger costs within 12x of the smaller: the work per record does not grow
// with the size of the worklist. The ratio of the medians is printed at the
// end.
#include "QtClient/Catalog/Catalog.h"
#include "bench/MedianReporter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "testing/CatalogPathScene.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSmall = 500;
constexpr int kLarge = 5000;

struct Scene
{
    std::unique_ptr<VT::Catalog> catalog;
    VT::ManifestRecordTable records;
};

QTemporaryDir *g_dir = nullptr;
Scene *g_scenes[2] = {nullptr, nullptr};

// Revisions 1..count: even ones installed at version 1 and assigned at 2,
// odd ones new; each depends on the next three revisions (wrapping round).
Scene *makeScene(int count)
{
    auto *scene = new Scene;
    scene->catalog = std::make_unique<VT::Catalog>();
    for (int i = 1; i <= count; ++i) {
        const quint32 r = quint32(i);
        gpb_client::UserManifestFileset record;
        record.set_revision_id(r);
        record.set_id(r);
        record.set_version(r % 2 == 0 ? 2 : 1);
        record.set_fileset_name("fs" + std::to_string(r));
        record.set_fileset_revision_name("r" + std::to_string(r));
        for (int k = 0; k < 3; ++k) {
            gpb_client::UserFilesetDependency *d = record.add_dependencies();
            const quint32 dependency = quint32((i + k) % count + 1);
            d->set_fileset_revision_id(dependency);
            d->set_fileset_id(dependency);
            d->set_version(1);
        }
        scene->records.insert(r, record);
        if (r % 2 == 0)
            scene->catalog->addRevisionForTest(
                VT::FilesetContainerPtr::create(scene->catalog.get(), r, 1, r, QString(), QString(), 4, 1700000000),
                0);
    }
    return scene;
}

// More than any cache holds: written over between passes, so that each pass
// starts from memory as an intake does (one every model change, with the
// daemon's other work in between), not from a cache the last pass filled.
constexpr size_t kEvictionBytes = size_t(128) << 20;
std::vector<char> *g_eviction = nullptr;

void evictCaches()
{
    static char value = 0;
    ++value;
    for (size_t i = 0; i < g_eviction->size(); i += 64)
        (*g_eviction)[i] = value;
    benchmark::ClobberMemory();
}

void CreateWorklist(benchmark::State &state, Scene *scene)
{
    VT::Catalog &catalog = *scene->catalog;
    for (auto _ : state) {
        state.PauseTiming();
        catalog.clearWorklist();
        catalog.clearDependencyMaps();
        catalog.dependencyTableForTest().clear();
        catalog.selectedByDefaultForTest().clear();
        QSet<quint32> processed;
        VT::Catalog::KioskStatusTable kioskStatuses;
        evictCaches();
        state.ResumeTiming();
        catalog.createWorklistEntries(scene->records, processed, {}, kioskStatuses);
        benchmark::DoNotOptimize(processed);
    }
    state.counters["actions"] = double(catalog.worklist().size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The container writer lives in the source tree.
    if (qEnvironmentVariableIsEmpty("VTCLD_SOURCE_DIR"))
        qputenv("VTCLD_SOURCE_DIR", VTCLD_BENCH_SOURCE_DIR);
    VT::Log::setLevel(VT::Log::Info); // the daemon's default: no debug line per record
    g_dir = new QTemporaryDir;
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = g_dir->path();
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, g_dir->filePath(QStringLiteral("xdg")));
    // The installed revisions' container files (their properties are read).
    if (!vttest::CatalogPathScene::writeContainers(g_dir->path(), kLarge, 1))
        return 1;
    g_eviction = new std::vector<char>(kEvictionBytes);
    g_scenes[0] = makeScene(kSmall);
    g_scenes[1] = makeScene(kLarge);

    const auto add = [](const char *name, Scene *scene) {
        benchmark::RegisterBenchmark(name, [scene](benchmark::State &s) { CreateWorklist(s, scene); })
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("BM_CreateWorklist500", g_scenes[0]);
    add("BM_CreateWorklist5000", g_scenes[1]);
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("5,000 records / 500 records: %.2f (target at most 12)\n",
                reporter.ratio("BM_CreateWorklist5000", "BM_CreateWorklist500"));
    for (Scene *scene : g_scenes)
        delete scene;
    delete g_dir;
    delete g_eviction;
    return 0;
}
