#pragma once

#include "model/VTIPlatformClient.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QObject>

#include <memory>
#include <typeinfo>

class QThreadPool;

// The base of every inventory scanner. A scanner produces one partial client
// record holding only the fields it is responsible for, runs its scan on a
// pool thread (threaded scanners) or inline on the caller's thread, and
// reports each result through dataScanned, telling whether it differs from
// its previous one.
//
// Threads: the scanner lives on the main thread; only runScanner (and
// performScan) of a threaded scanner runs on a pool thread, one scan of a
// scanner at a time. A threaded scanner copies what it reads of main-thread
// objects in prepareScan, which runs on the main thread as the scan starts;
// runScanner reads only that copy.
class InventoryScanner : public QObject
{
    Q_OBJECT
public:
    // The running scan's link to whoever may stop it: the scan polls
    // isCancelled, and a child process it waits for is registered so that a
    // cancel ends it. Safe from any thread.
    class Control
    {
    public:
        bool isCancelled() const;
        // The process the scan is waiting for (0: none). A cancel sends it
        // SIGKILL; a process registered after the cancel is killed at once.
        // With group, the pid names a process group, which is killed whole.
        void setChildProcess(qint64 pid, bool group = false);
        void cancel();
        void reset();

    private:
        mutable QMutex m_mutex;
        void killChild();

        bool m_cancelled = false;
        qint64 m_pid = 0;
        bool m_group = false;
    };

    // Puts a ready-made record in place of every scan of the scanner class T
    // (its runtime type) while the object lives; the scanner's own
    // runScanner is then not called. Nothing in the daemon makes one.
    class RecordOverride
    {
    public:
        RecordOverride(const std::type_info &scannerType, const VTIPlatformClient &record);
        ~RecordOverride();
        RecordOverride(const RecordOverride &) = delete;
        RecordOverride &operator=(const RecordOverride &) = delete;

        template<typename T>
        static std::unique_ptr<RecordOverride> of(const VTIPlatformClient &record)
        {
            return std::make_unique<RecordOverride>(typeid(T), record);
        }

    private:
        const std::type_info &m_type;
        bool m_hadPrevious = false;
        VTIPlatformClient m_previous;
    };

    explicit InventoryScanner(QObject *parent = nullptr);
    // Cancels a running threaded scan (ending its child process) and waits
    // for it to return. A subclass whose runScanner uses members of its own
    // calls stopScan in its destructor, before those members go.
    ~InventoryScanner() override;

    virtual bool isExpress() const { return false; }
    virtual bool isThreaded() const { return true; }

    // The pool that threaded scans run on (not owned; it must outlive the
    // scanner's scans). Without one the scanner uses a one-thread pool of its
    // own, never Qt's global pool.
    void setThreadPool(QThreadPool *pool) { m_pool = pool; }

    // Starts one scan. False only when a threaded scan of this scanner is
    // still running: nothing is queued, the running scan will report. A
    // non-threaded scan reports through dataScanned before this returns.
    bool startScan();
    // Forgets the last result, so that the next non-empty result is new data.
    void reset();
    // The registered record for this scanner's class when there is one,
    // else runScanner's result. An exception of runScanner is logged and
    // gives an empty record.
    VTIPlatformClient performScan();
    // Compares the result with the last one (VT::variantsEqual over the
    // maps), keeps it and emits dataScanned.
    void deliverResult(const VTIPlatformClient &result);
    // Cancels a running threaded scan and waits for it to return; its
    // result is not delivered.
    void stopScan();

    const VTIPlatformClient &lastResult() const { return m_lastResult; }

signals:
    void dataScanned(InventoryScanner *scanner, bool newData, bool expressDelivery);

public slots:
    virtual void slotAllowedUserDataCollectionChanged(bool allowed) { }

protected:
    // Runs on a pool thread for a threaded scanner: logs what goes wrong and
    // returns what it could gather.
    virtual VTIPlatformClient runScanner() = 0;
    // Runs on the scanner's thread just before the scan starts.
    virtual void prepareScan() { }
    Control &control() { return m_control; }

private:
    void onScanFinished();

    QFutureWatcher<VTIDesktopClient> m_watcher;
    VTIPlatformClient m_lastResult;
    QThreadPool *m_pool = nullptr;
    std::unique_ptr<QThreadPool> m_ownPool;
    Control m_control;
    bool m_stopping = false;
};
