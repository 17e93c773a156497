// The pull exposer: the daemon never starts it, but it serves the registry.
#include "core/Monitoring.h"
#include "testing/PushGateway.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(MetricsExposer, ServesTheRegistryAndBlocksALaterPushSetUp)
{
    const quint16 port = vttest::freeLocalPort();
    ASSERT_NE(port, 0);
    Monitoring::startExposer("127.0.0.1:" + std::to_string(port), "pull_ns");
    EXPECT_TRUE(Monitoring::isInitialized());
    // The first set-up wins: this call leaves the namespace at "pull_ns", and the scraped line
    // below carries it.
    Monitoring::initialize("127.0.0.1:1", "vtcld", 100, "vantrell_client");
    EXPECT_EQ(Monitoring::namespaceValue(), "pull_ns");

    // The exact value 1 in the scraped text relies on nothing else in this process having counted
    // a cache hit.
    Monitoring::counter(Monitoring::MetricId::CacheHitTotal).increment();
    const QByteArray text = vttest::httpGet(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));
    EXPECT_TRUE(text.contains("cache_hit_total{namespace=\"pull_ns\"} 1")) << text.toStdString();
}

} // namespace
