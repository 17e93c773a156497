#include "core/Monitoring.h"

#include <atomic>
#include <mutex>

namespace Monitoring {

namespace {
std::atomic<bool> initialised{false};
std::mutex settingsMutex;
std::optional<PushSettings> &recorded()
{
    static std::optional<PushSettings> settings;
    return settings;
}
} // namespace

void initialize(const std::string &address, const std::string &jobName, int intervalMs,
                const std::string &namespaceValue)
{
    if (initialised.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(settingsMutex);
    recorded() = PushSettings{address, jobName, intervalMs, namespaceValue};
}

std::optional<PushSettings> pushSettings()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return recorded();
}

} // namespace Monitoring
