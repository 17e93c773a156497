// The paths other active or waiting revisions still own, for a catalog of
// 5,000 revisions of 100 files each (about 300,000 paths):
//   - one call of the catalog's query beside a copy of a plain hash set of
//     the same paths, each leaving the caller a set of its own: within 1.5x;
//   - the same with an owner excluded, beside the same copy;
//   - for scale, the walk that reads every revision's path set per call.
// The ratios of the medians are printed at the end.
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

#include <benchmark/benchmark.h>

namespace {

constexpr int kFilesets = 5000;
constexpr int kFilesPerFileset = 100;
constexpr quint32 kExcludedOwner = 200; // waiting, with 100 paths of its own

struct Scene
{
    QTemporaryDir dir;
    std::unique_ptr<VT::Catalog> catalog;
    QSet<QString> plain; // the same paths in a plain hash set
};

Scene *g_scene = nullptr;

bool makeScene()
{
    g_scene = new Scene;
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = g_scene->dir.path();
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, g_scene->dir.filePath(QStringLiteral("xdg")));
    if (!vttest::CatalogPathScene::writeContainers(g_scene->dir.path(), kFilesets, kFilesPerFileset))
        return false;
    g_scene->catalog = std::make_unique<VT::Catalog>();
    vttest::CatalogPathScene::fill(*g_scene->catalog, kFilesets);
    g_scene->catalog->getAllWaitingAndActivepaths(g_scene->plain, 0); // the table is built once
    g_scene->plain = vttest::CatalogPathScene::walk(*g_scene->catalog, 0);
    g_scene->plain.detach();
    return true;
}

void CatalogQuery(benchmark::State &state, quint32 excluded)
{
    for (auto _ : state) {
        QSet<QString> paths;
        g_scene->catalog->getAllWaitingAndActivepaths(paths, excluded);
        paths.detach(); // a set of the caller's own, as the copy below
        benchmark::DoNotOptimize(paths);
    }
}

void PlainCopy(benchmark::State &state)
{
    for (auto _ : state) {
        QSet<QString> paths = g_scene->plain;
        paths.detach();
        benchmark::DoNotOptimize(paths);
    }
}

void Walk(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(vttest::CatalogPathScene::walk(*g_scene->catalog, 0));
}

void registerAll()
{
    const auto add = [](const char *name, auto function) {
        benchmark::RegisterBenchmark(name, function)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("BM_CatalogQuery", [](benchmark::State &s) { CatalogQuery(s, 0); });
    add("BM_PlainCopy", PlainCopy);
    add("BM_CatalogQueryExcludingAnOwner", [](benchmark::State &s) { CatalogQuery(s, kExcludedOwner); });
    add("BM_Walk", Walk);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info); // the daemon's default: no debug line per revision
    if (!makeScene())
        return 1;
    std::printf("%lld paths of %d revisions\n", static_cast<long long>(g_scene->plain.size()), kFilesets);
    registerAll();
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("catalog query / copy of a plain hash set: %.2f (target at most 1.5)\n",
                reporter.ratio("BM_CatalogQuery", "BM_PlainCopy"));
    std::printf("catalog query excluding an owner / copy of a plain hash set: %.2f (target at most 1.5)\n",
                reporter.ratio("BM_CatalogQueryExcludingAnOwner", "BM_PlainCopy"));
    std::printf("walk over the revisions / copy of a plain hash set: %.2f\n",
                reporter.ratio("BM_Walk", "BM_PlainCopy"));
    g_scene->catalog.reset();
    return 0;
}
