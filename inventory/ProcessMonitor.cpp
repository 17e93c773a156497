/*
 * Defines the destructor out of line; the monitor itself holds nothing to release.
 */
#include "inventory/ProcessMonitor.h"

ProcessMonitor::~ProcessMonitor() = default;
