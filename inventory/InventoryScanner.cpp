/*
 * Runs one inventory scan at a time per threaded scanner and reports whether its record changed.
 * startScan calls prepareScan on the caller's thread, then performScan either inline or on a pool
 * thread; in the threaded case the future watcher brings the result back through onScanFinished.
 * Both paths end in deliverResult, which compares with the previous record and emits dataScanned.
 * stopScan cancels through the mutex-guarded Control, which also kills a registered child process,
 * and suppresses the result.
 */
#include "inventory/InventoryScanner.h"

#include "core/Log.h"
#include "core/TextHelpers.h"
#include "core/VariantUtils.h"

#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <map>
#include <typeindex>

#include <signal.h>

namespace {

// The records that replace the scans of a scanner class. Read from pool
// threads, so every access holds the mutex.
struct RecordRegistry
{
    QMutex mutex;
    std::map<std::type_index, VTIPlatformClient> records;
};

RecordRegistry &registry()
{
    // Built on first use; the language makes this initialisation safe even when several pool
    // threads arrive together.
    static RecordRegistry instance;
    return instance;
}

} // namespace

bool InventoryScanner::Control::isCancelled() const
{
    const QMutexLocker lock(&m_mutex);
    return m_cancelled;
}

void InventoryScanner::Control::setChildProcess(qint64 pid, bool group)
{
    const QMutexLocker lock(&m_mutex);
    m_pid = pid;
    m_group = group;
    // Covers a cancel that came between the start of the child and its registration: that cancel
    // found no pid to kill, so the kill happens here.
    if (m_cancelled)
        killChild();
}

void InventoryScanner::Control::cancel()
{
    const QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    // Under the mutex: the scan clears the pid before it reaps the process,
    // so the pid cannot belong to another process yet.
    killChild();
}

// The caller must hold m_mutex. A negative pid addresses a process group, so pid 4200 with group
// set becomes kill(-4200). The check for a positive pid matters because kill with 0 would signal
// the daemon's own process group.
void InventoryScanner::Control::killChild()
{
    if (m_pid > 0)
        ::kill(static_cast<pid_t>(m_group ? -m_pid : m_pid), SIGKILL);
}

void InventoryScanner::Control::reset()
{
    const QMutexLocker lock(&m_mutex);
    m_cancelled = false;
    m_pid = 0;
    m_group = false;
}

InventoryScanner::RecordOverride::RecordOverride(const std::type_info &scannerType, const VTIPlatformClient &record)
    : m_type(scannerType)
{
    RecordRegistry &r = registry();
    const QMutexLocker lock(&r.mutex);
    auto it = r.records.find(std::type_index(m_type));
    // Overrides of one class nest: a second one keeps the first one's record and its destructor
    // puts that back, so they must be destroyed in reverse order of creation.
    if (it != r.records.end()) {
        m_hadPrevious = true;
        m_previous = it->second;
        it->second = record;
    } else {
        r.records.emplace(std::type_index(m_type), record);
    }
}

InventoryScanner::RecordOverride::~RecordOverride()
{
    RecordRegistry &r = registry();
    const QMutexLocker lock(&r.mutex);
    if (m_hadPrevious)
        r.records[std::type_index(m_type)] = m_previous;
    else
        r.records.erase(std::type_index(m_type));
}

InventoryScanner::InventoryScanner(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<InventoryScanner *>("InventoryScanner*");
    connect(&m_watcher, &QFutureWatcher<VTIDesktopClient>::finished, this, &InventoryScanner::onScanFinished);
}

InventoryScanner::~InventoryScanner()
{
    stopScan();
}

void InventoryScanner::stopScan()
{
    m_stopping = true;
    if (!m_watcher.isRunning()) {
        m_stopping = false;
        return;
    }
    // Cancelling comes before waiting, since a scan blocked on a child process would otherwise
    // hold up the wait until that child ended by itself.
    m_control.cancel();
    m_watcher.waitForFinished();
}

bool InventoryScanner::startScan()
{
    const QString name = VT::demangledClassName(this);
    if (!isThreaded()) {
        VT_LOG(VT::Log::Info, QStringLiteral("non threaded scan for %1 started").arg(name));
        prepareScan();
        deliverResult(performScan());
        return true;
    }
    if (m_watcher.isRunning())
        return false;
    VT_LOG(VT::Log::Info, QStringLiteral("started scan for %1").arg(name));
    // Clears a cancel left by an earlier stopScan, which the new scan would otherwise see at its
    // first poll.
    m_control.reset();
    m_stopping = false;
    prepareScan();
    QThreadPool *pool = m_pool;
    if (!pool) {
        if (!m_ownPool) {
            m_ownPool = std::make_unique<QThreadPool>();
            m_ownPool->setMaxThreadCount(1);
        }
        pool = m_ownPool.get();
    }
    m_watcher.setFuture(QtConcurrent::run(pool, [this] { return performScan(); }));
    return true;
}

void InventoryScanner::reset()
{
    m_lastResult = VTIPlatformClient();
}

VTIPlatformClient InventoryScanner::performScan()
{
    {
        // The lock covers only the lookup and ends with this block, so real scans on different
        // pool threads don't wait for each other.
        RecordRegistry &r = registry();
        const QMutexLocker lock(&r.mutex);
        const auto it = r.records.find(std::type_index(typeid(*this)));
        if (it != r.records.end())
            return it->second;
    }
    try {
        return runScanner();
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[InventoryScanner::performScan] %1 failed: %2")
                                   .arg(VT::demangledClassName(this), QString::fromLocal8Bit(e.what())));
    } catch (...) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("[InventoryScanner::performScan] %1 failed: unknown exception")
                                   .arg(VT::demangledClassName(this)));
    }
    return VTIPlatformClient();
}

void InventoryScanner::onScanFinished()
{
    // The finished signal of a stopped scan can still arrive after stopScan has returned; the flag
    // it left set makes this call drop the result.
    if (m_stopping) {
        m_stopping = false;
        return;
    }
    VT_LOG(VT::Log::Info, QStringLiteral("finished scan for %1").arg(VT::demangledClassName(this)));
    const QFuture<VTIDesktopClient> future = m_watcher.future();
    if (future.resultCount() < 1)
        return;
    deliverResult(future.result());
}

void InventoryScanner::deliverResult(const VTIPlatformClient &result)
{
    // Must be computed before m_lastResult is overwritten. A failed scan's empty record is stored
    // too, so the results A, A, empty, A report new data as true, false, true, true.
    const bool newData = !VT::variantsEqual(QVariant(result.data()), QVariant(m_lastResult.data()));
    m_lastResult = result;
    // Emitted even when nothing changed, so a listener waiting for this scanner learns that it is
    // done.
    emit dataScanned(this, newData, isExpress());
}
