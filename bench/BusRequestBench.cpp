// Round trip of a request through the bus controller (identity-transform
// payload handler) beside the same loop on the bare nats.c library, against
// the same real nats-server, answered by the same nats.c responder, with the
// same payload and connection options, in one run. The ratio of the medians
// is printed at the end. Run by hand:
//     build/bench/bus_request_bench [--benchmark_filter=...]
// VTCLD_BENCH_BUS_PAYLOAD sets the payload size in bytes (default 1024).

#include "bare_nats_request.h"
#include "bench/MedianReporter.h"
#include "messaging/MessagingController.h"
#include "testing/FakeMessageSecurityHandler.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr std::int64_t kTimeoutMs = 5000;
constexpr int kDefaultPayloadBytes = 1024;
constexpr int kRepetitions = 7;
const QByteArray kSubject = QByteArrayLiteral("bench.echo");

// The fixture both benchmarks share, filled step by step in main. The unique_ptr members own their
// objects, while bare is a plain nats.c handle that main destroys itself.
struct Setup
{
    std::unique_ptr<vttest::NatsServer> server;
    std::unique_ptr<vttest::NatsResponder> responder;
    std::unique_ptr<msg::nats::MessagingController> controller;
    natsConnection *bare = nullptr;
    QByteArray payload;
};

// Benchmark functions receive only the State, so they reach the fixture through this pointer. It
// refers to a local of main and is set before the benchmarks run.
Setup *setup = nullptr;

void BM_ControllerRequest(benchmark::State &state)
{
    // Built once outside the loop, so the timing covers the round trip and not the making of the
    // request.
    const msg::Message request(kSubject, setup->payload);
    for (auto _ : state) {
        try {
            const msg::Message reply = setup->controller->request(request, kTimeoutMs, {});
            benchmark::DoNotOptimize(reply.data.size());
        } catch (const std::exception &e) {
            // The controller reports failure by throwing. SkipWithError marks the run as failed
            // but does not leave the loop, hence the return.
            state.SkipWithError(e.what());
            return;
        }
    }
    // Counts the payload once per round trip although the echo carries it back too: 1000
    // iterations at 1024 bytes count as 1,024,000 bytes.
    state.SetBytesProcessed(state.iterations() * setup->payload.size());
}

void BM_BareNatsRequest(benchmark::State &state)
{
    for (auto _ : state) {
        int length = 0;
        const natsStatus status = bare_request(setup->bare, kSubject.constData(), setup->payload.constData(),
                                               int(setup->payload.size()), kTimeoutMs, &length);
        if (status != NATS_OK) {
            state.SkipWithError(natsStatus_GetText(status));
            return;
        }
        benchmark::DoNotOptimize(length);
    }
    state.SetBytesProcessed(state.iterations() * setup->payload.size());
}

// Wall-clock time is what counts here, because the thread spends much of a round trip waiting,
// which its CPU time would not show. With seven repetitions the median is the fourth value in
// order.
BENCHMARK(BM_ControllerRequest)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK(BM_BareNatsRequest)->UseRealTime()->Repetitions(kRepetitions);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    nats_Open(-1);

    Setup local;
    setup = &local;
    bool ok = false;
    const int bytes = qEnvironmentVariableIntValue("VTCLD_BENCH_BUS_PAYLOAD", &ok);
    // An unset, non-numeric, zero or negative value falls back to the default: "4096" gives 4096
    // bytes, "abc" or "0" gives 1024.
    local.payload = QByteArray(ok && bytes > 0 ? bytes : kDefaultPayloadBytes, 'p');

    local.server = std::make_unique<vttest::NatsServer>();
    if (!local.server->start()) {
        std::fprintf(stderr, "nats-server did not start: %s\n", qPrintable(local.server->error()));
        return 1;
    }
    local.responder = std::make_unique<vttest::NatsResponder>(*local.server);
    // Echoes the data, so replies are as large as requests. It serves the subject before either
    // client sends to it.
    if (!local.responder->serve(kSubject, [](const vttest::NatsResponder::Request &request) {
            return vttest::NatsResponder::Answer{true, request.data, {}};
        })) {
        std::fprintf(stderr, "responder: %s\n", qPrintable(local.responder->error()));
        return 1;
    }

    const gpb_server::NatsConfiguration configuration = local.server->clientConfiguration();
    local.controller = std::make_unique<msg::nats::MessagingController>(nullptr);
    local.controller->setClientMessageSecurityHandler(std::make_unique<vttest::FakeMessageSecurityHandler>());
    local.controller->configureClientConnection(configuration);
    // The connection comes up while events are processed, so the loop runs here until the
    // controller reports it or the wait ends.
    if (!vttest::processEventsUntil([&] { return local.controller->isConnected(); }, 20000)) {
        std::fprintf(stderr, "the controller did not connect\n");
        return 1;
    }
    // Takes its values from the same configuration as the controller, which keeps the two sides
    // comparable.
    const natsStatus status =
        bare_connect(&local.bare, configuration.servers(0).c_str(), configuration.connection_name().c_str(),
                     configuration.ca().c_str(), configuration.expected_hostname().c_str(),
                     configuration.client_certificate().c_str(), configuration.client_private_key().c_str());
    if (status != NATS_OK) {
        std::fprintf(stderr, "bare connect: %s\n", natsStatus_GetText(status));
        return 1;
    }

    vtbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ratio = reporter.ratio("BM_ControllerRequest", "BM_BareNatsRequest");
    // Without a positive ratio no line is printed. Medians of 60 and 50 microseconds would print
    // 1.20.
    if (ratio > 0)
        std::printf("median round trip, controller / bare nats.c: %.2f\n", ratio);

    // Both clients go before the responder, and the server they all connect to goes last.
    natsConnection_Destroy(local.bare);
    local.controller.reset();
    local.responder.reset();
    local.server.reset();
    return 0;
}
