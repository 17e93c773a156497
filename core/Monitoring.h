#pragma once

#include <optional>
#include <string>

namespace Monitoring {

// What the push set-up was given.
struct PushSettings {
    std::string address; // "host:port" of the push gateway
    std::string jobName;
    int intervalMs = 0;
    std::string namespaceValue;
};

// The one-time push set-up; a second call does nothing. Records its
// arguments; pushing is not set up by this build.
void initialize(const std::string &address, const std::string &jobName, int intervalMs,
                const std::string &namespaceValue);

// The arguments of the first initialize call, if there was one.
std::optional<PushSettings> pushSettings();

} // namespace Monitoring
