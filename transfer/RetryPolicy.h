#pragma once

#include <QtGlobal>

// How often and how long an upstream request is retried on the same
// upstream: the sleep before retry n (counted from 0) is
// min((n + 1) * stepMs, capMs) milliseconds, and retry n is made only while
// n is below maxRetries.
struct RetryPolicy
{
    quint32 maxRetries = 0;
    qint64 stepMs = 0; // milliseconds
    qint64 capMs = 0;  // milliseconds

    qint64 sleepBeforeRetryMs(quint32 n) const { return qMin(qint64(n + 1) * stepMs, capMs); }
};

// The policy of the request path and of failed connections: 20 retries,
// 1 s more each time, at most 10 s.
constexpr RetryPolicy kConnectionRetryPolicy{20, 1000, 10000};
// A single-fork download answered "ask again", cut or failing its CRC:
// 30 retries, 0.75 s more each time, at most 10 s.
constexpr RetryPolicy kAskAgainRetryPolicy{30, 750, 10000};
// Upstream busy, CRC failures: 60 retries, 0.5 s more each time, at most 20 s.
constexpr RetryPolicy kBusyUpstreamRetryPolicy{60, 500, 20000};
