/*
 * Builds the machine's inventory record from the kernel, Qt and a child process. runScanner has
 * gatherSystemInfo fill in disk, memory, host and processor, then adds the operating system and
 * time zone; a failed memory, processor or distribution query leaves a default or a missing key
 * instead of ending the scan. Except for operatingSystem, which needs the scan's control, the
 * helpers are static and share no state. The overcommit log stands apart: it reads two kernel
 * files and adds nothing to the record.
 */
#include "inventory/SystemInfoScanner.h"

#include "core/Log.h"
#include "core/Platform.h"
#include "core/PlatformHooks.h"
#include "core/PlatformInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>
#include <QTextStream>
#include <QTimeZone>

#include <sys/sysinfo.h>

VTIPlatformClient SystemInfoScanner::runScanner()
{
    VTIPlatformClient client;
    gatherSystemInfo(client);
    client.setOperatingSystem(operatingSystem());
    // An IANA identifier such as "Europe/Berlin", not an offset, so it stays the same across
    // daylight-saving changes.
    client.setTimeZone(QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    return client;
}

void SystemInfoScanner::gatherSystemInfo(VTIPlatformClient &client)
{
    VT_LOG(VT::Log::Info,
           QStringLiteral("[%1] gathering system info for Linux").arg(QLatin1String("gatherSystemInfo")));
    const auto [total, available] = VT::rootDiskSpace();
    client.setFreeDiskSpace(qlonglong(available));
    client.setTotalDiskSpace(qlonglong(total));

    // The "struct" keyword is required: the function of the same name hides the type.
    struct sysinfo memory
    { };
    // On failure the RAM size is still reported, as 0, so the key is present either way.
    const bool haveMemory = sysinfo(&memory) == 0;
    client.setDeviceName(QHostInfo::localHostName());
    // totalram counts units of mem_unit bytes (1 on ordinary x86-64, larger
    // where the byte count would not fit the field).
    client.setRamSize(haveMemory ? qlonglong(memory.totalram) * qlonglong(memory.mem_unit) : 0);

    // Without a usable speed (-1 when no line gives one, 0 when the text is not a number)
    // "cpu_speed" is left out, while the model falls back to "N.A.".
    const CpuInfo cpu = loadFromSystem();
    client.setCpuType(cpu.model);
    if (cpu.speed > 0)
        client.setCpuSpeed(cpu.speed);
    // Counts the processors online, independently of cpuinfo, of which only the first block is
    // read.
    client.setCpuCount(qlonglong(get_nprocs()));
}

CpuInfo SystemInfoScanner::loadFromSystem(const QString &cpuInfoPath)
{
    CpuInfo info;
    QFile file(cpuInfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        VT_LOG(VT::Log::Warn,
               QStringLiteral("[%1] failed to open file %2").arg(QLatin1String("loadFromSystem"), file.fileName()));
        return info;
    }
    QTextStream stream(&file);
    QString line;
    // Only the first processor's block, which ends at the first empty line.
    while (stream.readLineInto(&line) && !line.isEmpty()) {
        // A line such as "cpu MHz : 2400.000" gives two parts and a speed of 2400000000 hertz. A
        // value with a colon of its own makes three parts, and the line is skipped.
        const QStringList parts = line.split(QLatin1Char(':'));
        if (parts.size() != 2)
            continue;
        const QString key = parts.at(0).trimmed();
        const QString value = parts.at(1).trimmed();
        if (key == QLatin1String("model name"))
            info.model = value;
        else if (key == QLatin1String("cpu MHz"))
            info.speed = qint64(value.toDouble() * 1000000.0);
    }
    return info;
}

VTIOperatingSystem SystemInfoScanner::operatingSystem()
{
    const VT::PlatformInfo &platform = VT::platformInfo();
    VTIOperatingSystem os;
    os.setVersion(VT::platformVersionString(platform, false));
    os.setBuild(platform.firstText);
    os.setType(VTIOperatingSystem::EType::Linux);
    os.setName(distributionName(kLsbReleaseWaitMs, &control()));
    return os;
}

QString SystemInfoScanner::distributionName(int waitMs, Control *control)
{
    QString name;
    {
        QProcess process;
        // When the program is missing, waitForStarted returns false and the name stays empty,
        // which leads to the fallback below.
        process.start(QStringLiteral("lsb_release"), {QStringLiteral("-ds")}, QIODevice::ReadWrite);
        if (process.waitForStarted()) {
            if (control)
                control->setChildProcess(process.processId());
            const bool finished = process.waitForFinished(waitMs);
            // QProcess reaps the child inside the wait; the pid is cleared
            // right after, long before the kernel hands that number out again.
            if (control)
                control->setChildProcess(0);
            // The exit code is not looked at: output from a run that ended with an error code
            // still counts. A child ended by a signal, as after a cancel, matches neither branch
            // and gets the fallback name.
            if (finished && process.exitStatus() == QProcess::NormalExit) {
                const QByteArray output = process.readAllStandardOutput();
                if (!output.isEmpty())
                    name = QString::fromUtf8(output).trimmed().remove(QLatin1Char('"'));
            } else if (!finished) {
                // Not left behind: a hung helper would pile up with every scan.
                process.kill();
                // Reaps the killed child before the QProcess is destroyed.
                process.waitForFinished();
            }
        }
    }
    // Blank output names nothing either.
    if (name.isEmpty())
        name = VT::platformDisplayName(VT::buildPlatformCode(), 0);
    return name;
}

void SystemInfoScanner::logVmOvercommitSettings(const QString &vmFolder)
{
    const QString modePath = vmFolder + QStringLiteral("/overcommit_memory");
    const QString ratioPath = vmFolder + QStringLiteral("/overcommit_ratio");
    // The first line of the file as a base-10 number; logs why when there is none.
    const auto readNumber = [](const QString &path, int *number) {
        // A failed parse leaves 0 in the number, which is also a valid mode, so callers must go by
        // the returned bool.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("VM config: Could not open %1 for reading").arg(path));
            return false;
        }
        bool ok = false;
        *number = QString::fromLocal8Bit(file.readLine()).trimmed().toInt(&ok, 10);
        if (!ok)
            VT_LOG(VT::Log::Fatal, QStringLiteral("VM config: Unrecognized value in %1").arg(path));
        return ok;
    };

    // A kernel without this setting is an ordinary case, logged at Debug only; a file that exists
    // but cannot be read is reported by readNumber.
    if (!QFileInfo::exists(modePath)) {
        VT_LOG(VT::Log::Debug, QStringLiteral("No VM overcommit settings found in /proc/sys"));
        return;
    }
    int mode = 0;
    if (!readNumber(modePath, &mode))
        return;
    switch (mode) {
    case 0:
        VT_LOG(VT::Log::Info, QStringLiteral("VM config: Allocation in the VM subsystem will overcommit"));
        return;
    case 1:
        VT_LOG(VT::Log::Info, QStringLiteral("VM config: Allocation in the VM subsystem will always succeed"));
        return;
    // Only strict mode goes on to the ratio, the other modes having returned.
    case 2:
        break;
    default:
        VT_LOG(VT::Log::Debug, QStringLiteral("VM config: Unrecognized value %1 in %2").arg(mode).arg(modePath));
        return;
    }
    VT_LOG(VT::Log::Info, QStringLiteral("VM config: Allocation in the VM subsystem will be strict"));
    int ratio = 0;
    // A ratio of 50 logs the "Only 50%" advice; 100 or more logs nothing further, since "only"
    // would no longer hold.
    if (!readNumber(ratioPath, &ratio) || ratio >= 100)
        return;
    // One level check covers the three messages, so their texts are not built when Info is off.
    if (VT::Log::isEnabled(VT::Log::Info)) {
        VT::Log::write(VT::Log::Info,
                       QStringLiteral("VM config: Only %1% of the total memory will be available to user "
                                      "processes, including Vantrell software")
                           .arg(ratio));
        VT::Log::write(VT::Log::Info, QStringLiteral("VM config: If experiencing random crashes, it may be due to "
                                                     "memory allocation errors being hidden on Linux"));
        VT::Log::write(VT::Log::Info,
                       QStringLiteral("VM config: It is possible to change this ratio by changing the value in %1")
                           .arg(ratioPath));
    }
}
