#pragma once

#include "inventory/InventoryScanner.h"
#include "model/VTIApplication.h"

#include <vector>

class ProcessMonitor;

// The installed applications, without duplicates. Holds a process monitor
// while the server allows collecting user data.
class ApplicationScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;
    ~ApplicationScanner() override;

    // Sorts by "unique_hash", the larger "install_size" first among equal
    // hashes, and drops every record of size 0 that follows a kept record of
    // its identity (one INFO line each): of a group the largest stays first,
    // all records with a size stay, and a group of size-0 records keeps one.
    static std::vector<VTIApplication> deduplicate(std::vector<VTIApplication> applications);
    // This platform's installed applications: none.
    static std::vector<VTIApplication> platformApplications();

    // Null while user data may not be collected. Main thread only.
    ProcessMonitor *processMonitor() const { return m_monitor; }

public slots:
    // Creates or deletes the process monitor, then scans.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;

protected:
    void prepareScan() override;
    VTIPlatformClient runScanner() override;

private:
    ProcessMonitor *m_monitor = nullptr;
    bool m_monitorAtScan = false; // copied on the main thread as a scan starts
};
