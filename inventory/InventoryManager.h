#pragma once

#include "inventory/PlatformClient.h"
#include "network/NetworkReply.h"

#include <QBasicTimer>
#include <QFlags>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace gpb_server {
class DjangoServerData;
}

namespace VT {
class PrefManager;
}

class ApplicationScanner;
class ClientConfigurationScanner;
class CustomFieldCmdLineScanner;
class CustomFieldScriptScanner;
class DjangoRestClient;
class GeoLocationScanner;
class InventoryScanner;
class InventorySources;
class SystemInfoScanner;

// The spine of the client's inventory: owns the scanners, decides which of
// them run and when, merges what they report into one pending client record
// and decides when that record is sent to the inventory service.
//
// Threads: lives on the main thread and is touched only there. Threaded
// scanners run their scans on the manager's own pool (one thread for each
// of them) and report through their future watchers on the main thread.
class InventoryManager : public QObject
{
    Q_OBJECT
public:
    enum ScanFlag {
        StandardScanners = 1, // scanners that are not express
        ExpressScanners = 2,
    };
    Q_DECLARE_FLAGS(ScanMode, ScanFlag)
    Q_FLAG(ScanMode)

    // What a run is doing; a run is one batch of scanners started together.
    enum RunMode : int {
        Idle = 0,
        StandardRun = 1,
        ExpressRun = 2,
        FullRun = 3,
        UpstreamRefresh = 4, // never passed to runScanners
    };

    static constexpr int kRunAllIntervalMs = 86400000; // a full run each day
    static constexpr int kInitialRetryDelayMs = 5000;
    static constexpr int kMaxRetryDelayMs = 3600000;
    static constexpr int kMinSendBaseMs = 3000; // the send delay is at least 0.75 of it

    // The neighbours the manager reads and follows. Not owned; each must
    // outlive the manager.
    struct Links
    {
        InventorySources *sources = nullptr;
        VT::PrefManager *prefs = nullptr;
        DjangoRestClient *inventoryClient = nullptr;
        // The machine fingerprint, the record's "device_id" at every upload.
        std::function<QString()> fingerprint;
        // The stored custom-field definitions: nullopt when they do not
        // convert; an exception when they cannot be read. Unset: none stored.
        std::function<std::optional<QVariantList>()> customFieldDefinitions;
        // The custom values file handed to the command-line custom-field scanner.
        QString customFile;
        // "customfields.ini" (the definitions the service returns) and
        // "customfieldsvalues.ini" (the cache of what was sent), both
        // encrypted; empty: not stored. Without customFieldDefinitions the
        // definitions are read from the first.
        QString customFieldsFile;
        QString customFieldValuesFile;
        // In imaging mode the manager scans and sends nothing.
        bool imaging = false;
    };

    explicit InventoryManager(const Links &links, QObject *parent = nullptr);
    // Cancels the scans still running and waits for them to return.
    ~InventoryManager() override;

    // Called for every scanner's dataScanned.
    void onScannerDataScanned(InventoryScanner *scanner, bool newData, bool expressDelivery);
    // Takes the entries of a scanner's result into the pending record; the
    // "CustomFields" maps are combined, the newer value of a field winning.
    void mergeScannerData(const PlatformClient &result);
    // A random delay in [0.75 a, 1.25 a) milliseconds, a being the tickle
    // interval (at least 3000 ms).
    int computeSendDelay() const;
    // Express and upstream runs, and every run while the server holds the
    // device as missing, send as soon as their last scanner reported.
    bool isUrgentRun() const;
    // Sends the pending record unless imaging, not connected, an upload is
    // unacknowledged or nothing is pending. Synchronous: waits for the reply.
    void sendDataToInventory(bool synchronous);
    // Cancels the running scans (ending their child processes, a running
    // custom-field script with its process group) and waits for them to
    // return; their results are not delivered. For the daemon's way out.
    void stopScanners();
    // Ends an express or upstream run once no scanner is pending.
    void checkExpressRunCompleted();

    // Folds data into the cache: "CustomFields" and "Client" maps replace or
    // are merged into their entries, every other entry goes into "Client".
    // With save the whole cache is written, encrypted, to
    // customFieldValuesFile.
    void storeInventoryCache(const QVariantMap &data, bool save, bool replace);
    // Takes the custom-field values and definitions of a successful upload
    // reply with a body, then emits customFieldDefinitionReceived. A reply
    // without "definitions" leaves the stored definitions as they are.
    void storeCustomFieldsDefinition(const NetworkReply &reply);
    // Starts the resend timer with the current retry delay, then doubles the
    // delay up to kMaxRetryDelayMs.
    void scheduleRetry();
    void resetRetryDelay() { m_retryDelay = kInitialRetryDelayMs; }
    // Puts the fields of the unacknowledged upload back into the pending
    // record where it holds no newer value.
    void requeueUnacknowledgedData();

    // The stored values' encryption (the client's keys).
    static QByteArray encryptWithVtcldKey(const QVariant &value);
    static QVariant decryptWithVtcldKeys(const QByteArray &data);
    // The definitions stored in the file: none when it or its key is
    // missing, nullopt when they are no list; throws when they cannot be
    // decrypted. A list stored unencrypted is accepted.
    static std::optional<QVariantList> readCustomFieldsDefinition(const QString &path);

    // The scanners runScanners may start, in their order.
    const std::vector<InventoryScanner *> &scanners() const { return m_scanners; }
    CustomFieldCmdLineScanner *customFieldCmdLineScanner() const { return m_cmdLineScanner; }
    CustomFieldScriptScanner *customFieldScriptScanner() const { return m_scriptScanner; }

    int runModeForTest() const { return m_runMode; }
    const std::set<InventoryScanner *> &pendingScannersForTest() const { return m_pending; }
    const PlatformClient &pendingRecordForTest() const { return m_pendingRecord; }
    const PlatformClient &sentRecordForTest() const { return m_sentRecord; }
    bool sendTimerActiveForTest() const { return m_sendTimer.isActive(); }
    bool runAllTimerActiveForTest() const { return m_runAllTimer.isActive(); }
    int sendDelayForTest() const { return m_sendDelay; }
    bool customFieldRequestForTest() const { return m_customFieldRequest; }
    const QVariantMap &cacheForTest() const { return m_cache; }
    int retryDelayForTest() const { return m_retryDelay; }
    bool resendTimerActiveForTest() const { return m_resendTimer.isActive(); }

signals:
    void startingScanners();
    // The last pending scanner of a standard or full run reported.
    void finishedRunningScanners();
    // An express run ended; the map is the sent record's (empty when
    // nothing is unacknowledged).
    void expressScannersCompleted(QVariantMap clientSent);
    void customFieldDefinitionReceived();

public slots:
    void inventorySettingsChanged(const gpb_server::DjangoServerData &data);
    // Refused (dropped, not queued) while a run is under way.
    void runScanners(InventoryManager::ScanMode mode);
    void runScanners();
    void resetAndRunScanners();
    void resetAndRunStandardScanners();
    void runCustomFieldsScanners();
    void runScannersWhenPreferencesChanged();
    void runScannersWhenCurrentUpstreamChanged();
    void slotUpdateClientReply(NetworkReply reply);
    void runVerifyNow();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startTimer(QBasicTimer &timer, int ms);
    // The mode of a run that the preference and upstream slots extend: a
    // standard or full run keeps its own, so that it still ends with
    // finishedRunningScanners.
    void enterMode(int mode);
    void removeAcknowledgedFields();
    void loadInventoryCache();
    // Logs the failure of an upload; true when it is to be retried.
    bool classifyFailedUpload(const NetworkReply &reply);

    Links m_links;
    QThreadPool m_pool;
    CustomFieldCmdLineScanner *m_cmdLineScanner;
    CustomFieldScriptScanner *m_scriptScanner;
    ClientConfigurationScanner *m_clientConfigurationScanner;
    GeoLocationScanner *m_geoLocationScanner;
    SystemInfoScanner *m_systemInfoScanner;
    int m_runMode = Idle;
    int m_sendDelay = 0; // milliseconds
    bool m_firstUpload = true;
    bool m_imaging;
    int m_retryDelay = kInitialRetryDelayMs; // milliseconds
    QBasicTimer m_runAllTimer;
    QBasicTimer m_resendTimer;
    QBasicTimer m_sendTimer;
    std::vector<InventoryScanner *> m_scanners;
    std::set<InventoryScanner *> m_pending;
    PlatformClient m_pendingRecord;
    PlatformClient m_sentRecord;
    bool m_customFieldRequest = false;
    QVariantMap m_cache; // "CustomFields" and "Client"
};

Q_DECLARE_OPERATORS_FOR_FLAGS(InventoryManager::ScanMode)
