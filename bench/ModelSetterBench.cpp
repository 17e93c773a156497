// 5,000 application records filled through their typed setters (six
// identity keys each, so about 30,000 identity hashes) beside the same
// 30,000 MD5 digests over the same texts with QCryptographicHash alone, in
// one run. The ratio of the medians is printed at the end. Run by hand:
//     build/bench/model_setter_bench [--benchmark_filter=...]
#include "bench/MedianReporter.h"
#include "model/VTIApplication.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kRecords = 5000;
constexpr int kIdentityKeys = 6;
constexpr int kRepetitions = 5;

// The identity texts of each record: name, vendor, version, short version,
// path and product id.
const std::vector<QStringList> &recordTexts()
{
    static const std::vector<QStringList> texts = [] {
        std::vector<QStringList> all;
        all.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            const QString n = QString::number(i);
            all.push_back({QStringLiteral("Application ") + n, QStringLiteral("Vendor Ltd"),
                           QStringLiteral("12.4.") + n, QStringLiteral("12.4"),
                           QStringLiteral("/Applications/Application ") + n + QStringLiteral(".app"),
                           QStringLiteral("com.vendor.application") + n});
        }
        return all;
    }();
    return texts;
}

void BM_ApplicationSetters(benchmark::State &state)
{
    const std::vector<QStringList> &texts = recordTexts();
    for (auto _ : state) {
        std::vector<VTIApplication> records(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            const QStringList &t = texts[i];
            VTIApplication &record = records[i];
            record.setName(t[0]);
            record.setVendor(t[1]);
            record.setVersion(t[2]);
            record.setShortVersion(t[3]);
            record.setPath(t[4]);
            record.setProductId(t[5]);
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRecords * kIdentityKeys);
}

// The digests the setters compute: after the k-th key is set, "|" and the
// text of each of the six keys, the ones not set yet empty.
void BM_BareMd5(benchmark::State &state)
{
    const std::vector<QStringList> &texts = recordTexts();
    for (auto _ : state) {
        std::vector<QByteArray> digests;
        digests.reserve(kRecords * kIdentityKeys);
        for (int i = 0; i < kRecords; ++i) {
            const QStringList &t = texts[i];
            for (int set = 1; set <= kIdentityKeys; ++set) {
                QCryptographicHash digest(QCryptographicHash::Md5);
                for (int key = 0; key < kIdentityKeys; ++key) {
                    digest.addData(QByteArrayView("|", 1));
                    if (key < set)
                        digest.addData(t[key].toUtf8());
                }
                digests.push_back(digest.result());
            }
        }
        benchmark::DoNotOptimize(digests.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRecords * kIdentityKeys);
}

BENCHMARK(BM_ApplicationSetters)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_BareMd5)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ratio = reporter.ratio("BM_ApplicationSetters", "BM_BareMd5");
    if (ratio > 0)
        std::printf("median fill of 5000 records, setters / bare MD5 of the same texts: %.2f\n", ratio);
    return 0;
}
