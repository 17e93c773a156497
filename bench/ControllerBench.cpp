// One idle processing cycle of the main controller: nothing is due, the
// catalog is not connected, the worklist is empty; the cycle still re-reads
// the preferences file for changes. Reports CPU time per cycle and the
// allocations of one cycle (operator new, and every malloc).
#include "testing/AllocationCounter.h"
#include "core/PrefManager.h"
#include "core/daemon/MainController.h"
#include "inventory/FixedFolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

void BM_IdleProcessingCycle(benchmark::State &state)
{
    QTemporaryDir dir;
    // The policy files stay in the temporary folder.
    const FixedFolder::Override policyFolder(dir.path());
    const QString prefsPath = dir.filePath(QStringLiteral("vtcld.plist"));
    {
        QFile file(prefsPath);
        file.open(QIODevice::WriteOnly);
        file.write("[General]\nvtUser=bench-client\nserver=mgmt.example\ndebugLevel=10\n");
    }
    VT::PrefManager *prefs = VT::PrefManager::instance();
    prefs->setStoreLocationsForTest(dir.filePath(QStringLiteral("legacy.conf")),
                                    dir.filePath(QStringLiteral("app.ini")));
    prefs->load(prefsPath, true);
    prefs->verifyOnlyRun = true; // no notification manager, no kiosk

    auto controller = VT::MainController::createForTest();
    controller->setup(nullptr);
    controller->mainTimerForTest()->stop();
    QCoreApplication::processEvents();
    controller->handleProcessing(); // first cycle: log-on bookkeeping

    const std::uint64_t newsBefore = vttest::allocationCount();
    const std::uint64_t mallocsBefore = vttest::mallocCount();
    for (auto _ : state)
        controller->handleProcessing();
    const double cycles = static_cast<double>(state.iterations());
    // operator new goes through malloc as well, so mallocs include news.
    state.counters["news_per_cycle"] =
        benchmark::Counter(static_cast<double>(vttest::allocationCount() - newsBefore) / cycles);
    state.counters["mallocs_per_cycle"] =
        benchmark::Counter(static_cast<double>(vttest::mallocCount() - mallocsBefore) / cycles);
}

BENCHMARK(BM_IdleProcessingCycle)->Unit(benchmark::kMicrosecond);

} // namespace
