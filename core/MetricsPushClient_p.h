#pragma once

#include <prometheus/collectable.h>
#include <prometheus/labels.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Monitoring {

// The push gateway's URL of one group, in the layout the push gateway API
// expects: "http://host:port/metrics/job/<job>[/<label>/<value>...]".
std::string pushGatewayUrl(const std::string &host, const std::string &port, const std::string &job,
                           const prometheus::Labels &groupingLabels);

// Splits "host:port" at its first colon; without one, the whole text is the
// host and the port.
void splitGatewayAddress(const std::string &address, std::string *host, std::string *port);

// The host name for the "instance" label; empty when it cannot be read.
std::string machineHostName();

// Pushes a collectable to one push gateway group by HTTP POST (the gateway
// replaces only the metric names contained in the push) on a worker thread
// of its own. requestPush never blocks: requests made while a push runs are
// folded into one push after it, so a slow or dead gateway costs one bounded
// attempt at a time. The destructor waits for a running attempt (at most the
// time-out) and then stops the worker.
class MetricsPushClient
{
public:
    MetricsPushClient(std::string url, std::weak_ptr<prometheus::Collectable> source, int timeoutMs);
    ~MetricsPushClient();

    MetricsPushClient(const MetricsPushClient &) = delete;
    MetricsPushClient &operator=(const MetricsPushClient &) = delete;

    void requestPush();

    // Finished attempts and the result of the last one (HTTP status, or a
    // negative libcurl error code).
    int finishedAttemptsForTest() const { return m_finishedAttempts.load(); }
    long lastResultForTest() const { return m_lastResult.load(); }
    bool pendingForTest();

private:
    void run();
    long pushOnce();

    const std::string m_url;
    const std::weak_ptr<prometheus::Collectable> m_source;
    const int m_timeoutMs;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pending = false;
    bool m_stopping = false;
    std::atomic<int> m_finishedAttempts{0};
    std::atomic<long> m_lastResult{0};
    std::thread m_worker;
};

} // namespace Monitoring
