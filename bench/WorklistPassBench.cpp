// One worklist pass over 1,000 and over 10,000 actions that are not due yet
// (each one's gate is checked and nothing runs). The larger costs within 12x
// of the smaller: the work per action does not grow with the size of the
// worklist. The ratio of the medians is printed at the end.
#include "QtClient/Catalog/Catalog.h"
#include "bench/MedianReporter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "transfer/ServerConnection.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

constexpr int kSmall = 1000;
constexpr int kLarge = 10000;
constexpr quint32 kLaterSec = 3600; // every action falls due an hour from now

std::unique_ptr<VT::Catalog> makeCatalog(int count)
{
    auto catalog = std::make_unique<VT::Catalog>();
    catalog->serverConnection()->setUserAllowed(true);
    const quint32 due = quint32(QDateTime::currentSecsSinceEpoch()) + kLaterSec;
    for (int i = 1; i <= count; ++i) {
        const quint32 r = quint32(i);
        catalog->addAction(std::make_shared<VT::ActionContainer>(
            due, VT::ActionRecord::ActionType(i % 3), r, 1, r, QStringLiteral("fs%1").arg(r),
            QStringLiteral("r%1").arg(r), VT::ActionDependencies{}, true, 0, 0, 0, ""));
    }
    return catalog;
}

void Pass(benchmark::State &state, VT::Catalog *catalog)
{
    for (auto _ : state)
        catalog->processWorklist();
    state.counters["actions"] = double(catalog->worklist().size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = dir.path();
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.filePath(QStringLiteral("xdg")));
    VT::Log::setLevel(VT::Log::Info); // the daemon's default: no debug line per action
    const std::unique_ptr<VT::Catalog> small = makeCatalog(kSmall);
    const std::unique_ptr<VT::Catalog> large = makeCatalog(kLarge);

    const auto add = [](const char *name, VT::Catalog *catalog) {
        benchmark::RegisterBenchmark(name, [catalog](benchmark::State &s) { Pass(s, catalog); })
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    };
    add("BM_WorklistPass1000", small.get());
    add("BM_WorklistPass10000", large.get());
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("10,000 actions / 1,000 actions: %.2f (target at most 12)\n",
                reporter.ratio("BM_WorklistPass10000", "BM_WorklistPass1000"));
    return 0;
}
