// Saving the inventory cache (InventoryManager::storeInventoryCache) with
// 2000 filesets in it, beside the bare steps on the same cache in the same
// run: its JSON text, the same cipher with the same key, and a QSaveFile
// write of the result. The ratio of the medians is printed at the end
// (target: at most 3).
#include "MedianReporter.h"

#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "inventory/InventoryManager.h"
#include "inventory/InventorySources.h"
#include "network/DjangoRestClient.h"
#include "security/SymmetricCiphers.h"
#include "security/SymmetricVtcldCryptography.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kFilesets = 2000;

// Stands in for a real catalog: connected, with the fixed user id 1, so the manager can be driven
// without a server or daemon.
class Sources : public InventorySources
{
public:
    bool isCatalogConnected() const override { return true; }
    quint64 userId() const override { return 1; }
};

// Builds the client data in a fixed pattern, so that both benchmarks and every run see the same
// content. For i = 51 the fileset id is 100051, the version 51 % 7 = 2, the size 1 MiB (51 % 50 =
// 1) and active is false, as 51 divides by 3.
QVariantMap clientWithFilesets()
{
    QVariantList filesets;
    for (int i = 0; i < kFilesets; ++i) {
        filesets << QVariantMap{{QStringLiteral("fileset_id"), 100000 + i},
                                {QStringLiteral("revision_id"), 200000 + i},
                                {QStringLiteral("name"), QStringLiteral("Fileset number %1").arg(i)},
                                {QStringLiteral("version"), i % 7},
                                {QStringLiteral("status"), QStringLiteral("installed")},
                                {QStringLiteral("install_date"), QStringLiteral("2026-12-17T09:00:00Z")},
                                {QStringLiteral("size"), qint64(1048576) * (i % 50)},
                                {QStringLiteral("active"), (i % 3) != 0}};
    }
    return {{QStringLiteral("filesets"), filesets},
            {QStringLiteral("device_id"), QStringLiteral("0123456789abcdef0123456789abcdef01234567")}};
}

// Member order matters: the manager gets raw pointers to sources, prefs and client, so it is
// declared after them and destroyed before them. data is initialised before the constructor body
// runs, which stores it.
struct Fixture
{
    QTemporaryDir dir;
    Sources sources;
    std::unique_ptr<VT::PrefManager> prefs = VT::PrefManager::createForTest();
    DjangoRestClient client{QStringLiteral("127.0.0.1"), 1, QStringLiteral("inv/api/v1"), true};
    std::unique_ptr<InventoryManager> manager;
    QVariantMap data = clientWithFilesets();

    Fixture()
    {
        InventoryManager::Links links;
        links.sources = &sources;
        links.prefs = prefs.get();
        links.inventoryClient = &client;
        links.customFieldValuesFile = dir.filePath(QStringLiteral("customfieldsvalues.ini"));
        links.customFieldDefinitions = [] { return std::optional<QVariantList>(); };
        manager = std::make_unique<InventoryManager>(links);
        // Fills the cache once up front, so BareSteps finds content in it even when a filter runs
        // it alone.
        manager->storeInventoryCache(data, false, false);
    }
};

// Built on the first call, which comes from a benchmark and so after main has created the
// application object; both benchmarks then share it.
Fixture &fixture()
{
    static Fixture f;
    return f;
}

void StoreInventoryCache(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state)
        f.manager->storeInventoryCache(f.data, true, false);
}

void BareSteps(benchmark::State &state)
{
    Fixture &f = fixture();
    // Taken from the manager rather than from data, so that the bare steps serialise what the
    // manager really holds; copy and key are fetched outside the timed loop.
    const QVariantMap cache = f.manager->cacheForTest();
    const VT::SymmetricKey &key = SymmetricVtcldCryptography::instance().key();
    const QString path = f.dir.filePath(QStringLiteral("bare.bin"));
    for (auto _ : state) {
        const QByteArray encrypted = VT::aesCbcEncrypt(key, VT::variantToJsonBytes(cache));
        // A new QSaveFile per pass: commit() renames its temporary file over bare.bin, so each
        // pass pays for a whole replacement.
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(encrypted);
        benchmark::DoNotOptimize(file.commit());
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info);
    for (auto [name, function] :
         {std::pair{"BM_StoreInventoryCache", StoreInventoryCache}, std::pair{"BM_BareSteps", BareSteps}}) {
        // Real time counts the waiting on the disk, which CPU time would miss. The names must
        // match those given to reporter.ratio() below.
        benchmark::RegisterBenchmark(name, function)
            ->Repetitions(9)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The target is only printed: medians of 6 ms and 2.5 ms show 2.40, and the exit code is 0
    // whatever the ratio.
    std::printf("%d filesets, storeInventoryCache / JSON text, cipher and QSaveFile write: %.2f (target at most 3)\n",
                kFilesets, reporter.ratio("BM_StoreInventoryCache", "BM_BareSteps"));
    return 0;
}
