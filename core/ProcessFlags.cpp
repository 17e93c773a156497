/*
 * Holds two process-wide switches, both false until set, as atomics that threads can read without
 * a lock.
 */
#include "core/ProcessFlags.h"

#include <atomic>

namespace VT {

namespace {
std::atomic<bool> imaging{false};
std::atomic<bool> load{false};
} // namespace

bool imagingMode()
{
    return imaging.load();
}
void setImagingMode(bool on)
{
    imaging.store(on);
}
bool loadMode()
{
    return load.load();
}
void setLoadMode(bool on)
{
    load.store(on);
}

} // namespace VT
