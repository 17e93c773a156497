// The intake of one kept user manifest in a temporary data root, with every
// second record another revision of the previous record's fileset from
// another association (held back as in conflict) and every tenth depending
// on a revision that is also assigned: 500 and 5,000 records in the same
// run, the second within 12x of the first. No server is configured: the
// few requests the intake makes fail at once.
#include "QtClient/Catalog/Catalog.h"
#include "bench/MedianReporter.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "testing/ManifestFiles.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRecordCounts[] = {500, 5000};
constexpr quint64 kUserId = 4711;
constexpr qint32 kModel = 5;

struct Scene
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<VT::Catalog> catalog;
    QString manifest;
};

gpb_client::UserManifest manifestOf(int records)
{
    gpb_client::UserManifest manifest = vttest::userManifest(kModel, kUserId);
    for (int i = 0; i < records; ++i) {
        gpb_client::UserManifestFileset *f = manifest.add_filesets();
        const quint32 revision = quint32(1000 + i);
        f->set_revision_id(revision);
        f->set_version(1);
        f->set_id(quint32(100 + i / 2));
        f->set_association_id(quint32(1 + i % 2));
        f->set_distance_to_target(quint32(i % 2));
        f->set_fileset_name("fileset " + std::to_string(i / 2));
        f->set_fileset_revision_name("revision " + std::to_string(i));
        if (i % 10 == 9) {
            gpb_client::UserFilesetDependency *d = f->add_dependencies();
            d->set_fileset_revision_id(revision - 9);
            d->set_version(1);
            d->set_fileset_id(quint32(100 + (i - 9) / 2));
        }
    }
    return manifest;
}

Scene makeScene(int records)
{
    Scene scene;
    scene.dir = std::make_unique<QTemporaryDir>();
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = scene.dir->path();
    VT::Paths::configure(settings);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, scene.dir->filePath(QStringLiteral("xdg")));
    scene.catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
    scene.catalog->setUserIdForTest(kUserId);
    scene.manifest = VT::Paths::userManifestFile(kModel);
    vttest::writeManifestFile(scene.manifest, manifestOf(records));
    return scene;
}

void Intake(benchmark::State &state, int records)
{
    Scene scene = makeScene(records);
    // The first intake queues the actions and reports the conflicts; the
    // ones measured find them in place, as each new model check does.
    if (!scene.catalog->processManifestFiles({scene.manifest}))
        state.SkipWithError("intake failed");
    for (auto _ : state) {
        if (!scene.catalog->processManifestFiles({scene.manifest}))
            state.SkipWithError("intake failed");
    }
    state.counters["conflicts"] = double(scene.catalog->conflicts().size());
}

std::string name(int records)
{
    return "BM_ManifestIntake_" + std::to_string(records);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info);
    for (int records : kRecordCounts)
        benchmark::RegisterBenchmark(name(records).c_str(), Intake, records)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("intake of %d / %d records: %.2f (target at most 12)\n", kRecordCounts[1], kRecordCounts[0],
                reporter.ratio(name(kRecordCounts[1]), name(kRecordCounts[0])));
    return 0;
}
