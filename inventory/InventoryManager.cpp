/*
 * Runs the inventory scanners, gathers their results into one record and uploads it. runScanners
 * fills the pending set and starts the scanners; each report reaches onScannerDataScanned, and the
 * last one sends the data or arms the send timer. sendDataToInventory moves the pending record
 * into m_sentRecord, which stays filled until the reply, so one upload runs at a time. The reply
 * drops what the server took or puts it back for a later attempt, and an accepted record without
 * custom fields sets off the custom-field scanners. In imaging mode nothing is uploaded.
 */
#include "inventory/InventoryManager.h"

#include "core/Log.h"
#include "core/PrefManager.h"
#include "core/TextHelpers.h"
#include "core/VariantUtils.h"
#include "inventory/ApplicationScanner.h"
#include "inventory/ClientConfigurationScanner.h"
#include "inventory/CustomField.h"
#include "inventory/CustomFieldCmdLineScanner.h"
#include "inventory/CustomFieldScriptScanner.h"
#include "inventory/EncryptedIniFile.h"
#include "inventory/FilesetScanner.h"
#include "inventory/FontScanner.h"
#include "inventory/GeoLocationScanner.h"
#include "inventory/InventoryDelays.h"
#include "inventory/InventorySources.h"
#include "inventory/LoginScanner.h"
#include "inventory/NetworkScanner.h"
#include "inventory/SoftwareUpdateScanner.h"
#include "inventory/SystemInfoScanner.h"
#include "inventory/UpgraderVersionScanner.h"
#include "inventory/VantrellClientVersionScanner.h"
#include "inventory/VantrellScanner.h"
#include "network/DjangoRestClient.h"
#include "network/NetworkReply.h"
#include "security/ClientDataCryptography.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include "core/JsonHelpers.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QTimerEvent>

#include <exception>
#include <limits>

namespace {

// This one string is the field's name in the record, its section in the cache and its key in the
// definitions file. Changing it would cut the client off from the files already stored.
const QString kCustomFields = QStringLiteral("CustomFields");
const QString kClient = QStringLiteral("Client");
const QString kValuesKey = QStringLiteral("values");
const QString kDefinitionsKey = QStringLiteral("definitions");

// How a failed upload is logged and whether it is retried, by HTTP status.
struct FailureClass
{
    int fromStatus;
    int toStatus;
    bool retry;
    bool useRetryAfter; // the delay becomes the reply's "Retry-After" first
};
// The rows cover every status from 1 up without gap or overlap, so exactly one matches. 503 has
// its own row because it alone takes its delay from the reply. A 502 is tried again after the
// current delay; a 422 waits for the next scan or configuration change.
const FailureClass kFailureClasses[] = {
    {1, 399, true, false},
    {400, 499, false, false},
    {500, 502, true, false},
    {503, 503, true, true},
    {504, std::numeric_limits<int>::max(), true, false},
};

bool isLocalHost(const std::string &host)
{
    return host == "localhost" || host == "127.0.0.1";
}

// The fields of the stored definitions that this client can hold. One it
// cannot (no map, or a data type no custom field has) is left out with a log
// line, so that it does not silence the others.
std::vector<CustomFieldPtr> fieldsForScanners(const QVariantList &definitions)
{
    std::vector<CustomFieldPtr> fields;
    for (const QVariant &element : definitions) {
        if (!element.canConvert<QVariantMap>()) {
            VT_LOG(VT::Log::Warn, QStringLiteral("A custom field definition is not a dictionary; it is left out: %1")
                                      .arg(QString::fromUtf8(VT::variantToJsonBytes(element))));
            continue;
        }
        const QVariantMap definition = element.toMap();
        if (CustomFieldPtr field = CustomField::fromDefinition(definition)) {
            fields.push_back(field);
            continue;
        }
        VT_LOG(VT::Log::Warn, QStringLiteral("The custom field %1 has the data type '%2', which this client does not "
                                             "support; it is left out.")
                                  .arg(definition.value(QStringLiteral("field_name")).toString(),
                                       definition.value(QStringLiteral("data_type")).toString()));
    }
    return fields;
}

} // namespace

InventoryManager::InventoryManager(const Links &links, QObject *parent)
    : QObject(parent)
    , m_links(links)
    , m_cmdLineScanner(new CustomFieldCmdLineScanner(links.customFile, this))
    , m_scriptScanner(new CustomFieldScriptScanner(this))
    , m_clientConfigurationScanner(new ClientConfigurationScanner(links.prefs, links.sources, this))
    , m_geoLocationScanner(new GeoLocationScanner(links.prefs, links.sources, this))
    , m_systemInfoScanner(new SystemInfoScanner(this))
    , m_imaging(links.imaging)
{
    Q_ASSERT(links.sources && links.prefs && links.inventoryClient);
    // Each scanner is a child of the manager: findChildren reaches them through that, and they are
    // deleted with it.
    auto *applications = new ApplicationScanner(this);
    auto *network = new NetworkScanner(this);
    auto *clientVersion = new VantrellClientVersionScanner(this);
    auto *upgraderVersion = new UpgraderVersionScanner(this);
    auto *filesets = new FilesetScanner(links.sources, this);
    auto *vantrell = new VantrellScanner(links.prefs, links.sources, this);
    auto *fonts = new FontScanner(this);
    auto *logins = new LoginScanner(links.sources, this);
    auto *softwareUpdates = new SoftwareUpdateScanner(this);
    // The two custom-field scanners are left out on purpose of this list: runScanners and the
    // resets walk it, while those two are started by runCustomFieldsScanners once their
    // definitions are known.
    m_scanners = {m_geoLocationScanner,
                  m_clientConfigurationScanner,
                  applications,
                  network,
                  clientVersion,
                  upgraderVersion,
                  m_systemInfoScanner,
                  filesets,
                  vantrell,
                  fonts,
                  logins,
                  softwareUpdates};
    // Registration lets the two types travel as arguments of queued signals.
    qRegisterMetaType<gpb_server::DjangoServerData>("gpb_server::DjangoServerData");
    qRegisterMetaType<InventoryManager::ScanMode>("InventoryManager::ScanMode");

    // A thread for each threaded scanner, so a slow scan (a script may take
    // minutes) never waits for another, nor holds up Qt's global pool.
    int threaded = 0;
    // Unlike m_scanners, this search also finds the custom-field scanners, which need the pool and
    // a thread of their own as well.
    for (InventoryScanner *scanner : findChildren<InventoryScanner *>(Qt::FindDirectChildrenOnly)) {
        scanner->setThreadPool(&m_pool);
        if (scanner->isThreaded())
            ++threaded;
    }
    m_pool.setMaxThreadCount(qMax(threaded, 1));

    // A provider passed in by the caller wins; the file is read only when there is none. The
    // lambda holds its own copy of the path.
    if (!m_links.customFieldDefinitions && !m_links.customFieldsFile.isEmpty()) {
        const QString path = m_links.customFieldsFile;
        m_links.customFieldDefinitions = [path] { return readCustomFieldsDefinition(path); };
    }
    if (!m_imaging && m_links.customFieldDefinitions) {
        try {
            // Without a value here the stored data was not a list, and the scanner keeps the
            // definitions it has. The script scanner gets its own later, in
            // runCustomFieldsScanners.
            if (const std::optional<QVariantList> definitions = m_links.customFieldDefinitions())
                m_cmdLineScanner->setDefinitions(fieldsForScanners(*definitions));
        } catch (const std::exception &e) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Unable to retrieve the contents of the custom fields definition: %1")
                                       .arg(QString::fromLocal8Bit(e.what())));
        }
    }

    // Must come before the first save: storeInventoryCache merges into m_cache and writes all of
    // it, so an unloaded cache would overwrite the stored values with those of this run alone.
    if (!m_imaging)
        loadInventoryCache();

    InventorySources *sources = m_links.sources;
    for (InventoryScanner *scanner : m_scanners) {
        connect(scanner, &InventoryScanner::dataScanned, this, &InventoryManager::onScannerDataScanned);
        connect(sources, &InventorySources::allowedUserDataCollectionChanged, scanner,
                &InventoryScanner::slotAllowedUserDataCollectionChanged);
    }
    connect(sources, &InventorySources::inventorySettingsChanged, this, &InventoryManager::inventorySettingsChanged);
    connect(sources, &InventorySources::catalogWasReset, this, &InventoryManager::resetAndRunScanners);
    connect(m_cmdLineScanner, &InventoryScanner::dataScanned, this, &InventoryManager::onScannerDataScanned);
    connect(m_scriptScanner, &InventoryScanner::dataScanned, this, &InventoryManager::onScannerDataScanned);
    connect(m_links.prefs, &VT::PrefManager::preferencesChanged, this,
            &InventoryManager::runScannersWhenPreferencesChanged);
    connect(sources, &InventorySources::currentUpstreamChanged, this,
            &InventoryManager::runScannersWhenCurrentUpstreamChanged);
}

InventoryManager::~InventoryManager()
{
    m_runAllTimer.stop();
    m_resendTimer.stop();
    m_sendTimer.stop();
    // Before the scanners die with the children: their scans may still use
    // them on the pool.
    stopScanners();
    m_pool.waitForDone();
}

void InventoryManager::stopScanners()
{
    for (InventoryScanner *scanner : findChildren<InventoryScanner *>(Qt::FindDirectChildrenOnly))
        scanner->stopScan();
}

void InventoryManager::startTimer(QBasicTimer &timer, int ms)
{
    // A coarse timer may fire up to five percent early or late, which does not matter for these
    // waits.
    timer.start(InventoryDelays::current().waitMs(ms), Qt::CoarseTimer, this);
}

void InventoryManager::runScanners(InventoryManager::ScanMode mode)
{
    // A call made during a run is dropped, not queued, and so is one with no scanner kind chosen.
    if (m_imaging || mode == ScanMode() || m_runMode != Idle)
        return;
    // The flags double as the run mode, so a run of both kinds also carries the StandardRun bit
    // that enterMode and onScannerDataScanned test.
    m_runMode = int(mode);
    const QString kind = m_runMode == ExpressRun    ? QStringLiteral("express")
                         : m_runMode == StandardRun ? QStringLiteral("standard")
                                                    : QStringLiteral("all");
    VT_LOG(VT::Log::Debug, QStringLiteral("InventoryManager::runScanners: running %1 scanners.").arg(kind));

    // The set is complete before any scanner starts. If each were added just before its start, the
    // first inline scanner would report, find the set empty and have the data sent with the others
    // still to run.
    m_pending.clear();
    for (InventoryScanner *scanner : m_scanners) {
        if (mode.testFlag(ExpressScanners) && scanner->isExpress())
            m_pending.insert(scanner);
        else if (mode.testFlag(StandardScanners) && !scanner->isExpress())
            m_pending.insert(scanner);
    }
    // This run ends with a send of its own, which also covers data waiting for a retry, so both
    // send timers stop and the retry delay starts from its initial value again.
    m_resendTimer.stop();
    m_retryDelay = kInitialRetryDelayMs;
    m_sendTimer.stop();

    emit startingScanners();

    // Inline scanners report inside startScan and leave the pending set; a
    // scanner still busy with its previous threaded scan stays pending and
    // that scan's report completes it.
    for (InventoryScanner *scanner : m_scanners) {
        if (m_pending.count(scanner))
            scanner->startScan();
    }
}

void InventoryManager::runScanners()
{
    runScanners(ScanMode(StandardScanners | ExpressScanners));
}

void InventoryManager::resetAndRunScanners()
{
    // Resets come first, since inline scanners already report before runScanners returns. If a run
    // is in progress the new one is dropped, but the scanners stay reset.
    for (InventoryScanner *scanner : m_scanners)
        scanner->reset();
    runScanners(ScanMode(StandardScanners | ExpressScanners));
}

void InventoryManager::resetAndRunStandardScanners()
{
    for (InventoryScanner *scanner : m_scanners) {
        if (!scanner->isExpress())
            scanner->reset();
    }
    runScanners(ScanMode(StandardScanners));
}

void InventoryManager::runVerifyNow()
{
    // Set before the run, because inline scanners can bring the upload about within the call. The
    // flag makes slotUpdateClientReply run the custom-field scanners even when the upload fails.
    m_customFieldRequest = true;
    runScanners(ScanMode(ExpressScanners));
}

void InventoryManager::enterMode(int mode)
{
    // A run that includes the standard scanners keeps its mode, so that onScannerDataScanned still
    // closes it with finishedRunningScanners. Otherwise the new mode replaces the old one.
    if (!(m_runMode & StandardRun))
        m_runMode = mode;
}

void InventoryManager::runScannersWhenPreferencesChanged()
{
    enterMode(ExpressRun);
    // Both go in before either starts; a report made inside the first start would otherwise find
    // the set empty and send too early.
    m_pending.insert(m_geoLocationScanner);
    m_pending.insert(m_clientConfigurationScanner);
    m_geoLocationScanner->updateTracking(true);
    m_clientConfigurationScanner->startScan();
}

void InventoryManager::runScannersWhenCurrentUpstreamChanged()
{
    // This mode is as urgent as an express run, but checkExpressRunCompleted ends it without
    // emitting expressScannersCompleted.
    enterMode(UpstreamRefresh);
    m_pending.insert(m_clientConfigurationScanner);
    m_clientConfigurationScanner->startScan();
}

void InventoryManager::onScannerDataScanned(InventoryScanner *scanner, bool newData, bool expressDelivery)
{
    const bool urgent = isUrgentRun();
    // A scanner with nothing new still counts as finished below; it just adds nothing to the
    // record.
    if (newData)
        mergeScannerData(PlatformClient(scanner->lastResult()));
    m_pending.erase(scanner);

    const QString name = VT::demangledClassName(scanner);
    // Only the report that empties the set goes on to the sending step.
    if (!m_pending.empty()) {
        if (VT::Log::isEnabled(VT::Log::Debug)) {
            VT::Log::write(VT::Log::Debug, QStringLiteral("%1 scan finished. Wait for other scanners (%2) to finish.")
                                               .arg(name)
                                               .arg(m_pending.size()));
            for (InventoryScanner *waiting : m_pending)
                VT::Log::write(VT::Log::Debug, QStringLiteral("Waiting for %1").arg(VT::demangledClassName(waiting)));
        }
        return;
    }

    // The express flag is that of the last scanner to report. Without it, or in a run that is not
    // urgent, the data waits for the send timer, and further reports may join the record until
    // then.
    if (urgent && expressDelivery) {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("%1 scan finished. No other scanner is running. Sending data to server.").arg(name));
        sendDataToInventory(false);
    } else {
        m_sendDelay = computeSendDelay();
        VT_LOG(
            VT::Log::Debug,
            QStringLiteral("%1 scan finished. No other scanner is running, wait %2 secs before sending data to server.")
                .arg(name)
                .arg(m_sendDelay / 1000));
        startTimer(m_sendTimer, m_sendDelay);
    }
    // Express and upstream runs are not closed here but in checkExpressRunCompleted, when their
    // data has been dealt with. The mode is Idle before the signal goes out, so a receiver can
    // start a new run at once.
    if (m_runMode & StandardRun) {
        m_runMode = Idle;
        emit finishedRunningScanners();
    }
}

void InventoryManager::mergeScannerData(const PlatformClient &result)
{
    QVariantMap copy = result.data();
    const auto custom = copy.find(kCustomFields);
    // Custom fields can arrive in several reports, so they are merged field by field and the newer
    // value wins: an earlier {a: 1, b: 2} and a new {b: 3, c: 4} give {a: 1, b: 3, c: 4}. Every
    // other key is replaced whole.
    if (custom != copy.end() && m_pendingRecord.contains(kCustomFields)) {
        QVariantMap combined = custom->toMap();
        const QVariantMap earlier = m_pendingRecord.value(kCustomFields).toMap();
        for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
            if (!combined.contains(it.key()))
                combined.insert(it.key(), it.value());
        }
        *custom = combined;
    }
    for (auto it = copy.cbegin(); it != copy.cend(); ++it)
        m_pendingRecord.setValue(it.key(), it.value());
}

int InventoryManager::computeSendDelay() const
{
    qint32 a = m_links.prefs->tickleInterval * 1000;
    if (a < kMinSendBaseMs)
        a = kMinSendBaseMs;
    const quint64 r = QRandomGenerator::global()->generate();
    // Scales a 32-bit random number to the range from 0 up to, but not including, a / 2. With
    // three quarters of a added, the delay lies between 0.75 a and 1.25 a: for a = 120000 that is
    // 90000 plus at most 59999, or 90 to just under 150 seconds. The spread keeps clients with
    // equal settings from sending together.
    const qint32 b = qint32((r * quint64(a >> 1)) >> 32);
    return ((3 * a) >> 2) + b;
}

bool InventoryManager::isUrgentRun() const
{
    if (m_runMode == ExpressRun || m_runMode == UpstreamRefresh)
        return true;
    // A device marked missing reports without delay in whatever mode the run is.
    return m_links.prefs->deviceState == VT::ClientState::Missing;
}

void InventoryManager::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_runAllTimer.timerId()) {
        // Left running: a full run every day, not only the first.
        m_customFieldRequest = true;
        runScanners(ScanMode(StandardScanners | ExpressScanners));
    } else if (event->timerId() == m_resendTimer.timerId()) {
        // A QBasicTimer repeats until stopped, so the resend and send timers are made single-shot
        // by hand.
        m_resendTimer.stop();
        VT_LOG(VT::Log::Debug, QStringLiteral("InventoryManager::timerEvent resend data for scanners."));
        sendDataToInventory(false);
    } else if (event->timerId() == m_sendTimer.timerId()) {
        m_sendTimer.stop();
        VT_LOG(VT::Log::Debug, QStringLiteral("InventoryManager::timerEvent no scan started within %1 secs ; prepare "
                                              "to send data to inventory.")
                                   .arg(m_sendDelay / 1000));
        sendDataToInventory(false);
    } else {
        QObject::timerEvent(event);
    }
}

void InventoryManager::inventorySettingsChanged(const gpb_server::DjangoServerData &data)
{
    VT_LOG(VT::Log::Debug, QStringLiteral("InventoryManager::inventorySettingsChanged received a configuration change "
                                          "for inventory host/port settings"));
    // On this device localhost would mean the device itself, so the host of the configured server
    // takes its place. Only a copy is changed, and the other settings pass through as received.
    if (isLocalHost(data.host())) {
        gpb_server::DjangoServerData copy = data;
        const QString server = m_links.prefs->server.host;
        copy.set_host(server.toStdString());
        VT_LOG(VT::Log::Debug, QStringLiteral("InventoryManager::inventorySettingsChanged, inventory server is "
                                              "localhost using %1 for inventory server")
                                   .arg(server));
        m_links.inventoryClient->configure(copy);
    } else {
        m_links.inventoryClient->configure(data);
    }
    // While imaging the client still learns its server, but no timer is armed and no run starts.
    if (m_imaging)
        return;

    VT_LOG(
        VT::Log::Debug,
        QStringLiteral("%1 - All the scanners are going to be run every %2 seconds")
            .arg(QLatin1String("void InventoryManager::inventorySettingsChanged(const gpb_server::DjangoServerData&)"))
            .arg(kRunAllIntervalMs / 1000));
    // Starting a running timer again restarts its count, so the interval runs from the latest
    // settings change.
    startTimer(m_runAllTimer, kRunAllIntervalMs);

    // Asked of the client after configure(), so it tests the host now in effect. With no host
    // there is nowhere to send to, and a waiting retry is called off.
    if (!m_links.inventoryClient->host().isEmpty()) {
        resetAndRunScanners();
    } else {
        VT_LOG(VT::Log::Debug,
               QStringLiteral("InventoryManager::inventorySettingsChanged received empty host, do nothing."));
        m_resendTimer.stop();
    }
}

void InventoryManager::runCustomFieldsScanners()
{
    if (m_imaging) {
        m_customFieldRequest = false;
        return;
    }
    // With no provider the scanners run with an empty list. Definitions that cannot be read, or
    // are not a list, leave both scanners as they are.
    std::optional<QVariantList> definitions = QVariantList();
    bool readable = true;
    if (m_links.customFieldDefinitions) {
        try {
            definitions = m_links.customFieldDefinitions();
        } catch (const std::exception &e) {
            readable = false;
            VT_LOG(VT::Log::Fatal, QStringLiteral("Unable to retrieve the contents of the custom fields definition: %1")
                                       .arg(QString::fromLocal8Bit(e.what())));
        }
    }
    // A scanner already pending keeps its definitions and is not restarted.
    if (readable && definitions) {
        const std::vector<CustomFieldPtr> fields = fieldsForScanners(*definitions);
        if (!m_pending.count(m_cmdLineScanner)) {
            m_cmdLineScanner->setDefinitions(fields);
            // Marked pending before the start, so that a report made inside startScan finds the
            // scanner there and removes it. The command-line scanner runs even when there are no
            // fields.
            m_pending.insert(m_cmdLineScanner);
            m_cmdLineScanner->startScan();
        }
        if (!m_pending.count(m_scriptScanner)) {
            // Set even when empty, so that fields since removed do not linger; only the scan
            // itself needs at least one field.
            m_scriptScanner->setDefinitions(fields);
            if (!fields.empty()) {
                m_pending.insert(m_scriptScanner);
                m_scriptScanner->startScan();
            }
        }
    }
    m_customFieldRequest = false;
}

void InventoryManager::sendDataToInventory(bool synchronous)
{
    // Each early exit here calls checkExpressRunCompleted. Without it an express run that has
    // nothing to send would never return to Idle, and runScanners would refuse every later run.
    if (m_imaging) {
        checkExpressRunCompleted();
        return;
    }
    if (!m_links.sources->isCatalogConnected()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("This computer isn't connected to Vantrell server yet. Inventory data "
                                              "won't be sent."));
        checkExpressRunCompleted();
        return;
    }
    // A filled sent record means that an upload is still unanswered. What has gathered meanwhile
    // stays pending, and the reply handler sees to it.
    if (!m_sentRecord.data().isEmpty()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("Need to update inventory data, but previous data not already "
                                              "acknowledged by the server. Wait before sending again."));
        checkExpressRunCompleted();
        return;
    }
    if (m_pendingRecord.data().isEmpty()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("Nothing to send to Inventory Server."));
        checkExpressRunCompleted();
        return;
    }
    const QString fingerprint = m_links.fingerprint ? m_links.fingerprint() : QString();
    if (fingerprint.isEmpty()) {
        // "client/" with no id would address every device of the service.
        VT_LOG(VT::Log::Fatal, QStringLiteral("[InventoryManager::sendDataToInventory] the machine fingerprint is "
                                              "empty; inventory data stays pending."));
        checkExpressRunCompleted();
        return;
    }
    m_pendingRecord.setDeviceId(fingerprint);
    // Merges into the cache and saves it before the upload, so the stored values do not depend on
    // the server's answer.
    storeInventoryCache(m_pendingRecord.data(), true, false);

    VT_LOG(VT::Log::Debug, QStringLiteral("Sending data to inventory..."));
    // From here on new reports go into a fresh pending record, and the sent one stays as it was
    // for comparison with the reply's outcome.
    m_sentRecord = m_pendingRecord;
    m_pendingRecord = PlatformClient();
    if (!synchronous) {
        m_links.inventoryClient->patchClientRecord(m_sentRecord, this, &InventoryManager::slotUpdateClientReply);
        return;
    }
    // A failure here leaves the data in the sent record: the daemon is
    // ending, and the next start scans everything again.
    const NetworkReply reply = m_links.inventoryClient->patchClientRecordBlocking(m_sentRecord);
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Inventory update failed (%1): %2").arg(reply.statusCode).arg(reply.errorMessage()));
        return;
    }
    // Compares against the sent record, so it has to come before that is cleared.
    removeAcknowledgedFields();
    m_sentRecord = PlatformClient();
    VT_LOG(VT::Log::Info, QStringLiteral("Data sent to inventory successfully."));
}

void InventoryManager::checkExpressRunCompleted()
{
    // With a scanner still out the run stays open; its report leads to another send, which comes
    // back here.
    if (!m_pending.empty())
        return;
    if (m_runMode == ExpressRun) {
        m_runMode = Idle;
        // Carries the record awaiting its reply, which is empty when nothing was sent.
        emit expressScannersCompleted(m_sentRecord.data());
    } else if (m_runMode == UpstreamRefresh) {
        m_runMode = Idle;
    }
}

void InventoryManager::slotUpdateClientReply(NetworkReply reply)
{
    // Called before the sent record is cleared below, since the completion signal carries its
    // content.
    checkExpressRunCompleted();
    const bool customFieldRequest = m_customFieldRequest;
    if (reply.errorString.isEmpty()) {
        VT_LOG(
            VT::Log::Info,
            QStringLiteral("Data successfully sent to the inventory server %1.").arg(m_links.inventoryClient->host()));
        // Keeps the exchange from going round in circles. A record without custom fields is
        // followed by a custom-field scan; the upload of that scan's results does contain them, so
        // its reply starts no further one. Read before the record is cleared.
        const bool runCustomFields = !m_sentRecord.contains(kCustomFields);
        removeAcknowledgedFields();
        m_sentRecord = PlatformClient();
        m_firstUpload = false;
        if (!m_pendingRecord.data().isEmpty()) {
            VT_LOG(VT::Log::Info, QStringLiteral("Scanner(s) reported data while waiting for the server: sending it "
                                                 "in a short timer."));
            // The server has just answered, so the wait starts from the initial delay and not from
            // one grown by earlier failures.
            resetRetryDelay();
            scheduleRetry();
        }
        // Stored before the scanners run, so that they work with the definitions this reply
        // brought.
        storeCustomFieldsDefinition(reply);
        if (runCustomFields)
            runCustomFieldsScanners();
        return;
    }

    // Classified while m_firstUpload still holds its value, because a 404 is treated differently
    // on the first upload.
    const bool retry = classifyFailedUpload(reply);
    m_firstUpload = false;
    requeueUnacknowledgedData();
    m_sentRecord = PlatformClient();
    if (retry) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Retrying in %1 second(s)...").arg(m_retryDelay / 1000));
        scheduleRetry();
    } else {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Retrying on next scan or after a configuration change..."));
        resetRetryDelay();
    }
    // A failed reply brings no definitions, so a scan requested by the full-run timer or by
    // runVerifyNow goes ahead with those already stored.
    if (customFieldRequest)
        runCustomFieldsScanners();
}

bool InventoryManager::classifyFailedUpload(const NetworkReply &reply)
{
    const int status = reply.statusCode;
    // The network layer gives -1 (0 for a refused record) when no HTTP
    // exchange took place.
    if (status <= 0) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to update inventory because no connection could be made to the "
                                              "server (%1).")
                                   .arg(reply.errorMessage()));
        return true;
    }
    // Tested ahead of the table, whose row for 400 to 499 would give up. Once any upload has been
    // answered, a 404 falls under that row.
    if (status == 404 && m_firstUpload) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Failed to update inventory because the device doesn't exist yet (%1).")
                                   .arg(reply.errorMessage()));
        return true;
    }
    if (VT::Log::isEnabled(VT::Log::Fatal)) {
        VT::Log::write(VT::Log::Fatal, QStringLiteral("Failed to update inventory."));
        VT::Log::write(VT::Log::Fatal, QStringLiteral("Error %1: %2").arg(status).arg(reply.errorMessage()));
    }
    for (const FailureClass &row : kFailureClasses) {
        if (status < row.fromStatus || status > row.toStatus)
            continue;
        // The header counts seconds and the timers milliseconds: a value of 120 gives a first wait
        // of 120000 ms, in place of the delay built up so far.
        if (row.useRetryAfter)
            m_retryDelay = parseRetryAfter(reply) * 1000;
        return row.retry;
    }
    return true;
}

void InventoryManager::scheduleRetry()
{
    // The current delay is used first and doubled afterwards for the next failure: from 10 seconds
    // the waits are 10, 20, 40 and so on up to the maximum.
    startTimer(m_resendTimer, m_retryDelay);
    m_retryDelay = qMin(m_retryDelay * 2, kMaxRetryDelayMs);
}

void InventoryManager::storeInventoryCache(const QVariantMap &data, bool save, bool replace)
{
    if (data.isEmpty())
        return;
    QVariantMap others;
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        // The cache has two sections, CustomFields and Client. Keys that are neither are collected
        // and filed under Client: {CustomFields: {a: 1}, x: 5} ends up as {CustomFields: {a: 1},
        // Client: {x: 5}}.
        if (it.key() != kCustomFields && it.key() != kClient) {
            others.insert(it.key(), it.value());
            continue;
        }
        // A reference into the cache, created when missing, so the assignments below change the
        // cache directly. The section becomes an empty map first and stays a map even if the value
        // is then turned down.
        QVariant &entry = m_cache[it.key()];
        if (!entry.isValid())
            entry = QVariantMap();
        if (it.value().metaType().id() != QMetaType::QVariantMap) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Trying to insert not a dictionary in the Inventory Cache under the "
                                                  "key %1. The value is: %2")
                                       .arg(it.key(), QString::fromUtf8(VT::variantToJsonBytes(it.value()))));
            continue;
        }
        // Replacing drops fields that the new map lacks; merging keeps them and overwrites only
        // those it names.
        if (replace) {
            entry = it.value();
        } else {
            QVariantMap merged = entry.toMap();
            const QVariantMap added = it.value().toMap();
            for (auto field = added.cbegin(); field != added.cend(); ++field)
                merged.insert(field.key(), field.value());
            entry = merged;
        }
    }
    // The inner call sees only the Client key, so it goes no deeper. It does not save, as the
    // outer call writes the whole cache once afterwards.
    if (!others.isEmpty())
        storeInventoryCache({{kClient, others}}, false, false);
    if (!save || m_links.customFieldValuesFile.isEmpty())
        return;
    try {
        // A failed write is only logged: the cache in memory stays complete, and the next save
        // writes all of it.
        EncryptedIniFile::write(m_links.customFieldValuesFile, kValuesKey, m_cache);
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Unable to store the contents of the custom field values: %1")
                                   .arg(QString::fromLocal8Bit(e.what())));
    }
}

void InventoryManager::storeCustomFieldsDefinition(const NetworkReply &reply)
{
    if (m_imaging || reply.body.isEmpty())
        return;
    VT_LOG(VT::Log::Info, QStringLiteral("Received custom fields definition."));
    // A body that is not a JSON object gives an empty map. Nothing is stored then, but the signal
    // at the end is still sent.
    const QVariantMap map = VT::variantFromJsonBytes(reply.body).toMap();
    const QVariant values = map.value(kValuesKey);
    // Replaces the cached section, so that a value the server no longer lists disappears from the
    // cache too.
    if (values.metaType().id() == QMetaType::QVariantMap)
        storeInventoryCache({{kCustomFields, values}}, true, true);
    // Without the key the definitions stay: storing nothing would drop every
    // custom field at the next scan.
    if (map.contains(kDefinitionsKey) && !m_links.customFieldsFile.isEmpty()) {
        try {
            EncryptedIniFile::write(m_links.customFieldsFile, kCustomFields, map.value(kDefinitionsKey));
        } catch (const std::exception &e) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("Unable to store the contents of the custom fields definition: %1")
                                       .arg(QString::fromLocal8Bit(e.what())));
        }
    }
    emit customFieldDefinitionReceived();
}

void InventoryManager::loadInventoryCache()
{
    const QString path = m_links.customFieldValuesFile;
    if (path.isEmpty())
        return;
    try {
        const std::optional<QVariant> stored = EncryptedIniFile::read(path, kValuesKey);
        // No value means the file could not be opened, which is normal before the first save. A
        // file without the key gives an invalid value instead and ends in the format message
        // below, with the cache left empty.
        if (!stored) {
            VT_LOG(VT::Log::Debug, QStringLiteral("no CustomFieldValues file found, skipping caching."));
            return;
        }
        if (stored->metaType().id() == QMetaType::QVariantMap)
            m_cache = stored->toMap();
        else
            VT_LOG(VT::Log::Fatal, QStringLiteral("The file %1 has an incorrect format for its data: cannot convert it "
                                                  "to cache.")
                                       .arg(path));
    } catch (const std::exception &e) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Unable to retrieve the contents of the cached custom field values: %1")
                                   .arg(QString::fromLocal8Bit(e.what())));
    }
}

QByteArray InventoryManager::encryptWithVtcldKey(const QVariant &value)
{
    // The leading colons select the free function; without them the method would call itself. The
    // same holds for the decryption below.
    return ::encryptWithVtcldKey(value);
}

QVariant InventoryManager::decryptWithVtcldKeys(const QByteArray &data)
{
    return ::decryptWithVtcldKeys(data);
}

std::optional<QVariantList> InventoryManager::readCustomFieldsDefinition(const QString &path)
{
    // A list stored as it is, not encrypted, is taken as it is.
    if (QFileInfo::exists(path)) {
        // A value written by EncryptedIniFile comes back as a byte array, fails the list test and
        // goes on to be decrypted.
        const QVariant plain = QSettings(path, QSettings::IniFormat).value(kCustomFields);
        if (plain.metaType().id() == QMetaType::QVariantList)
            return plain.toList();
    }
    const std::optional<QVariant> stored = EncryptedIniFile::read(path, kCustomFields);
    // A missing file, a missing key and a null value all count as no custom fields. A value of
    // another type gives nullopt, which tells the callers to leave the scanners' definitions
    // alone; one that cannot be decrypted throws.
    if (!stored || !stored->isValid() || stored->isNull())
        return QVariantList();
    if (stored->metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    return stored->toList();
}

void InventoryManager::removeAcknowledgedFields()
{
    const QVariantMap &sent = m_sentRecord.data();
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        // Only a field that is unchanged since the upload is dropped; one scanned anew with
        // another value still has to go out. With {x: 1, y: 2} sent and {x: 1, y: 3} pending, {y:
        // 3} remains.
        if (m_pendingRecord.contains(it.key()) && VT::variantsEqual(m_pendingRecord.value(it.key()), it.value()))
            m_pendingRecord.remove(it.key());
    }
}

void InventoryManager::requeueUnacknowledgedData()
{
    const QVariantMap &sent = m_sentRecord.data();
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        // A newer pending value wins over the one that failed to arrive: with {x: 1, y: 2} sent
        // and {y: 3} pending, the result is {x: 1, y: 3}.
        if (!m_pendingRecord.contains(it.key()))
            m_pendingRecord.setValue(it.key(), it.value());
    }
}
