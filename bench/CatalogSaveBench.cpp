// Saves of the catalog file in a folder on disk ($VTCLD_BENCH_DIR, else
// /var/tmp; not tmpfs, so every save pays its sync):
//   - the save after one changed action, at 50 and at 5,000 filesets with
//     three actions each: the second within 2x of the first;
//   - the same save beside a write and fsync of the same bytes appended by
//     plain POSIX calls: within 1.5x;
//   - a full rewrite beside write, fsync and rename of the same bytes by
//     plain POSIX calls: within 1.5x.
// The ratios of the medians are printed at the end.
#include "QtClient/Catalog/Catalog.h"
#include "bench/MedianReporter.h"
#include "core/Log.h"
#include "core/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFilesetCounts[] = {50, 5000};

struct Scene
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VT::Catalog> catalog;
    quint32 tick = 0;
};

QString benchFolder()
{
    const QByteArray env = qgetenv("VTCLD_BENCH_DIR");
    return env.isEmpty() ? QStringLiteral("/var/tmp") : QString::fromLocal8Bit(env);
}

// A catalog of that many filesets with three actions each, written whole.
Scene makeScene(int filesets)
{
    Scene scene;
    scene.dir = std::make_unique<QTemporaryDir>(benchFolder() + QStringLiteral("/catalog-bench-XXXXXX"));
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = scene.dir->path();
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, scene.dir->filePath(QStringLiteral("xdg")));
    scene.catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
    for (int i = 1; i <= filesets; ++i) {
        const quint32 r = quint32(i);
        scene.catalog->inventoryRecords().insert(
            r, VT::FilesetContainerPtr::create(scene.catalog.get(), r, 1, r, QString(), QString(), 4, 1700000000));
        for (auto type :
             {VT::ActionRecord::CheckRequirements, VT::ActionRecord::DownloadFiles, VT::ActionRecord::ActivateFiles})
            scene.catalog->addAction(std::make_shared<VT::ActionContainer>(
                1700000000, type, r, 1, r, QString(), QString(), VT::ActionDependencies{{r + 1, 1, r + 1}}, true, 0, 0,
                0, std::string()));
    }
    scene.catalog->rewriteCatalog();
    return scene;
}

void changeOneAction(Scene &scene)
{
    const VT::ActionContainerPtr a = scene.catalog->worklist().at(qsizetype(scene.tick % 7));
    a->time = 1800000000 + ++scene.tick;
    scene.catalog->markActionChanged(a);
}

// The bytes one such save appends.
qint64 entrySize(Scene &scene)
{
    const qint64 before = scene.catalog->journalSizeForTest();
    changeOneAction(scene);
    scene.catalog->saveCatalog();
    const qint64 after = scene.catalog->journalSizeForTest();
    return after > before ? after - before : 0;
}

std::map<int, qint64> g_entryBytes;
std::map<int, qint64> g_fileBytes;

void SaveAfterOneAction(benchmark::State &state, int filesets)
{
    Scene scene = makeScene(filesets);
    g_entryBytes[filesets] = entrySize(scene);
    for (auto _ : state) {
        changeOneAction(scene);
        if (!scene.catalog->saveCatalog())
            state.SkipWithError("save failed");
    }
}

void PosixAppend(benchmark::State &state, int filesets)
{
    QTemporaryDir dir(benchFolder() + QStringLiteral("/catalog-bench-XXXXXX"));
    const QByteArray bytes(qsizetype(g_entryBytes[filesets]), 'j');
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("journal")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    for (auto _ : state) {
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
            state.SkipWithError("append failed");
    }
    ::close(fd);
}

void Rewrite(benchmark::State &state, int filesets)
{
    Scene scene = makeScene(filesets);
    g_fileBytes[filesets] = QFileInfo(VT::Paths::catalogFile()).size();
    for (auto _ : state) {
        changeOneAction(scene);
        if (!scene.catalog->rewriteCatalog())
            state.SkipWithError("rewrite failed");
    }
}

void PosixWriteRename(benchmark::State &state, int filesets)
{
    QTemporaryDir dir(benchFolder() + QStringLiteral("/catalog-bench-XXXXXX"));
    const QByteArray bytes(qsizetype(g_fileBytes[filesets]), 'c');
    const QByteArray temp = QFile::encodeName(dir.filePath(QStringLiteral("file.tmp")));
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("file")));
    for (auto _ : state) {
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0 || ::close(fd) != 0
            || ::rename(temp.constData(), path.constData()) != 0)
            state.SkipWithError("write failed");
    }
}

std::string name(const char *way, int filesets)
{
    return std::string("BM_") + way + "_" + std::to_string(filesets);
}

void registerAll()
{
    for (int filesets : kFilesetCounts) {
        for (auto [way, function] :
             {std::pair{"SaveAfterOneAction", SaveAfterOneAction}, std::pair{"PosixAppend", PosixAppend},
              std::pair{"Rewrite", Rewrite}, std::pair{"PosixWriteRename", PosixWriteRename}}) {
            benchmark::RegisterBenchmark(name(way, filesets).c_str(), function, filesets)
                ->Repetitions(9)
                ->ReportAggregatesOnly(true)
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info); // the daemon's default: no debug lines per save
    // Benchmarks run in the order given: each POSIX baseline after the
    // catalog case whose byte count it copies.
    registerAll();
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const int small = kFilesetCounts[0];
    const int large = kFilesetCounts[1];
    std::printf("save after one action, %d / %d filesets: %.2f (target at most 2)\n", large, small,
                reporter.ratio(name("SaveAfterOneAction", large), name("SaveAfterOneAction", small)));
    for (int filesets : kFilesetCounts) {
        std::printf("%d filesets, save after one action / POSIX append of its %lld bytes: %.2f (target at most 1.5)\n",
                    filesets, static_cast<long long>(g_entryBytes[filesets]),
                    reporter.ratio(name("SaveAfterOneAction", filesets), name("PosixAppend", filesets)));
        std::printf("%d filesets, rewrite / POSIX write, fsync, rename of its %lld bytes: %.2f (target at most 1.5)\n",
                    filesets, static_cast<long long>(g_fileBytes[filesets]),
                    reporter.ratio(name("Rewrite", filesets), name("PosixWriteRename", filesets)));
    }
    return 0;
}
