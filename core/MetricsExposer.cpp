/*
 * Serves the shared registry over HTTP at most once per process. The flag shared with initialize
 * lets only the first caller through, which stores the namespace value before it builds the
 * listener.
 */
#include "core/Monitoring.h"
#include "core/Monitoring_p.h"

#include <prometheus/exposer.h>

#include <memory>

namespace Monitoring {

namespace {

std::unique_ptr<prometheus::Exposer> &exposer()
{
    static std::unique_ptr<prometheus::Exposer> instance;
    return instance;
}

} // namespace

void startExposer(const std::string &bindAddress, const std::string &namespaceValue_)
{
    if (initializedFlag().exchange(true))
        return;
    setNamespaceValue(namespaceValue_);
    if (!exposer()) {
        exposer() = std::make_unique<prometheus::Exposer>(bindAddress, kExposerThreads);
        exposer()->RegisterCollectable(sharedRegistry(), kExposerPath);
    }
}

} // namespace Monitoring
