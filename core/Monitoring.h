#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The daemon's operational metrics: one process-wide prometheus registry,
// pushed to a push gateway when the start-up switches pushing on.
//
// Updates always go into the registry, whether or not pushing is on. The
// registry, the families and the series serialise themselves; the wrappers
// below add no locks, so every function here may be called from any thread.
//
// A family's constant "namespace" label is fixed by its first registration,
// so the push set-up must run before any subsystem touches a metric.
namespace Monitoring {

constexpr int kDefaultPushIntervalMs = 15000;
// One push attempt (connect, send, answer) never takes longer than this.
constexpr int kPushTimeoutMs = 5000;
constexpr int kExposerThreads = 2;
constexpr const char *kNamespaceLabel = "namespace";
constexpr const char *kInstanceLabel = "instance";
constexpr const char *kExposerPath = "/metrics";

// The registry; created on first use with the library's merge behaviour
// (registering a family again with the same name and constant labels returns
// the existing one; the same name with other constant labels throws).
std::shared_ptr<prometheus::Registry> sharedRegistry();
prometheus::Registry &registry();

// The value of the "namespace" label of every family; empty until the first
// initialize or startExposer.
std::string namespaceValue();

// One-time push set-up: address is "host:port" (split at its first colon; a
// text without a colon is taken as host and as port), the group is the job
// and "instance" = this machine's host name. Pushes go out every intervalMs
// (a value that is not positive gives kDefaultPushIntervalMs) through Qt's
// network access on the calling thread, which must run an event loop; the
// timer and the client end with the application object. A push that is
// still running when the next one is due makes that one wait; no push ever
// blocks the calling thread. Only the first call of initialize or
// startExposer has an effect.
void initialize(const std::string &address, const std::string &jobName, int intervalMs,
                const std::string &namespaceValue);

// What the first initialize call was given (the interval as given, before
// the fallback), if there was one.
struct PushSettings
{
    std::string address;
    std::string jobName;
    int intervalMs = 0;
    std::string namespaceValue;
};
std::optional<PushSettings> pushSettings();

// One-time pull set-up: serves the registry as "/metrics" over HTTP on
// bindAddress ("host:port"). The daemon never calls it. Shares the one-time
// flag with initialize. Throws when the address cannot be bound.
void startExposer(const std::string &bindAddress, const std::string &namespaceValue);

bool isInitialized();

// Functions to run by runMetricInitializers, in order of registration. False
// (with a line on standard error) when the function could not be added.
bool registerAsMetricInitializer(void (*initializer)());
void runMetricInitializers();

// A family builder with the "namespace" pair (the value at the time of the
// call) waiting in extraLabels; registerMetricFamily makes those the
// family's constant labels.
template<typename T>
struct FamilyBuilder
{
    prometheus::detail::Builder<T> builder;
    prometheus::Labels extraLabels;

    FamilyBuilder &help(const std::string &text)
    {
        builder.Help(text);
        return *this;
    }
};

template<typename T>
FamilyBuilder<T> familyBuilder(const std::string &name)
{
    FamilyBuilder<T> result;
    result.builder.Name(name);
    result.extraLabels = {{kNamespaceLabel, namespaceValue()}};
    return result;
}

template<typename T>
prometheus::Family<T> &registerMetricFamily(FamilyBuilder<T> &familyBuilder)
{
    return familyBuilder.builder.Labels(familyBuilder.extraLabels).Register(registry());
}

// Short-lived value wrappers: build one for each update and drop it. None
// owns the series it points to; the family keeps its series for the life of
// the process.
class Metric
{
public:
    virtual ~Metric();
};

class Counter : public Metric
{
public:
    explicit Counter(prometheus::Counter &series);
    // Adds (or finds) the series with these labels in the family.
    Counter(prometheus::Family<prometheus::Counter> &family, const prometheus::Labels &labels);

    void increment();
    // A negative value leaves the counter unchanged.
    void increment(double value);
    double value() const;

private:
    prometheus::Counter *m_series;
};

class Gauge : public Metric
{
public:
    explicit Gauge(prometheus::Gauge &series);
    Gauge(prometheus::Family<prometheus::Gauge> &family, const prometheus::Labels &labels);

    void increment();
    void increment(double value);
    void decrement();
    void decrement(double value);
    void set(double value);
    double value() const;

private:
    prometheus::Gauge *m_series;
};

class Histogram : public Metric
{
public:
    explicit Histogram(prometheus::Histogram &series);
    void observe(double value);

private:
    prometheus::Histogram *m_series;
};

// Adds elapsed whole milliseconds of the system clock (VT::Clock) to a counter.
class Timer : public Metric
{
public:
    explicit Timer(prometheus::Counter &series);

    // Starts once; a second start is ignored.
    void start();
    // Adds the time since start; the timer keeps running, so a later stop
    // adds the time since the same start again.
    void stop();

private:
    bool m_running = false;
    std::int64_t m_startNs = 0;
    prometheus::Counter *m_series;
};

// The metrics the system keeps. connection_error_total has two series forms
// (with peer labels for socket errors, without for TLS error reports).
enum class MetricId {
    TcpActiveConnections,
    TcpReceivedBytesTotal,
    TcpTransmittedBytesTotal,
    ConnectionErrorTotal,
    ConnectionEncryptedTotal,
    RejectedConnections,
    CacheHitTotal,
    CacheMissTotal,
    TcpIsListening,
    FilesetsFilesCountRequests,
    FilesetsFilesetContainerCountRequests,
};

enum class MetricKind {
    Counter,
    Gauge
};

constexpr int kMaxSeriesLabels = 3;

struct MetricDefinition
{
    MetricId id;
    const char *name;
    MetricKind kind;
    const char *help;
    // Label names of one series form; unused slots are null.
    std::array<const char *, kMaxSeriesLabels> seriesLabels;
};

// Every series form of every metric, one row each.
const MetricDefinition *metricDefinitions(std::size_t *count);

// The family of a metric by the usual pattern (builder, help, register),
// nothing cached. Throw std::invalid_argument when the metric is of the
// other kind or has no series form with exactly these label names.
Counter counter(MetricId id, const prometheus::Labels &labels = {});
Gauge gauge(MetricId id, const prometheus::Labels &labels = {});

} // namespace Monitoring
