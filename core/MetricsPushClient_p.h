#pragma once

#include <prometheus/collectable.h>
#include <prometheus/labels.h>

#include <QNetworkAccessManager>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

class QNetworkReply;

namespace Monitoring {

// The push gateway's URL of one group, in the layout the push gateway API
// expects: "http://host:port/metrics/job/<job>[/<label>/<value>...]", each
// path part percent-encoded.
std::string pushGatewayUrl(const std::string &host, const std::string &port, const std::string &job,
                           const prometheus::Labels &groupingLabels);

// Splits "host:port" at its first colon; without one, the whole text is the
// host and the port.
void splitGatewayAddress(const std::string &address, std::string *host, std::string *port);

// The host name for the "instance" label; empty when it cannot be read.
std::string machineHostName();

// Pushes a collectable, in the text exposition format, to one push gateway
// group by HTTP POST (the gateway replaces only the metric names contained
// in the push) through Qt's network access on the creating thread, which
// must run an event loop. requestPush never blocks: requests made while a
// push runs are folded into one push after it, so a slow or dead gateway
// costs one attempt at a time, and an attempt (connect, send, answer) is
// aborted once timeoutMs have passed. Destroying the client aborts a running
// attempt.
class MetricsPushClient
{
public:
    MetricsPushClient(std::string url, std::weak_ptr<prometheus::Collectable> source, int timeoutMs);
    ~MetricsPushClient();

    MetricsPushClient(const MetricsPushClient &) = delete;
    MetricsPushClient &operator=(const MetricsPushClient &) = delete;

    void requestPush();

    // Finished attempts and the result of the last one (HTTP status, or the
    // negated QNetworkReply::NetworkError; QNetworkReply::TimeoutError when
    // the attempt ran out of time).
    int finishedAttemptsForTest() const { return m_finishedAttempts; }
    long lastResultForTest() const { return m_lastResult; }
    bool pendingForTest() const { return m_state == State::PushingWithFollowUp; }

private:
    enum class State {
        Idle,
        Pushing,
        PushingWithFollowUp, // a request came while pushing: push again after it
    };

    void startPush();
    void onFinished();

    const QUrl m_url;
    const std::weak_ptr<prometheus::Collectable> m_source;
    const int m_timeoutMs;

    QNetworkAccessManager m_manager;
    QTimer m_deadline;
    QPointer<QNetworkReply> m_reply;
    State m_state = State::Idle;
    bool m_timedOut = false;
    int m_finishedAttempts = 0;
    long m_lastResult = 0;
};

} // namespace Monitoring
