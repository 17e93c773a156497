#pragma once

#include "transfer/RequestRouting.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelServerStatus.h"
#include "transfer/UpstreamConfiguration.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>

#include <memory>

class Security;

namespace VT {

class PrefManager;
class TornelServerPickStrategy;
class TornelServerProber;

namespace client {

// Decides which upstream the binary request protocol talks to: the usable
// Tornels in the order the pick strategy gives, and the management server as
// the fallback once a request has walked the whole list. Request functions
// open request scopes, ask for sockets and call forceNext when an upstream
// keeps failing. Main thread; the mutex still guards the list and the
// positions.
class Connector : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kProbeResultsExpiryMs = 3600000; // one hour

    // The security object gives every connection its TLS settings; not owned.
    explicit Connector(Security *security, QObject *parent = nullptr);
    ~Connector() override;

    // The configuration the preferences give: the set Tornel slots with
    // their port + 1, the server with its port + 2, the probe settings.
    static UpstreamConfiguration configurationFrom(const PrefManager &preferences);
    void reconfigure(const PrefManager &preferences);
    // Replaces prober, strategy and list and makes the first upstream
    // current; the new prober's first sweep starts at the next turn of the
    // event loop.
    void applyConfiguration(const UpstreamConfiguration &configuration);

    void resetUpstreamList(const QString &requester);
    // Moves on after a failure; false when there is nowhere left to go.
    bool forceNext();
    bool fallbackToServer();

    void beginRequest();
    void endRequest();
    bool isInRequest() const { return m_requestDepth > 0; }

    // Ends the request scope it opened however the function returns.
    class RequestGuard
    {
    public:
        explicit RequestGuard(Connector &connector)
            : m_connector(connector)
        {
            m_connector.beginRequest();
        }
        ~RequestGuard() { m_connector.endRequest(); }
        RequestGuard(const RequestGuard &) = delete;
        RequestGuard &operator=(const RequestGuard &) = delete;

    private:
        Connector &m_connector;
    };

    // A connected socket to the current upstream (Tornel) or to the
    // configured server (Server); null when none could be made.
    SslSocketPtr getSocket(int destination);

    // "%1:%2" of the current upstream.
    QString currentUpstreamText() const;
    TornelServerStatus currentUpstream() const;
    TornelServerStatus serverEndpoint() const;
    QList<TornelServerStatus> upstreams() const;
    TornelServerProber *prober() const { return m_prober; }
    QDateTime lastProbeUpdateTime() const { return m_lastProbeUpdateTime; }

public slots:
    void onProbeStatusUpdated(const QList<VT::TornelServerStatus> &newStatus,
                              const QList<VT::TornelServerStatus> &oldStatus);

signals:
    void serverStatusUpdated(QList<VT::TornelServerStatus> statuses);
    void currentUpstreamChanged();

private:
    // With the mutex held: makes the server (useServer, or no upstream at
    // the position) or the upstream at the position current; true when the
    // current upstream changed (the caller signals it after unlocking).
    bool updateCurrentUpstreamEndpoint(bool useServer);

    Security *m_security;
    QString m_serverHost;
    quint16 m_serverPort = 0;
    TornelServerProber *m_prober = nullptr;
    mutable QMutex m_mutex;
    std::unique_ptr<TornelServerPickStrategy> m_strategy;
    QList<TornelServerStatus> m_upstreams;
    TornelServerStatus m_serverEndpoint;
    qsizetype m_position = 0;  // m_upstreams.size(): none, the server
    qsizetype m_loopStart = 0; // m_upstreams.size() outside requests
    TornelServerStatus m_currentUpstream;
    qint32 m_requestDepth = 0;
    QDateTime m_lastProbeUpdateTime;
};

} // namespace client
} // namespace VT
