#pragma once

#include <atomic>
#include <string>

namespace Monitoring {

// The one-time flag and the namespace value that the push set-up and the
// pull exposer share. The exposer lives in a source file of its own, so a
// program that never starts it does not load the library's HTTP server.
std::atomic<bool> &initializedFlag();
void setNamespaceValue(const std::string &value);

} // namespace Monitoring
