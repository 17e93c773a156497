/*
 * Probes the configured Tornels on the global thread pool and publishes the results. probeNow
 * starts a sweep and re-arms the timer, whose event calls probeNow again. Each sweep works on its
 * own copies of the endpoints and settings, so pool threads do not touch the prober's members.
 * When the watcher reports the end, onProbingFinished swaps in the new list and emits it with the
 * old one.
 */
#include "transfer/TornelServerProber.h"

#include "core/Log.h"
#include "core/Monitoring.h"
#include "security/Security.h"
#include "transfer/SocketMan.h"
#include "transfer/SslErrorHandlers.h"
#include "transfer/TransferSleeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>

namespace VT {

namespace {

QList<TornelServerStatus> unknownStatuses(const client::UpstreamConfiguration &configuration)
{
    QList<TornelServerStatus> statuses;
    for (const client::UpstreamEndpoint &endpoint : configuration.tornelEndpoints)
        statuses.append(TornelServerStatus{endpoint.host, endpoint.port, TornelServerStatus::Unknown, -1});
    return statuses;
}

void countRejection(const TornelServerStatus &upstream, quint16 port)
{
    // A metrics failure is only logged, so it cannot end the probe that reports it.
    try {
        Monitoring::counter(Monitoring::MetricId::RejectedConnections,
                            {{"upstream", QStringLiteral("%1:%2").arg(upstream.host).arg(port).toStdString()}})
            .increment();
    } catch (const std::exception &error) {
        VT_LOG(Log::Info, QStringLiteral("%1 failed to update monitoring value: %2")
                              .arg(QStringLiteral("ProbeFunctor"), QString::fromUtf8(error.what())));
    }
}

} // namespace

TornelServerProber::ProbeFunctor::ProbeFunctor(bool alternativePort, qint32 attemptCount, qint64 attemptDelayMs,
                                               const TornelServerStatus &server, Security *security)
    : alternativePort(alternativePort)
    , attemptCount(attemptCount)
    , attemptDelayMs(attemptDelayMs)
    , server(server)
    , security(security)
{ }

TornelServerStatus TornelServerProber::ProbeFunctor::operator()(const TornelServerStatus &upstream) const
{
    TornelServerStatus result = upstream;
    // Starts as a failure and is changed only by a successful connection; host and port stay, so
    // the result still equals its input entry.
    result.status = TornelServerStatus::Unreachable;
    result.latencyMs = -1;
    // Only the host decides, ignoring case; the port is not compared.
    const bool isServer = upstream.host.toLower() == server.host.toLower();
    const ClientSecurityContext base = context ? *context : ClientSecurityContext(true);
    const ClientSecurityContext tls = isServer ? serverConnectionContext(base) : tornelConnectionContext(base);
    QList<quint16> ports;
    // The alternative port is tried first: 1500 gives 1502 for the server and 1504 for a Tornel.
    // Sweeps started by startProbing pass false and use the configured port alone.
    if (alternativePort)
        ports.append(quint16(upstream.port + (isServer ? 2 : 4)));
    ports.append(upstream.port);

    for (qint32 attempt = 0;; ++attempt) {
        // Restarted for each attempt, so the latency leaves out earlier attempts and pauses, but
        // includes a failed alternative port in the same attempt.
        QElapsedTimer timer;
        timer.start();
        for (quint16 port : ports) {
            SslSocketPtr socket = SocketMan::getSocket(upstream.host, port, tls, 0, true);
            if (socket) {
                result.status = TornelServerStatus::Reachable;
                result.latencyMs = qint32(timer.elapsed());
                // This thread runs no event loop: delete the socket here.
                SslSocket *raw = socket.release();
                raw->abort();
                delete raw;
                break;
            }
            countRejection(upstream, port);
        }
        // Tested after the attempt, so a count of 0 still probes once. A count of 3 means at most
        // three attempts with two pauses.
        if (result.status == TornelServerStatus::Reachable || attempt + 1 >= attemptCount
            || QCoreApplication::closingDown())
            break;
        TransferSleeper::current().sleepMs(attemptDelayMs);
    }
    return result;
}

TornelServerProber::TornelServerProber(const client::UpstreamConfiguration &configuration, Security *security,
                                       const TornelServerStatus &server, QObject *parent)
    : QObject(parent)
    , m_security(security)
    , m_server(server)
    , m_configuration(configuration)
    , m_statuses(unknownStatuses(configuration))
{
    TornelServerStatus::registerMetaTypes();
    // Connected before a sweep can start, so its end is not missed.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &TornelServerProber::onProbingFinished);
}

TornelServerProber::~TornelServerProber()
{
    // May block through the remaining attempts and their pauses, since the sweep is not cancelled.
    m_watcher.waitForFinished();
}

void TornelServerProber::probeNow()
{
    // Replacing the timer keeps a single one running and counts the period from this call, not
    // from the sweep's end.
    if (m_timerId != -1)
        killTimer(m_timerId);
    startProbing();
    m_timerId = startTimer(int(m_configuration.probePeriodMs), Qt::CoarseTimer);
}

void TornelServerProber::startProbing()
{
    VT_LOG(Log::Debug, QStringLiteral("Checking the status of all servers."));
    ProbeFunctor probe(false, qint32(m_configuration.probeAttempts), m_configuration.attemptDelayMs, m_server,
                       m_security);
    if (m_security)
        probe.context = std::make_shared<const ClientSecurityContext>(m_security->clientSecurityContext());
    // Results keep the order of the endpoints. If an earlier sweep is still running, the watcher
    // stops following it and its results are not reported.
    m_watcher.setFuture(QtConcurrent::mapped(QThreadPool::globalInstance(), unknownStatuses(m_configuration), probe));
}

void TornelServerProber::setProbePeriod(qint64 ms)
{
    if (ms == m_configuration.probePeriodMs)
        return;
    m_configuration.probePeriodMs = ms;
    // With no timer running, the new period is just stored for the next probeNow.
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = startTimer(int(ms), Qt::CoarseTimer);
    }
}

void TornelServerProber::markUnreachable(const TornelServerStatus &status)
{
    // Changes only the stored status: the latency stays, no signal is emitted, and the next
    // finished sweep replaces the entry.
    const qsizetype index = m_statuses.indexOf(status);
    if (index >= 0)
        m_statuses[index].status = TornelServerStatus::Unreachable;
}

void TornelServerProber::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId) {
        probeNow();
        return;
    }
    QObject::timerEvent(event);
}

void TornelServerProber::onProbingFinished()
{
    // Copied before the swap, so the old list includes changes made by markUnreachable.
    const QList<TornelServerStatus> oldStatus = m_statuses;
    m_statuses = m_watcher.future().results();
    VT_LOG(Log::Debug, QStringLiteral("Server status updated."));
    emit statusUpdated(m_statuses, oldStatus);
}

} // namespace VT
