// The catalog's kiosk synchronisation with 500 offers carrying icons, each
// beside protobuf's own JSON printing of the same controller state in the
// same run (counter "ratio", the catalog's time over the peer's):
//   - a synchronisation that changes nothing: under 0.2 of the printing;
//   - a push (one offer's download count changed, so the kiosk thread prints
//     the state and writes it to the connected kiosk): within 1.3 of the
//     printing plus one socket write of the same bytes.
// Both sides are timed in CPU time: the catalog's as the main thread's plus
// the kiosk thread's (which prints and writes after its coalescing delay, a
// wait that costs no CPU), the peer's as the main thread's. Each side's
// reader takes the frame whole on the main thread in the same way. The push
// also reports its parts per iteration in milliseconds: the catalog's main
// thread (main_ms), the kiosk thread (kiosk_ms) and the peer (peer_ms).
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/KioskServerThread.h"
#include "testing/KioskDouble.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <google/protobuf/util/json_util.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

namespace {

using Kfs = gpb_kiosk::KioskFileset;

constexpr int kOffers = 500;
constexpr int kIconBytes = 4096;
constexpr quint32 kChangedRevision = 1000; // the offer whose count a push changes
constexpr int kReadTimeoutMs = 20000;
constexpr int kLongTickleSec = 86400; // no second download-count request in the run

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU time the kiosk thread has used, read on that thread.
double kioskThreadCpuSeconds(KioskServerThread *thread)
{
    double seconds = 0;
    QMetaObject::invokeMethod(thread, [&seconds] { seconds = threadCpuSeconds(); }, Qt::BlockingQueuedConnection);
    return seconds;
}

// Reads one frame (a 4-byte big-endian length and that many bytes) whole;
// while waiting it lets the writer, when given, hand on what it still holds.
bool readFrame(QTcpSocket &reader, QByteArray &buffer, QTcpSocket *writer = nullptr)
{
    for (;;) {
        if (buffer.size() >= 4) {
            const qsizetype length = qFromBigEndian<quint32>(buffer.constData());
            if (buffer.size() >= 4 + length) {
                buffer.remove(0, 4 + length);
                return true;
            }
        }
        if (writer)
            writer->flush();
        if (reader.bytesAvailable() == 0 && !reader.waitForReadyRead(kReadTimeoutMs))
            return false;
        buffer += reader.readAll();
    }
}

Kfs offer(quint32 revision)
{
    Kfs f;
    f.set_fileset_revision_id(revision);
    f.set_fileset_id(revision + 100000);
    f.set_version(3);
    f.set_status(Kfs::NOT_INSTALLED);
    f.set_trigger_association_id(77);
    gpb_kiosk::KioskInfo *info = f.mutable_kiosk_info();
    info->set_title("Application " + std::to_string(revision));
    info->set_description("An application the kiosk offers, with a description of a few words.");
    info->set_publisher("Publisher");
    info->set_version("1.2." + std::to_string(revision));
    std::string icon(kIconBytes, '\0');
    for (char &c : icon)
        c = char(QRandomGenerator::global()->bounded(256));
    info->set_icon_data(icon);
    return f;
}

struct Scene
{
    CatalogTestRoot root;
    std::unique_ptr<VT::Catalog> catalog;
    vttest::KioskDouble kiosk;
    QByteArray kioskBuffer;
    // A bare socket pair for the peer's write.
    QTcpServer listener;
    std::unique_ptr<QTcpSocket> writer;
    QTcpSocket *reader = nullptr;
    QByteArray peerBuffer;
    qint32 count = 0;

    KioskServerController *controller() const { return catalog->kioskServer()->controller(); }
};

Scene *g_scene = nullptr;

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool makeScene()
{
    g_scene = new Scene;
    Scene &s = *g_scene;
    VT::PrefManager *prefs = VT::PrefManager::instance();
    prefs->kioskPort = freePort();
    prefs->tickleInterval = kLongTickleSec;
    s.catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
    if (!s.catalog->kioskServer())
        return false;
    s.catalog->kioskServer()->start();
    KioskServerThread *thread = s.catalog->kioskServer()->thread();
    if (!vttest::waitUntil([thread] { return thread->listeningPort() != 0; }, kReadTimeoutMs)
        || !s.kiosk.connectTo(thread->listeningPort()) || !s.kiosk.receive().has_value())
        return false;
    for (int i = 0; i < kOffers; ++i)
        s.catalog->kioskFilesetsForTest().insert(kChangedRevision + i, offer(kChangedRevision + i));
    s.catalog->setUserIdForTest(9);
    s.catalog->setConnected(true);
    s.catalog->syncWithKioskController(true);
    // Earlier pushes (the connection change) may come first.
    for (;;) {
        const std::optional<gpb_kiosk::MsgWrapper> frame = s.kiosk.receive();
        if (!frame)
            return false;
        if (frame->controllerstate().fileset_size() == kOffers)
            break;
    }
    if (!s.listener.listen(QHostAddress::LocalHost, 0))
        return false;
    s.writer = std::make_unique<QTcpSocket>();
    s.writer->connectToHost(QHostAddress::LocalHost, s.listener.serverPort());
    if (!s.writer->waitForConnected(kReadTimeoutMs) || !s.listener.waitForNewConnection(kReadTimeoutMs))
        return false;
    s.reader = s.listener.nextPendingConnection();
    return s.reader != nullptr;
}

std::string printState()
{
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(g_scene->controller()->state(), &json).ok())
        json.clear();
    return json;
}

void SyncChangingNothing(benchmark::State &state)
{
    double catalogSeconds = 0;
    double printSeconds = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        g_scene->catalog->syncWithKioskController(true);
        const double synced = threadCpuSeconds();
        benchmark::DoNotOptimize(printState());
        const double printed = threadCpuSeconds();
        catalogSeconds += synced - start;
        printSeconds += printed - synced;
        state.SetIterationTime(synced - start);
    }
    state.counters["ratio"] = catalogSeconds / printSeconds;
    state.counters["frames_received"] = double(g_scene->kiosk.socket().bytesAvailable() > 0);
}

void Push(benchmark::State &state)
{
    Scene &s = *g_scene;
    double catalogSeconds = 0;
    double kioskThreadSeconds = 0;
    double peerSeconds = 0;
    for (auto _ : state) {
        s.catalog->kioskDownloadCountsForTest().insert(kChangedRevision, ++s.count);
        KioskServerThread *thread = s.catalog->kioskServer()->thread();
        const double kioskStart = kioskThreadCpuSeconds(thread);
        const double start = threadCpuSeconds();
        s.catalog->syncWithKioskController(true);
        if (!readFrame(s.kiosk.socket(), s.kioskBuffer)) {
            state.SkipWithError("the kiosk received no state");
            return;
        }
        const double received = threadCpuSeconds();
        const double kioskSeconds = kioskThreadCpuSeconds(thread) - kioskStart;
        const double pushed = threadCpuSeconds();
        const std::string json = printState();
        QByteArray frame(4, '\0');
        qToBigEndian<quint32>(quint32(json.size()), frame.data());
        frame.append(json.data(), qsizetype(json.size()));
        s.writer->write(frame);
        if (!readFrame(*s.reader, s.peerBuffer, s.writer.get())) {
            state.SkipWithError("the peer received no frame");
            return;
        }
        const double written = threadCpuSeconds();
        catalogSeconds += received - start + kioskSeconds;
        kioskThreadSeconds += kioskSeconds;
        peerSeconds += written - pushed;
        state.SetIterationTime(received - start + kioskSeconds);
        state.counters["state_bytes"] = double(json.size());
    }
    state.counters["ratio"] = catalogSeconds / peerSeconds;
    state.counters["kiosk_thread_share"] = kioskThreadSeconds / catalogSeconds;
    state.counters["peer_ms"] = peerSeconds * 1e3 / double(state.iterations());
    state.counters["kiosk_ms"] = kioskThreadSeconds * 1e3 / double(state.iterations());
    state.counters["main_ms"] = (catalogSeconds - kioskThreadSeconds) * 1e3 / double(state.iterations());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    VT::Log::setLevel(VT::Log::Info); // the daemon's default: no debug line per offer
    if (!makeScene()) {
        std::fprintf(stderr, "the kiosk scene could not be set up\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_SyncChangingNothing", SyncChangingNothing)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Each push waits out the kiosk thread's coalescing delay.
    benchmark::RegisterBenchmark("BM_Push", Push)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("targets: BM_SyncChangingNothing ratio under 0.2, BM_Push ratio at most 1.3\n");
    g_scene->catalog.reset();
    return 0;
}
