// Metrics without any set-up: the process never pushes, every family carries
// an empty "namespace" label.
#include "core/Clock.h"
#include "core/Monitoring.h"

#include <prometheus/text_serializer.h>

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Serializes the registry shared by the whole process. Series from earlier tests may be in the
// text, so callers search for single lines and do not compare all of it.
std::string exposition()
{
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, Monitoring::registry().Collect());
    return out.str();
}

TEST(Monitoring, TableHoldsEveryFamilyWithItsKindHelpAndLabels)
{
    // name|kind|help|series labels, one row per series form
    const std::vector<std::string> expected = {
        "tcp_active_connections|gauge|number of active connections|",
        "tcp_received_bytes_total|counter|total bytes received|",
        "tcp_transmitted_bytes_total|counter|total bytes transsmitted|",
        "connection_error_total|counter|error while creating socket connection|peer_address,host_name,error",
        "connection_error_total|counter|error while creating socket connection|",
        "connection_encrypted_total|counter|error while creating socket connection|peer_address,host_name",
        "rejected_connections|counter|number of rejection connections|upstream",
        "cache_hit_total|counter|total tornel cache hits|",
        "cache_miss_total|counter|total tornel cache misses|",
        "tcp_is_listening|gauge|indicator showing if service is listening for new requests|",
        "filesets_files_count_requests|counter|total count of download files requests from server|",
        "filesets_fileset_container_count_requests|counter|total count of download fileset container requests from server|"};
    // The number of rows comes back through the pointer, so it has to be fetched together with the
    // table.
    std::size_t count = 0;
    const Monitoring::MetricDefinition *rows = Monitoring::metricDefinitions(&count);
    std::vector<std::string> actual;
    for (std::size_t i = 0; i < count; ++i) {
        std::string labels;
        // Unused label slots are null and are skipped; the others are joined with commas, as in
        // "peer_address,host_name". Rows are compared in table order, so moving one fails the test
        // too.
        for (const char *label : rows[i].seriesLabels)
            if (label)
                labels += (labels.empty() ? "" : ",") + std::string(label);
        actual.push_back(std::string(rows[i].name) + '|'
                         + (rows[i].kind == Monitoring::MetricKind::Gauge ? "gauge" : "counter") + '|' + rows[i].help
                         + '|' + labels);
    }
    EXPECT_EQ(actual, expected);
}

TEST(Monitoring, UpdatesAccumulateWithoutSetUpAndAnEmptyNamespace)
{
    // Holds only while no test in this process has set up pushing or the exposer.
    EXPECT_FALSE(Monitoring::isInitialized());
    EXPECT_EQ(Monitoring::namespaceValue(), "");

    Monitoring::counter(Monitoring::MetricId::TcpReceivedBytesTotal).increment(100);
    Monitoring::counter(Monitoring::MetricId::TcpReceivedBytesTotal).increment(28);
    // Each call finds the same series again, so 100 and 28 add up to 128.
    EXPECT_DOUBLE_EQ(Monitoring::counter(Monitoring::MetricId::TcpReceivedBytesTotal).value(), 128);

    const std::string text = exposition();
    EXPECT_NE(text.find("# HELP tcp_received_bytes_total total bytes received"), std::string::npos) << text;
    EXPECT_NE(text.find("tcp_received_bytes_total{namespace=\"\"} 128"), std::string::npos) << text;
}

TEST(Monitoring, TwoSocketsMakeTheGaugeTwoAndBackToZero)
{
    // Fetches the gauge anew for every step, which shows that the value lives in the registry and
    // not in the returned object.
    auto gauge = [] { return Monitoring::gauge(Monitoring::MetricId::TcpActiveConnections); };
    // The gauge is shared by the process, so it gets a known start value.
    gauge().set(0);
    gauge().increment();
    gauge().increment();
    EXPECT_DOUBLE_EQ(gauge().value(), 2);
    gauge().decrement();
    gauge().decrement();
    EXPECT_DOUBLE_EQ(gauge().value(), 0);
    gauge().increment(2.5);
    gauge().decrement(0.5);
    EXPECT_DOUBLE_EQ(gauge().value(), 2);
}

TEST(Monitoring, ErrorsOfTwoPeersAreTwoSeriesBesideTheUnlabelledOne)
{
    using Monitoring::MetricId;
    const prometheus::Labels a{{"peer_address", "10.0.0.1"}, {"host_name", "a.example"}, {"error", "refused"}};
    const prometheus::Labels b{{"peer_address", "10.0.0.2"}, {"host_name", "b.example"}, {"error", "refused"}};
    // The label values choose the series: a counts 1 and b counts 2. The series without labels has
    // its own 1 and is not a sum of the others.
    Monitoring::counter(MetricId::ConnectionErrorTotal, a).increment();
    Monitoring::counter(MetricId::ConnectionErrorTotal, b).increment();
    Monitoring::counter(MetricId::ConnectionErrorTotal, b).increment();
    Monitoring::counter(MetricId::ConnectionErrorTotal).increment();

    EXPECT_DOUBLE_EQ(Monitoring::counter(MetricId::ConnectionErrorTotal, a).value(), 1);
    EXPECT_DOUBLE_EQ(Monitoring::counter(MetricId::ConnectionErrorTotal, b).value(), 2);
    EXPECT_DOUBLE_EQ(Monitoring::counter(MetricId::ConnectionErrorTotal).value(), 1);
    const std::string text = exposition();
    EXPECT_NE(text.find("connection_error_total{namespace=\"\"} 1"), std::string::npos) << text;
    EXPECT_NE(text.find("peer_address=\"10.0.0.2\""), std::string::npos) << text;
}

TEST(Monitoring, NegativeCounterIncrementIsIgnored)
{
    auto rejected = [] {
        return Monitoring::counter(Monitoring::MetricId::RejectedConnections, {{"upstream", "h:20015"}});
    };
    rejected().increment();
    // Counters may only rise, so the call has no effect and the value stays 1 instead of falling
    // to -4.
    rejected().increment(-5);
    EXPECT_DOUBLE_EQ(rejected().value(), 1);
}

TEST(Monitoring, WrongKindOrLabelsAreRefused)
{
    using Monitoring::MetricId;
    // The kind in the table must match the accessor, in both directions.
    EXPECT_THROW(Monitoring::gauge(MetricId::CacheHitTotal), std::invalid_argument);
    EXPECT_THROW(Monitoring::counter(MetricId::TcpIsListening), std::invalid_argument);
    // The labels must be those of one of the metric's series forms: here the required one is
    // absent, next one is given where none is allowed, and last "error" stands in the place of
    // "host_name".
    EXPECT_THROW(Monitoring::counter(MetricId::RejectedConnections), std::invalid_argument);
    EXPECT_THROW(Monitoring::counter(MetricId::CacheMissTotal, {{"upstream", "x"}}), std::invalid_argument);
    EXPECT_THROW(Monitoring::counter(MetricId::ConnectionEncryptedTotal, {{"peer_address", "p"}, {"error", "e"}}),
                 std::invalid_argument);
}

// A clock that moves only when a test changes nowNs. Both readings come from that one number, so
// they agree down to the millisecond.
class FakeClock : public VT::Clock
{
public:
    QDateTime nowUtc() const override { return QDateTime::fromMSecsSinceEpoch(nowNs / 1000000, Qt::UTC); }
    std::int64_t nowNsSinceEpoch() const override { return nowNs; }
    std::int64_t nowNs = 0;
};

TEST(Monitoring, TimerAddsWholeMillisecondsSinceItsFirstStart)
{
    FakeClock clock;
    // Has to be in place before the timer reads the time. Being declared after the clock, it is
    // destroyed first and never outlives it.
    VT::Clock::Override installed(clock);
    auto builder = Monitoring::familyBuilder<prometheus::Counter>("test_timer_ms");
    builder.help("test timer");
    prometheus::Counter &series = Monitoring::registerMetricFamily(builder).Add({});

    Monitoring::Timer timer(series);
    timer.stop(); // not running: nothing
    EXPECT_DOUBLE_EQ(series.Value(), 0);

    clock.nowNs = 1'000'000'000;
    timer.start();
    // The part below a whole millisecond is cut off, not rounded: 1500.999999 counts as 1500.
    clock.nowNs += 1'500'999'999; // 1500.999999 ms
    // Had this call restarted the timer, the stop right after it would add 0.
    timer.start();                // ignored
    timer.stop();
    EXPECT_DOUBLE_EQ(series.Value(), 1500);
    clock.nowNs += 500'000'000;
    // Stopping adds the time but does not end the run. Since the first start 2000.999999 ms have
    // passed, so 2000 is added to the 1500 already counted, which makes 3500.
    timer.stop(); // still running: the time since the first start again
    EXPECT_DOUBLE_EQ(series.Value(), 1500 + 2000);
}

TEST(Monitoring, FamilyBuilderCarriesTheNamespacePairAndMerges)
{
    auto first = Monitoring::familyBuilder<prometheus::Gauge>("test_merge");
    // The namespace pair is present even without set-up, with an empty value.
    EXPECT_EQ(first.extraLabels, (prometheus::Labels{{"namespace", ""}}));
    auto &a = Monitoring::registerMetricFamily(first.help("h"));
    auto second = Monitoring::familyBuilder<prometheus::Gauge>("test_merge");
    auto &b = Monitoring::registerMetricFamily(second.help("h"));
    // Registering the same name, help and labels again gives back the existing family, so
    // independent callers share their series.
    EXPECT_EQ(&a, &b);
}

TEST(Monitoring, InitializersRunInOrderOfRegistration)
{
    // Static storage lets the lambdas use the string without capturing it.
    static std::string order;
    EXPECT_TRUE(Monitoring::registerAsMetricInitializer([] { order += "a"; }));
    EXPECT_TRUE(Monitoring::registerAsMetricInitializer([] { order += "b"; }));
    // Comparing the whole string also shows that one run calls each of the two once; a repeated
    // call would make it longer.
    Monitoring::runMetricInitializers();
    EXPECT_EQ(order, "ab");
}

} // namespace
