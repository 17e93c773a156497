/*
 * Turns the platform's application list into a client record, after dropping duplicates by hash.
 * prepareScan() must run before runScanner(): it notes whether a monitor exists, and the scan
 * reads that note instead of the pointer. The slot can therefore delete the monitor during a scan.
 */
#include "inventory/ApplicationScanner.h"

#include "core/Log.h"
#include "inventory/ProcessMonitor.h"

#include <algorithm>

namespace {

QString hashOf(const VTIApplication &application)
{
    return application.value(QStringLiteral("unique_hash")).toString();
}

} // namespace

ApplicationScanner::~ApplicationScanner()
{
    stopScan();
}

std::vector<VTIApplication> ApplicationScanner::deduplicate(std::vector<VTIApplication> applications)
{
    // Within one hash the largest size comes first, so entries of size zero end up last. Sizes 0,
    // 40 and 25 become 40, 25, 0: the first two are kept and the zero is dropped. If all are zero,
    // one stays.
    std::sort(applications.begin(), applications.end(), [](const VTIApplication &a, const VTIApplication &b) {
        const int order = QString::compare(hashOf(a), hashOf(b));
        return order != 0 ? order < 0 : a.installSize() > b.installSize();
    });
    std::vector<VTIApplication> kept;
    kept.reserve(applications.size());
    for (const VTIApplication &application : applications) {
        if (!kept.empty() && hashOf(application) == hashOf(kept.back()) && application.installSize() == 0) {
            VT_LOG(VT::Log::Info,
                   QStringLiteral("Duplicate application with name %1 and install size zero has been ignored.")
                       .arg(application.name()));
            continue;
        }
        kept.push_back(application);
    }
    return kept;
}

std::vector<VTIApplication> ApplicationScanner::platformApplications()
{
    return {};
}

void ApplicationScanner::slotAllowedUserDataCollectionChanged(bool allowed)
{
    if (!allowed) {
        // A running scan reads only its own copy, so the monitor may go now.
        delete m_monitor;
        // Cleared so that a later permission creates a new monitor and prepareScan() sees none.
        m_monitor = nullptr;
    } else if (!m_monitor) {
        m_monitor = new ProcessMonitor(this);
    }
    startScan();
}

void ApplicationScanner::prepareScan()
{
    m_monitorAtScan = m_monitor != nullptr;
}

VTIPlatformClient ApplicationScanner::runScanner()
{
    const std::vector<VTIApplication> applications = deduplicate(platformApplications());
    VT_LOG(VT::Log::Debug,
           QStringLiteral("[%1] enrich application information with usage info: %2")
               .arg(QStringLiteral("runScanner"), m_monitorAtScan ? QStringLiteral("yes") : QStringLiteral("no")));
    VTIPlatformClient record;
    if (!applications.empty())
        record.setApplications(applications);
    return record;
}
