/*
 * Keeps an ordered list of Tornels, a position in it and the upstream that sockets currently go
 * to, with the server as the last resort. applyConfiguration builds the prober and a first list;
 * later sweeps arrive in onProbeStatusUpdated, which replaces the list only outside requests.
 * Within a request, forceNext steps round the list from where the request began and then settles
 * on the server. The current upstream is changed under the mutex, and signals are emitted after
 * unlocking, because the mutex is not recursive and a slot may call the getters.
 */
#include "transfer/Connector.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "security/Security.h"
#include "transfer/SocketMan.h"
#include "transfer/SslErrorHandlers.h"
#include "transfer/TornelServerPickStrategy.h"
#include "transfer/TornelServerProber.h"

#include <QTimer>

namespace VT::client {

namespace {

// Host names that stand for an unset entry. configurationFrom leaves out an entry that holds one,
// just as it does for port 0.
const QString kNoServer = QStringLiteral("no.server.set");
const QString kNoTornel = QStringLiteral("no.tornel.set");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

Connector::Connector(Security *security, QObject *parent)
    : QObject(parent)
    , m_security(security)
{
    TornelServerStatus::registerMetaTypes();
}

Connector::~Connector()
{
    // The prober waits for its sweep; it goes before the strategy and lists.
    delete m_prober;
}

UpstreamConfiguration Connector::configurationFrom(const PrefManager &preferences)
{
    UpstreamConfiguration configuration;
    // The order of the slots is kept. A Tornel preference with port 5000 gives an endpoint on
    // 5001, a server preference with port 5000 one on 5002.
    for (const UpstreamHost &tornel : preferences.tornels) {
        if (tornel.host != kNoTornel && tornel.port != 0)
            configuration.tornelEndpoints.append({tornel.host, quint16(tornel.port + 1)});
    }
    if (preferences.server.host != kNoServer && preferences.server.port != 0)
        configuration.serverEndpoint = {preferences.server.host, quint16(preferences.server.port + 2)};
    configuration.probePeriodMs = UpstreamConfiguration::kProbePeriodMs;
    configuration.probeAttempts = preferences.connectorProbeAttempts;
    configuration.attemptDelayMs = preferences.connectorProbeAttemptDelay;
    return configuration;
}

void Connector::reconfigure(const PrefManager &preferences)
{
    applyConfiguration(configurationFrom(preferences));
}

void Connector::applyConfiguration(const UpstreamConfiguration &configuration)
{
    m_serverHost = configuration.serverEndpoint.host;
    m_serverPort = configuration.serverEndpoint.port;

    delete m_prober; // waits for the sweep it follows
    m_prober = nullptr;
    UpstreamConfiguration probed = configuration;
    // The server is already the last resort of a walk, so a Tornel slot with the same endpoint is
    // dropped rather than listed a second time.
    probed.tornelEndpoints.removeIf(
        [&](const UpstreamEndpoint &endpoint) { return endpoint == configuration.serverEndpoint; });
    const TornelServerStatus server{m_serverHost, m_serverPort, TornelServerStatus::Unknown, -1};
    m_prober = new TornelServerProber(probed, m_security, server, this);
    m_strategy = std::make_unique<TornelServerPriorityPickStrategy>();

    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        // The statuses are taken before the new prober has swept, so there is a list to work with
        // until the first results arrive.
        m_upstreams = m_strategy->pick(m_prober->statuses());
        m_serverEndpoint = server;
        m_position = 0;
        m_loopStart = 0;
        changed = updateCurrentUpstreamEndpoint(false);
    }
    if (changed)
        emit currentUpstreamChanged();

    connect(m_prober, &TornelServerProber::statusUpdated, this, &Connector::onProbeStatusUpdated);
    // The prober is the timer's context object: if another applyConfiguration deletes it before
    // the event loop turns, the call is dropped with it.
    QTimer::singleShot(0, m_prober, &TornelServerProber::probeNow);
}

bool Connector::updateCurrentUpstreamEndpoint(bool useServer)
{
    const TornelServerStatus previous = m_currentUpstream;
    // An empty list needs no case of its own: position 0 is already past its end, so the server is
    // chosen.
    m_currentUpstream = useServer || m_position >= m_upstreams.size() ? m_serverEndpoint : m_upstreams.at(m_position);
    VT_LOG(Log::Trace, QStringLiteral("[%1] - current upstream is now : %2:%3")
                           .arg(QStringLiteral("updateCurrentUpstreamEndpoint"), m_currentUpstream.host)
                           .arg(m_currentUpstream.port));
    return m_currentUpstream != previous;
}

// Goes back to the first upstream, also when the server was current. With the loop start at 0 as
// well, forceNext reaches the server once it wraps round to 0.
void Connector::resetUpstreamList(const QString &requester)
{
    VT_LOG(Log::Trace, QStringLiteral("[%1] - Could not get upstream (%2); resetting the list")
                           .arg(QStringLiteral("resetUpstreamList"), requester));
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        m_position = 0;
        m_loopStart = 0;
        changed = updateCurrentUpstreamEndpoint(false);
    }
    if (changed)
        emit currentUpstreamChanged();
}

bool Connector::forceNext()
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        // The server ends the walk. Until resetUpstreamList, new probe results or a new
        // configuration make a Tornel current again, further calls return false.
        if (m_currentUpstream == m_serverEndpoint) {
            VT_LOG(Log::Debug,
                   QStringLiteral("[%1] - already on server (%2) or no available tornels (%3) - nothing to fallback.")
                       .arg(QStringLiteral("forceNext"), boolText(true), boolText(m_upstreams.isEmpty())));
            return false;
        }
        if (m_upstreams.isEmpty()) {
            VT_LOG(Log::Debug, QStringLiteral("[%1] - Not on server but no tornl available anymore ; go to server")
                                   .arg(QStringLiteral("forceNext")));
            changed = updateCurrentUpstreamEndpoint(true);
        } else {
            // With three upstreams and a request begun at position 1, successive calls move to 2,
            // then 0, then back to 1. That equals the loop start, so the server becomes current
            // instead of trying position 1 twice. With a single upstream the first call already
            // completes the loop.
            m_position = m_position + 1 >= m_upstreams.size() ? 0 : m_position + 1;
            const bool loopComplete = m_position == m_loopStart;
            VT_LOG(Log::Trace, QStringLiteral("[%1] - Moved to the next upstream ; loop complete (%2)")
                                   .arg(QStringLiteral("forceNext"), boolText(loopComplete)));
            changed = updateCurrentUpstreamEndpoint(loopComplete);
        }
    }
    if (changed)
        emit currentUpstreamChanged();
    return true;
}

// Leaves the walk early. The position stays where it was, so the place in the list is not lost
// while the server is current.
bool Connector::fallbackToServer()
{
    bool changed = false;
    {
        QMutexLocker lock(&m_mutex);
        if (m_currentUpstream == m_serverEndpoint) {
            VT_LOG(Log::Trace, QStringLiteral("We're already at the server connector, so fallback is not possible."));
            return false;
        }
        VT_LOG(Log::Trace, QStringLiteral("Falling back to server connector."));
        changed = updateCurrentUpstreamEndpoint(true);
    }
    if (changed)
        emit currentUpstreamChanged();
    return true;
}

void Connector::beginRequest()
{
    QMutexLocker lock(&m_mutex);
    // Only the outermost scope marks the start of the walk. A nested request that set it again
    // would let forceNext go over upstreams that have already failed.
    if (m_requestDepth == 0)
        m_loopStart = m_position;
    ++m_requestDepth;
}

void Connector::endRequest()
{
    QMutexLocker lock(&m_mutex);
    // An unmatched call is ignored, so the depth cannot go below zero and beginRequest still
    // recognises the outermost scope.
    if (m_requestDepth <= 0)
        return;
    // No position inside the list equals its size, so with this list forceNext outside a request
    // goes round without ever completing a loop.
    if (--m_requestDepth == 0)
        m_loopStart = m_upstreams.size();
}

SslSocketPtr Connector::getSocket(int destination)
{
    if (destination != RequestRouting::Tornel && destination != RequestRouting::Server)
        return nullptr;
    const ClientSecurityContext base = m_security ? m_security->clientSecurityContext() : ClientSecurityContext(true);
    TornelServerStatus target;
    bool toServer = true;
    {
        QMutexLocker lock(&m_mutex);
        // Only the copy is made under the mutex. The connection is set up after unlocking, so a
        // slow peer does not hold up the other methods.
        target = destination == RequestRouting::Tornel ? m_currentUpstream : m_serverEndpoint;
        // Decided by the target, not by the requested destination: after a fallback a request for
        // a Tornel also ends at the server and needs the server's TLS context.
        toServer = target == m_serverEndpoint;
    }
    const ClientSecurityContext context = toServer ? serverConnectionContext(base) : tornelConnectionContext(base);
    return SocketMan::getSocket(target.host, target.port, context, 0, false);
}

QString Connector::currentUpstreamText() const
{
    QMutexLocker lock(&m_mutex);
    return QStringLiteral("%1:%2").arg(m_currentUpstream.host).arg(m_currentUpstream.port);
}

TornelServerStatus Connector::currentUpstream() const
{
    QMutexLocker lock(&m_mutex);
    return m_currentUpstream;
}

TornelServerStatus Connector::serverEndpoint() const
{
    QMutexLocker lock(&m_mutex);
    return m_serverEndpoint;
}

QList<TornelServerStatus> Connector::upstreams() const
{
    QMutexLocker lock(&m_mutex);
    return m_upstreams;
}

// Takes over the results of a sweep. It tries to keep the Tornel in use, and returns to the first
// of the list when that one is gone or the last applied results have expired.
void Connector::onProbeStatusUpdated(const QList<TornelServerStatus> &newStatus, const QList<TornelServerStatus> &)
{
    // Replacing the list during a request would make its position and loop start refer to other
    // entries. The results are dropped, not queued; a later sweep brings new ones.
    if (isInRequest()) {
        VT_LOG(Log::Trace, QStringLiteral("Probe results occurred while in a request - ignoring"));
        return;
    }
    const QList<TornelServerStatus> picked = m_strategy->pick(newStatus);
    const QDateTime now = Clock::current().nowUtc();
    // Counts from the last results that were applied, since ignored ones do not move the time
    // stamp. After 61 minutes the age is 3660000 ms, over the limit of 3600000; at exactly 60
    // minutes nothing has expired yet.
    const qint64 age = m_lastProbeUpdateTime.isValid() ? m_lastProbeUpdateTime.msecsTo(now) : 0;
    const bool expired = age > kProbeResultsExpiryMs;

    bool changed = false;
    bool listChanged = false;
    {
        QMutexLocker lock(&m_mutex);
        const bool same = m_upstreams == picked;
        const bool onServer = m_currentUpstream == m_serverEndpoint;
        // A different list, or the first one ever, is always applied. An unchanged list is applied
        // only when the server is current and the results have expired, which is how a client that
        // fell back gets to try its Tornels again.
        const bool update = same && m_lastProbeUpdateTime.isValid() ? expired && onServer : true;
        VT_LOG(Log::Trace,
               QStringLiteral("Received probe state - check if we have to update: (tornelStates_ != newTornelStates) = "
                              "%1, currentUpstreamEndpoint_ == serverStatus = %2, "
                              "lastProbeUpdateTime_.secsTo(QDateTime::currentDateTime())  = %3")
                   .arg(boolText(!same), boolText(onServer))
                   .arg(m_lastProbeUpdateTime.isValid() ? m_lastProbeUpdateTime.secsTo(now) : 0));
        if (!update)
            return;

        m_lastProbeUpdateTime = now;
        const TornelServerStatus saved =
            m_position < m_upstreams.size() ? m_upstreams.at(m_position) : TornelServerStatus{};
        m_upstreams = picked;
        // The saved upstream may have moved: if it was at 0 and is now at 2, the position follows
        // it to 2. Expired results skip the search, so the list starts again from its best entry.
        const qsizetype kept = expired ? -1 : m_upstreams.indexOf(saved);
        if (kept >= 0) {
            m_position = kept;
            VT_LOG(Log::Trace,
                   QStringLiteral("Probe results returned different tornels list - but current tornel unchanged : %1")
                       .arg(saved.host));
            // The current upstream is left as it is, even if it is the server, and neither signal
            // is emitted.
            return;
        }
        m_position = 0;
        if (m_upstreams.isEmpty()) {
            VT_LOG(Log::Debug, QStringLiteral("Probe results returned different tornels list or previous expired, list "
                                              "is now empty ; server will be used"));
            changed = updateCurrentUpstreamEndpoint(true);
        } else {
            VT_LOG(Log::Debug, QStringLiteral("Probe results returned different tornels list or previous expired - "
                                              "current tornel changed to: %1")
                                   .arg(m_upstreams.first().host));
            changed = updateCurrentUpstreamEndpoint(false);
        }
        listChanged = true;
    }
    if (changed)
        emit currentUpstreamChanged();
    if (listChanged)
        emit serverStatusUpdated(picked);
}

} // namespace VT::client
