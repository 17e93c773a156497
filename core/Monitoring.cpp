/*
 * Holds the process-wide metrics state in function-local statics and finds metrics through one
 * constant table. A metric access picks the row that fits id, kind and labels, registers its
 * family (or gets the one already registered) and wraps the series with those labels, so updates
 * land in the shared registry. Independently of that, initialize sets the namespace value and
 * builds a client and a timer that pushes the registry at each tick. A family takes the namespace
 * value at registration, which is why that value has to be set first.
 */
#include "core/Monitoring.h"

#include "core/Clock.h"
#include "core/MetricsPushClient_p.h"
#include "core/Monitoring_p.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Monitoring {

namespace {

// An id may have several rows, one for each set of label names; they name the same family, so name
// and kind must agree between them.
constexpr MetricDefinition kMetrics[] = {
    {MetricId::TcpActiveConnections, "tcp_active_connections", MetricKind::Gauge, "number of active connections", {}},
    {MetricId::TcpReceivedBytesTotal, "tcp_received_bytes_total", MetricKind::Counter, "total bytes received", {}},
    {MetricId::TcpTransmittedBytesTotal,
     "tcp_transmitted_bytes_total",
     MetricKind::Counter,
     "total bytes transsmitted",
     {}},
    {MetricId::ConnectionErrorTotal,
     "connection_error_total",
     MetricKind::Counter,
     "error while creating socket connection",
     {"peer_address", "host_name", "error"}},
    {MetricId::ConnectionErrorTotal,
     "connection_error_total",
     MetricKind::Counter,
     "error while creating socket connection",
     {}},
    {MetricId::ConnectionEncryptedTotal,
     "connection_encrypted_total",
     MetricKind::Counter,
     "error while creating socket connection",
     {"peer_address", "host_name"}},
    {MetricId::RejectedConnections,
     "rejected_connections",
     MetricKind::Counter,
     "number of rejection connections",
     {"upstream"}},
    {MetricId::CacheHitTotal, "cache_hit_total", MetricKind::Counter, "total tornel cache hits", {}},
    {MetricId::CacheMissTotal, "cache_miss_total", MetricKind::Counter, "total tornel cache misses", {}},
    {MetricId::TcpIsListening,
     "tcp_is_listening",
     MetricKind::Gauge,
     "indicator showing if service is listening for new requests",
     {}},
    {MetricId::FilesetsFilesCountRequests,
     "filesets_files_count_requests",
     MetricKind::Counter,
     "total count of download files requests from server",
     {}},
    {MetricId::FilesetsFilesetContainerCountRequests,
     "filesets_fileset_container_count_requests",
     MetricKind::Counter,
     "total count of download fileset container requests from server",
     {}},
};

std::mutex &namespaceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string &namespaceStorage()
{
    static std::string value;
    return value;
}

// The push machinery, created once by initialize. The timer is declared
// last so that it goes before the client it calls.
struct PushState
{
    std::optional<PushSettings> settings;
    std::unique_ptr<MetricsPushClient> client;
    std::unique_ptr<QTimer> timer;
};

PushState &pushState()
{
    static PushState state;
    return state;
}

std::vector<void (*)()> &initializers()
{
    // Being function-local, the list exists at the first registration even if that comes from a
    // static initialiser in another source file.
    static std::vector<void (*)()> list;
    return list;
}

// The match is exact: each name in the row must be present, and equal counts rule out extra
// labels. For ConnectionErrorTotal with only peer_address and host_name, the first row fails on
// the absent "error" and the second on 0 names against 2, so definitionFor throws.
bool labelsMatch(const MetricDefinition &row, const prometheus::Labels &labels)
{
    std::size_t names = 0;
    for (const char *name : row.seriesLabels) {
        if (!name)
            continue;
        ++names;
        if (labels.find(name) == labels.end())
            return false;
    }
    return names == labels.size();
}

const MetricDefinition &definitionFor(MetricId id, MetricKind kind, const prometheus::Labels &labels)
{
    for (const auto &row : kMetrics) {
        if (row.id != id || !labelsMatch(row, labels))
            continue;
        // Checked only once id and labels fit, so a call with wrong labels and wrong kind reports
        // the labels.
        if (row.kind != kind)
            throw std::invalid_argument(std::string("metric ") + row.name + " is of another kind");
        return row;
    }
    throw std::invalid_argument("no series form of this metric has these labels");
}

} // namespace

void setNamespaceValue(const std::string &value)
{
    // The string may be read on other threads while it is replaced; namespaceValue copies it under
    // the same lock.
    std::lock_guard<std::mutex> lock(namespaceMutex());
    namespaceStorage() = value;
}

std::atomic<bool> &initializedFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

std::shared_ptr<prometheus::Registry> sharedRegistry()
{
    static const auto instance = std::make_shared<prometheus::Registry>(prometheus::Registry::InsertBehavior::Merge);
    return instance;
}

prometheus::Registry &registry()
{
    return *sharedRegistry();
}

std::string namespaceValue()
{
    std::lock_guard<std::mutex> lock(namespaceMutex());
    return namespaceStorage();
}

bool isInitialized()
{
    // Turns true when set-up begins, not when it is complete, and also when startExposer was the
    // first caller.
    return initializedFlag().load();
}

std::optional<PushSettings> pushSettings()
{
    // Stays empty when startExposer took the one-time flag, because initialize then returns before
    // storing anything.
    return pushState().settings;
}

void initialize(const std::string &address, const std::string &jobName, int intervalMs,
                const std::string &namespaceValue_)
{
    // The atomic exchange lets exactly one caller through, even if two threads arrive together.
    if (initializedFlag().exchange(true))
        return;
    setNamespaceValue(namespaceValue_);

    std::string host;
    std::string port;
    splitGatewayAddress(address, &host, &port);
    prometheus::Labels grouping;
    const std::string hostName = machineHostName();
    // Without a readable host name the label is left out and the group is the job alone.
    if (!hostName.empty())
        grouping[kInstanceLabel] = hostName;

    PushState &state = pushState();
    state.settings = PushSettings{address, jobName, intervalMs, namespaceValue_};
    if (!state.client)
        state.client = std::make_unique<MetricsPushClient>(pushGatewayUrl(host, port, jobName, grouping),
                                                           sharedRegistry(), kPushTimeoutMs);
    if (!state.timer) {
        // A non-positive period would make the timer fire whenever the event
        // loop is idle.
        const int period = intervalMs > 0 ? intervalMs : kDefaultPushIntervalMs;
        state.timer = std::make_unique<QTimer>();
        MetricsPushClient *client = state.client.get();
        // The first push comes after one full period, not at once. The lambda holds a bare
        // pointer, so the client must outlive the timer.
        QObject::connect(state.timer.get(), &QTimer::timeout, [client] { client->requestPush(); });
        state.timer->start(period);
        // Qt's network objects must not outlive the application object.
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                // Timer before client, for the same reason as the member order in PushState. Both
                // pointers are null afterwards, so the static's own destruction at exit has no Qt
                // objects left to delete.
                pushState().timer.reset();
                pushState().client.reset();
            });
    }
}

bool registerAsMetricInitializer(void (*initializer)())
{
    // An exception leaving this function would end the process when the call initialises a
    // namespace-scope variable, so a failed push_back becomes a false result.
    try {
        initializers().push_back(initializer);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "CATASTROPHIC ERROR in registerAsMetricInitializer: %s\n", e.what());
        return false;
    } catch (...) {
        std::abort();
    }
    return true;
}

void runMetricInitializers()
{
    // The list is not cleared, so a second call runs the functions again. An initializer must not
    // register another one, since a growing vector invalidates the iterators of this loop.
    for (auto initializer : initializers())
        initializer();
}

// count must not be null, as it is written unconditionally. The returned array is static and stays
// valid for the whole run.
const MetricDefinition *metricDefinitions(std::size_t *count)
{
    *count = std::size(kMetrics);
    return kMetrics;
}

Counter counter(MetricId id, const prometheus::Labels &labels)
{
    // Comes first, so a wrong kind or label set throws before any family is registered.
    const MetricDefinition &row = definitionFor(id, MetricKind::Counter, labels);
    auto builder = familyBuilder<prometheus::Counter>(row.name);
    builder.help(row.help);
    return Counter(registerMetricFamily(builder), labels);
}

Gauge gauge(MetricId id, const prometheus::Labels &labels)
{
    const MetricDefinition &row = definitionFor(id, MetricKind::Gauge, labels);
    auto builder = familyBuilder<prometheus::Gauge>(row.name);
    builder.help(row.help);
    // The wrapper keeps a pointer into the family, which stays valid because the static registry
    // holds the family.
    return Gauge(registerMetricFamily(builder), labels);
}

Metric::~Metric() = default;

Counter::Counter(prometheus::Counter &series_)
    : m_series(&series_)
{ }

Counter::Counter(prometheus::Family<prometheus::Counter> &family, const prometheus::Labels &labels)
    : m_series(&family.Add(labels))
{ }

void Counter::increment()
{
    m_series->Increment();
}
void Counter::increment(double value)
{
    m_series->Increment(value);
}
double Counter::value() const
{
    return m_series->Value();
}

Gauge::Gauge(prometheus::Gauge &series_)
    : m_series(&series_)
{ }

Gauge::Gauge(prometheus::Family<prometheus::Gauge> &family, const prometheus::Labels &labels)
    : m_series(&family.Add(labels))
{ }

void Gauge::increment()
{
    m_series->Increment();
}
void Gauge::increment(double value)
{
    m_series->Increment(value);
}
void Gauge::decrement()
{
    m_series->Decrement();
}
void Gauge::decrement(double value)
{
    m_series->Decrement(value);
}
void Gauge::set(double value)
{
    m_series->Set(value);
}
double Gauge::value() const
{
    return m_series->Value();
}

Histogram::Histogram(prometheus::Histogram &series_)
    : m_series(&series_)
{ }
void Histogram::observe(double value)
{
    m_series->Observe(value);
}

Timer::Timer(prometheus::Counter &series_)
    : m_series(&series_)
{ }

void Timer::start()
{
    if (m_running)
        return;
    m_running = true;
    // Kept in nanoseconds; rounding happens only in stop, on the whole difference.
    m_startNs = VT::Clock::current().nowNsSinceEpoch();
}

void Timer::stop()
{
    if (!m_running)
        return;
    constexpr std::int64_t kNsPerMs = 1000000;
    // Integer division drops the remainder before the conversion: 2999999 ns adds 2. If the clock
    // was set back by a millisecond or more, the amount is negative and the counter ignores it.
    m_series->Increment(static_cast<double>((VT::Clock::current().nowNsSinceEpoch() - m_startNs) / kNsPerMs));
}

} // namespace Monitoring
