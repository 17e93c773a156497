#pragma once

#include "security/ClientSecurityContext.h"
#include "transfer/TornelServerStatus.h"
#include "transfer/UpstreamConfiguration.h"

#include <QFutureWatcher>
#include <QObject>

#include <memory>

class ClientSecurity;
class Security;

namespace VT {

// Finds out which configured Tornels can be reached, and how fast: every
// Tornel is probed concurrently on Qt's global thread pool, at once and then
// every probe period, by opening a TLS connection to it. Each finished sweep
// is reported through statusUpdated. Lives on the main thread; owned by the
// upstream connector, which makes a new prober whenever the preferences are
// applied.
class TornelServerProber : public QObject
{
    Q_OBJECT
public:
    // What a sweep applies, on a pool thread, to each Tornel. Built anew for
    // each sweep; its fields are only read while it is applied.
    struct ProbeFunctor
    {
        ProbeFunctor(bool alternativePort, qint32 attemptCount, qint64 attemptDelayMs, const TornelServerStatus &server,
                     Security *security);

        // The status after up to attemptCount attempts (at least one).
        TornelServerStatus operator()(const TornelServerStatus &upstream) const;

        bool alternativePort;
        qint32 attemptCount;
        qint64 attemptDelayMs;
        TornelServerStatus server; // a copy of the server's entry
        Security *security;        // not owned
        // The client TLS settings the attempts start from, copied from the
        // security object on the main thread when the sweep starts (pool
        // threads never touch the security object). Without one the default
        // TLS configuration is used.
        std::shared_ptr<const ClientSecurityContext> context;
    };

    TornelServerProber(const client::UpstreamConfiguration &configuration, Security *security,
                       const TornelServerStatus &server, QObject *parent = nullptr);
    // Waits for the sweep it follows to finish.
    ~TornelServerProber() override;

    // Starts a sweep now and the next one a probe period later.
    void probeNow();
    void startProbing();
    void setProbePeriod(qint64 ms);
    void markUnreachable(const TornelServerStatus &status);

    // The results of the last finished sweep; every Tornel Unknown before.
    QList<TornelServerStatus> statuses() const { return m_statuses; }
    const client::UpstreamConfiguration &configuration() const { return m_configuration; }

signals:
    void statusUpdated(QList<VT::TornelServerStatus> newStatus, QList<VT::TornelServerStatus> oldStatus);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onProbingFinished();

private:
    Security *m_security;
    TornelServerStatus m_server;
    client::UpstreamConfiguration m_configuration;
    QList<TornelServerStatus> m_statuses;
    int m_timerId = -1;
    QFutureWatcher<TornelServerStatus> m_watcher;
};

} // namespace VT
