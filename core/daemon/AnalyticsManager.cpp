/*
 * Creates the one AnalyticsManager on first use and calls moveSingletonToMainThread on every
 * request.
 */
#include "core/daemon/AnalyticsManager.h"

#include "core/Singleton.h"

namespace VT {

AnalyticsManager::AnalyticsManager() = default;

AnalyticsManager *AnalyticsManager::instance()
{
    static AnalyticsManager manager;
    moveSingletonToMainThread(&manager);
    return &manager;
}

} // namespace VT
