// The class and field-type registries over the realistic metadata set
// (about 150 components, 3000 fields): a whole load beside parsing the same
// replies with QJsonDocument alone, and 100 000 classInfo(type).field(key)
// look-ups beside the same look-ups in one flat QHash of the field records,
// in one run. The ratios of the medians, and the resident memory the first
// load added, are printed at the end. Run by hand:
//     build/bench/registry_bench [--benchmark_filter=...]
#include "bench/MedianReporter.h"
#include "bench/ProcFiles.h"
#include "core/JsonHelpers.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"

#include "testing/InventoryMetadata.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr int kLookups = 100000;
constexpr int kRepetitions = 5;

const vttest::InventoryMetadata &metadata()
{
    static const vttest::InventoryMetadata m = vttest::InventoryMetadata::realistic();
    return m;
}

// What the inventory client does with the two replies.
void loadRegistries()
{
    VTIClassRegistry::loadComponents(VT::variantFromJsonBytes(metadata().components).toMap());
    VTIFieldTypeRegistry::load(VT::variantFromJsonBytes(metadata().fieldTypes).toMap());
}

void BM_LoadRealistic(benchmark::State &state)
{
    for (auto _ : state)
        loadRegistries();
}

void BM_ParseRepliesOnly(benchmark::State &state)
{
    for (auto _ : state) {
        QJsonDocument components = QJsonDocument::fromJson(metadata().components);
        QJsonDocument fieldTypes = QJsonDocument::fromJson(metadata().fieldTypes);
        benchmark::DoNotOptimize(components);
        benchmark::DoNotOptimize(fieldTypes);
    }
}

// Type names and keys of every field that a class reads, its own and its
// bases', the keys met last in a chain included: the look-ups cycle through
// them.
const std::vector<std::pair<QString, QString>> &lookups()
{
    static const std::vector<std::pair<QString, QString>> pairs = [] {
        std::vector<std::pair<QString, QString>> all;
        const QHash<QString, VTIClassInfo> classes = VTIClassRegistry::classes(true);
        for (auto it = classes.constBegin(); it != classes.constEnd(); ++it)
            for (const VTIFieldInfo &field : it->allFields())
                all.emplace_back(it.key(), field.column);
        return all;
    }();
    return pairs;
}

void BM_ClassInfoField(benchmark::State &state)
{
    loadRegistries();
    const auto &pairs = lookups();
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            const auto &[type, key] = pairs[size_t(i) % pairs.size()];
            VTIFieldInfo field = VTIClassRegistry::classInfo(type).field(key);
            benchmark::DoNotOptimize(field);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_FlatHashField(benchmark::State &state)
{
    loadRegistries();
    const auto &pairs = lookups();
    QHash<QString, VTIFieldInfo> flat;
    std::vector<QString> flatKeys;
    for (const auto &[type, key] : pairs) {
        flatKeys.push_back(type + QLatin1Char('.') + key);
        if (!flat.contains(flatKeys.back()))
            flat.insert(flatKeys.back(), VTIClassRegistry::classInfo(type).field(key));
    }
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            VTIFieldInfo field = flat.value(flatKeys[size_t(i) % flatKeys.size()]);
            benchmark::DoNotOptimize(field);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

BENCHMARK(BM_LoadRealistic)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ParseRepliesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ClassInfoField)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_FlatHashField)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    metadata();
    const QString status = QStringLiteral("/proc/self/status");
    const qint64 before = vtbench::procValueKb(status, "VmRSS");
    loadRegistries();
    const qint64 after = vtbench::procValueKb(status, "VmRSS");

    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("resident memory added by the first load: %.1f MB\n", double(after - before) / 1024.0);
    const double load = reporter.ratio("BM_LoadRealistic", "BM_ParseRepliesOnly");
    if (load > 0)
        std::printf("median load / QJsonDocument parse of the same replies: %.2f\n", load);
    const double lookup = reporter.ratio("BM_ClassInfoField", "BM_FlatHashField");
    if (lookup > 0)
        std::printf("median classInfo(type).field(key) / flat QHash look-up: %.2f\n", lookup);
    return 0;
}
