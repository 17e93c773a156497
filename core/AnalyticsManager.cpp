/*
 * Collects named counters from any thread and posts them as one batch each time the timer fires.
 * The counter map is shared under a mutex, which is not held during the blocking post. A failed
 * batch is added back to whatever was counted meanwhile, so it goes out with a later one.
 */
#include "core/AnalyticsManager.h"

#include "core/Log.h"
#include "core/Singleton.h"
#include "core/AnalyticsPoster.h"

#include <QMutexLocker>

#include <limits>

namespace VT {

namespace {
const char *const kIntervalVariable = "VTCLD_SEND_ANALYTICS_INTERVAL_MINUTES";
const QString kEndpoint = QStringLiteral("analytics/%1/");
// 2147483647 / 60000 gives 35791 minutes, the longest interval whose milliseconds still fit in an
// int.
constexpr int kMaxIntervalMinutes = std::numeric_limits<int>::max() / AnalyticsManager::kMsPerMinute;

// counters += other, both name -> float.
void addCounts(QVariantMap &counters, const QVariantMap &other)
{
    for (auto it = other.cbegin(); it != other.cend(); ++it)
        counters[it.key()] = counters.value(it.key()).toFloat() + it.value().toFloat();
}
} // namespace

AnalyticsPoster::~AnalyticsPoster() = default;

AnalyticsManager *AnalyticsManager::instance()
{
    // Starts without a poster; until setPoster supplies one, sends fail and the counts stay.
    static AnalyticsManager manager(nullptr);
    moveSingletonToMainThread(&manager);
    return &manager;
}

std::unique_ptr<AnalyticsManager> AnalyticsManager::createForTest(std::unique_ptr<AnalyticsPoster> poster)
{
    return std::unique_ptr<AnalyticsManager>(new AnalyticsManager(std::move(poster)));
}

AnalyticsManager::AnalyticsManager(std::unique_ptr<AnalyticsPoster> poster_)
    : m_poster(std::move(poster_))
{
    // A child, so that the timer follows the manager to the main thread.
    m_sendTimer.setParent(this);
    QObject::connect(&m_sendTimer, &QTimer::timeout, this, [this] { onSendTimer(); });
    m_sendTimer.start(static_cast<int>(sendIntervalMinutes() * kMsPerMinute));
}

// Defined here because the header only forward-declares AnalyticsPoster, and destroying the
// unique_ptr needs the complete type.
AnalyticsManager::~AnalyticsManager() = default;

void AnalyticsManager::setPoster(std::unique_ptr<AnalyticsPoster> poster_)
{
    m_poster = std::move(poster_);
}

int AnalyticsManager::sendIntervalMinutes()
{
    bool ok = false;
    const int minutes = qEnvironmentVariableIntValue(kIntervalVariable, &ok);
    // Zero, negative, unreadable or oversized values all fall back to the default of 720.
    if (!ok || minutes <= 0 || minutes > kMaxIntervalMinutes)
        return kDefaultSendIntervalMinutes;
    return minutes;
}

void AnalyticsManager::increment(const QString &name, float amount)
{
    QMutexLocker lock(&m_countersMutex);
    m_counters[name] = m_counters.value(name).toFloat() + amount;
}

QVariantMap AnalyticsManager::countersForTest() const
{
    QMutexLocker lock(&m_countersMutex);
    return m_counters;
}

void AnalyticsManager::onSendTimer()
{
    // The counts leave the map while the post runs, so that increments made
    // meanwhile are neither lost nor sent twice.
    QVariantMap sending;
    {
        QMutexLocker lock(&m_countersMutex);
        // The swap leaves an empty map behind, so new increments start from 0.
        sending.swap(m_counters);
    }
    if (sending.isEmpty()) {
        VT_LOG(Log::Debug, QStringLiteral("[%1] no data; skip sending analytics").arg(QLatin1String("onSendTimer")));
        return;
    }
    VT_LOG(Log::Debug, QStringLiteral("[%1] send analytics").arg(QLatin1String("onSendTimer")));

    // This text is logged as it stands when there is no poster, since the post is then skipped.
    QString errorText = QStringLiteral("no inventory client");
    const bool sent =
        m_poster && m_poster->postJson(kEndpoint.arg(m_poster->fingerprint()), QVariant(sending), &errorText);
    if (sent)
        return;
    VT_LOG(Log::Fatal,
           QStringLiteral("[%1] failed to send analytics: %2").arg(QLatin1String("onSendTimer"), errorText));
    QMutexLocker lock(&m_countersMutex);
    // Adds rather than assigns: if 3 were taken and 2 more counted during the failed post, the
    // counter becomes 5.
    addCounts(m_counters, sending);
}

} // namespace VT
