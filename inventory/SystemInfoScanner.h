#pragma once

#include "inventory/InventoryScanner.h"
#include "model/VTIOperatingSystem.h"

#include <QString>

// The processor record of the first processor block of a cpuinfo file.
struct CpuInfo
{
    QString model = QStringLiteral("N.A.");
    qint64 speed = -1; // hertz; -1 when the file gives none
};

// Hardware, disk, memory, host name, operating system and time zone of the
// computer. A standard scanner that runs on a pool thread; the enrollment
// request of the security code also calls runScanner directly, on any
// thread, for the same record.
class SystemInfoScanner : public InventoryScanner
{
    Q_OBJECT
public:
    using InventoryScanner::InventoryScanner;

    static constexpr int kLsbReleaseWaitMs = 30000;

    // Always holds "free_disk_space", "total_disk_space", "device_name",
    // "ram_size", "cpu_type", "cpu_count", "operating_system" and
    // "time_zone"; "cpu_speed" only when the processor gives one. Touches no
    // member of the scanner but the scan's control.
    VTIPlatformClient runScanner() override;

    // Fills the machine keys (disk, host name, memory, processor) into the
    // record.
    static void gatherSystemInfo(VTIPlatformClient &client);
    // The model and speed of the first processor block of the file.
    static CpuInfo loadFromSystem(const QString &cpuInfoPath = QStringLiteral("/proc/cpuinfo"));
    // Kernel version, type and distribution name. Waits for "lsb_release" up
    // to kLsbReleaseWaitMs; a stopped scan ends that wait at once.
    VTIOperatingSystem operatingSystem();
    // The description "lsb_release -ds" prints, trimmed and without double
    // quotes; "Linux" when it is missing, crashes, prints nothing (or only
    // blanks and quotes) or does not end within waitMs (it is then killed).
    // The control, when given, learns the child's pid so that a cancel ends
    // it.
    static QString distributionName(int waitMs, Control *control = nullptr);
    // Logs the kernel's memory-overcommit mode (and ratio in strict mode)
    // read from the folder's "overcommit_memory" and "overcommit_ratio".
    static void logVmOvercommitSettings(const QString &vmFolder = QStringLiteral("/proc/sys/vm"));
};
