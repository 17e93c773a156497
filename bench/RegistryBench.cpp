// The class and field-type registries over the realistic metadata set
// (about 150 components, 3000 fields): a whole load beside parsing the same
// replies with QJsonDocument alone, and 100 000 classInfo(type).field(key)
// look-ups beside the same look-ups in one flat QHash of the field records,
// in one run. Then the generated descriptor getters over every class with
// every field: 100 000 calls each of VTIClient::tornelSourceField (the last
// of its 69 keys), of a VTIMacOSClient descriptor that the metadata lists
// only two steps up the base chain, and of a key the metadata lacks, each
// beside a flat QHash look-up of the same record. The ratios of the medians,
// and the resident memory the first load added, are printed at the end.
// Run by hand:
//     build/bench/registry_bench [--benchmark_filter=...]
#include "bench/MedianReporter.h"
#include "bench/ProcFiles.h"
#include "core/JsonHelpers.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIClient.h"
#include "model/VTIMacOSClient.h"
#include "model/VTIFieldTypeRegistry.h"

#include "testing/InventoryMetadata.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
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

// Every class with every field, "host_name" of MacOSClient moved to Client
// (two steps up) and "eacs_preflight" of MacOSClient left out.
void loadDescriptorMetadata()
{
    QVariantMap components = VT::variantFromJsonBytes(vttest::InventoryMetadata::fromManifest().components).toMap();
    const auto take = [&components](const QString &type, const QString &key) {
        QVariantMap component = components.value(type).toMap();
        QVariantList fields = component.value(QStringLiteral("fields")).toList();
        QVariant taken;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (fields[i].toMap().value(QStringLiteral("column")).toString() == key) {
                taken = fields.takeAt(i);
                break;
            }
        }
        component.insert(QStringLiteral("fields"), fields);
        components.insert(type, component);
        return taken;
    };
    const QVariant hostName = take(QStringLiteral("MacOSClient"), QStringLiteral("host_name"));
    take(QStringLiteral("MacOSClient"), QStringLiteral("eacs_preflight"));
    QVariantMap client = components.value(QStringLiteral("Client")).toMap();
    client.insert(QStringLiteral("fields"), client.value(QStringLiteral("fields")).toList() << hostName);
    components.insert(QStringLiteral("Client"), client);
    VTIClassRegistry::loadComponents(components);
}

template<VTIFieldInfo (*Getter)()>
void BM_Descriptor(benchmark::State &state)
{
    loadDescriptorMetadata();
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            VTIFieldInfo field = Getter();
            benchmark::DoNotOptimize(field);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

template<VTIFieldInfo (*Getter)()>
void BM_DescriptorFlat(benchmark::State &state)
{
    loadDescriptorMetadata();
    QHash<QString, VTIFieldInfo> flat;
    const QString key = QStringLiteral("the getter's record");
    flat.insert(key, Getter());
    for (int i = 0; i < 100; ++i) // a table of some size, as the registry's
        flat.insert(QString::number(i), VTIFieldInfo());
    for (auto _ : state) {
        for (int i = 0; i < kLookups; ++i) {
            VTIFieldInfo field = flat.value(key);
            benchmark::DoNotOptimize(field);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

BENCHMARK(BM_LoadRealistic)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ParseRepliesOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_ClassInfoField)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_FlatHashField)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

BENCHMARK(BM_Descriptor<&VTIClient::tornelSourceField>)
    ->Name("BM_TornelSourceField")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_DescriptorFlat<&VTIClient::tornelSourceField>)
    ->Name("BM_TornelSourceFieldFlat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_Descriptor<&VTIMacOSClient::hostNameField>)
    ->Name("BM_TwoStepsUpField")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_DescriptorFlat<&VTIMacOSClient::hostNameField>)
    ->Name("BM_TwoStepsUpFieldFlat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_Descriptor<&VTIMacOSClient::eacsPreflightField>)
    ->Name("BM_MissingField")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK(BM_DescriptorFlat<&VTIMacOSClient::eacsPreflightField>)
    ->Name("BM_MissingFieldFlat")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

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
    for (const char *name : {"BM_TornelSourceField", "BM_TwoStepsUpField", "BM_MissingField"}) {
        const double ratio = reporter.ratio(name, std::string(name) + "Flat");
        if (ratio > 0)
            std::printf("median %s / flat QHash look-up of the same record: %.2f\n", name, ratio);
    }
    return 0;
}
