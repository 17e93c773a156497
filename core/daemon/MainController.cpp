/*
 * Ties the daemon's parts together and drives its periodic work. The constructor connects to the
 * long-lived singletons; setup() then starts the messaging thread, creates the inventory, policy
 * and notification parts and starts the main timer. Each tick enters handleProcessing(), which
 * works through the catalog's worklist and goes on to continueVerification(), either directly or
 * once the express scanners have finished. The verifyRequested preference carries a request across
 * these steps until it is served or dropped. Imaging mode creates no inventory manager and a
 * verify-only run no notification manager, so code using them tests for null.
 */
#include "core/daemon/MainController.h"

#include "core/daemon/CatalogInventorySources.h"

#include "QtClient/Catalog/Catalog.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/ProcessFlags.h"
#include "core/Sessions.h"
#include "core/Singleton.h"
#include "core/SystemActions.h"
#include "inventory/InventoryManager.h"
#include "inventory/Policy.h"
#include "inventory/PolicyManager.h"
#include "messaging/MessagingControllerBase.h"
#include "messaging/MessagingThread.h"
#include "messaging/RemoteCommandSources.h"
#include "messaging/TvRolloutInfo.h"
#include "network/DjangoService.h"
#include "network/InventoryClient.h"
#include "network/KelvraRestClient.h"
#include "network/NetworkManager.h"
#include "network/VPPRestClient.h"
#include "security/ClientFingerprint.h"
#include "security/ClientSecurity.h"
#include "servers/KioskServer.h"
#include "servers/StatusDocuments.h"
#include "servers/StatusServer.h"
#include "servers/UserNotificationManager.h"
#include "transfer/ServerConnection.h"

#include <QCoreApplication>
#include <QScopedValueRollback>
#include <QTimer>

namespace VT {

namespace {

const char *const kCleanupPeriodVariable = "VTCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS";
// %1 takes the catalog's userId() at the time of the request.
const char *const kRolloutEndpoint = "devices/internal/devices/%1/tv-rollout-info";

bool isLocalHost(const std::string &host)
{
    // Only these two exact spellings count; the comparison is case-sensitive.
    return host == "localhost" || host == "127.0.0.1";
}

// What the remote commands read, from the messaging thread.
class DaemonCommandSources : public client::RemoteCommandSources
{
public:
    explicit DaemonCommandSources(KioskServer *kiosk)
        : m_kiosk(kiosk)
    { }
    QVariantMap statusDocument() override { return buildStatusDocument(StatusServer::instance()); }
    QStringList sortedUserLoginNames() override
    {
        // Stays empty when the catalog has no kiosk server.
        QStringList names;
        if (m_kiosk)
            for (const VTIUserLogin &login : m_kiosk->sortedUserLogins())
                names.append(login.username());
        return names;
    }
    QString filesetScriptLogPath(quint32 filesetId, const QString &scriptName) override
    {
        // The VT:: qualifier is needed: the bare name would find this member function and call it
        // without end.
        return VT::filesetScriptLogPath(filesetId, scriptName);
    }

private:
    KioskServer *m_kiosk; // the catalog's; outlives the messaging thread
};

} // namespace

MainController *MainController::instance()
{
    static MainController controller;
    // Runs on every call, not only on the one that constructs the controller.
    moveSingletonToMainThread(&controller);
    return &controller;
}

std::unique_ptr<MainController> MainController::createForTest()
{
    // Owned by the caller and separate from the object instance() returns; it is not passed to
    // moveSingletonToMainThread().
    return std::unique_ptr<MainController>(new MainController);
}

MainController::MainController()
    : m_mainTimer(new QTimer(this))
    , m_cleanupTimer(new QTimer(this))
    , m_lastVerification(QDateTime::fromMSecsSinceEpoch(0))
{
    // Done first, before setup() hands out the function that reads the fingerprint.
    ClientFingerprint::instance()->handleClearFingerprintMarker();
    PrefManager *prefs = PrefManager::instance();
    connect(prefs, &PrefManager::preferencesChanged, this, &MainController::prefManagerConfigChanged);
    // Remembered here so that the first prefManagerConfigChanged(), called from setup(), does not
    // take the current name for a change and disconnect the catalog.
    m_lastClientName = prefs->clientName;
    connect(m_mainTimer, &QTimer::timeout, this, &MainController::handleProcessing);

    Catalog *catalog = Catalog::instance();
    connect(catalog->serverConnection(), &ServerConnection::mdmSettingsChanged, this,
            &MainController::mdmSettingsChanged);
    // The worklist asks for a reboot when a fileset needs one.
    connect(catalog, &Catalog::rebootRequested, this, &MainController::rebootNow);
    // Without an application object there is no quit signal, and the exit upload is not wired up.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &MainController::beforeAppExits);
        // The exit upload needs the network thread, which also stops on
        // aboutToQuit and was connected first: it now stops after the upload.
        NetworkManager *network = NetworkManager::instance();
        disconnect(app, &QCoreApplication::aboutToQuit, network, &NetworkManager::deleteWorkerThread);
        connect(app, &QCoreApplication::aboutToQuit, network, &NetworkManager::deleteWorkerThread);
    }
}

MainController::~MainController()
{
    // The policy manager exists only after setup(); without it there are no callbacks to clear and
    // the catalog is not touched.
    if (!m_policyManager)
        return;
    ServerConnection *connection = Catalog::instance()->serverConnection();
    // Both callbacks hold their own copy of the manager pointer, so they are replaced with empty
    // ones before the manager is deleted.
    connection->setPolicyReceiver({});
    connection->setBlockerPolicy({});
    delete m_policyManager;
}

int MainController::userNotificationCleanupPeriodMs()
{
    bool ok = false;
    const int period = qEnvironmentVariableIntValue(kCleanupPeriodVariable, &ok);
    // ok is false when the variable is unset or not a whole number. A number that is too small,
    // zero and negative ones included, is raised to the minimum instead of being replaced by the
    // default.
    if (!ok)
        return kDefaultCleanupPeriodMs;
    return qMax(period, kMinCleanupPeriodMs);
}

void MainController::setup(msg::MessagingControllerBase *controller)
{
    m_messagingController = controller;
    Catalog *catalog = Catalog::instance();
    ServerConnection *connection = catalog->serverConnection();
    PrefManager *prefs = PrefManager::instance();
    KioskServer *kiosk = catalog->kioskServer();

    // The lambda connects the subscription controller's signals once the messaging thread has one
    // to offer. A connection marked direct runs its slot in the thread that emits; one without a
    // type runs it in the thread that owns the receiver, which is how rollout requests reach this
    // controller's own thread.
    m_messagingThread = new MessagingThread(
        controller, std::make_shared<DaemonCommandSources>(kiosk),
        [this, kiosk](MessagingThread &thread, client::ClientSubscriptionController &commands) {
            // Runs in the messaging thread: the direct connections act there.
            connect(&commands, &client::ClientSubscriptionController::onConnectUpdateController,
                    StatusServer::instance(), &StatusServer::connectToUpdateController, Qt::DirectConnection);
            connect(&commands, &client::ClientSubscriptionController::crlChanged, ClientSecurity::instance(),
                    qOverload<>(&Security::onCrlChanged));
            connect(&commands, &client::ClientSubscriptionController::verifyRequested, &thread,
                    [] { PrefManager::instance()->verifyRequested = true; });
            if (kiosk)
                connect(&commands, &client::ClientSubscriptionController::newTvSessionRequested, kiosk,
                        &KioskServer::tvSessionRequested, Qt::DirectConnection);
            connect(&commands, &client::ClientSubscriptionController::tvRolloutKeyRequested, this,
                    &MainController::onTvRolloutKeyRequested);
        },
        this);
    connect(connection, &ServerConnection::userIdChanged, &m_messagingThread->subscriptionController(),
            &client::ClientSubscriptionController::onUserIdChanged);
    m_messagingThread->start(QThread::InheritPriority);

    // In imaging mode m_inventory stays null: handleProcessing() then verifies without scanners,
    // and beforeAppExits() has nothing to upload.
    if (!imagingMode()) {
        m_inventorySources = std::make_unique<CatalogInventorySources>(catalog);
        InventoryManager::Links links;
        links.sources = m_inventorySources.get();
        links.prefs = prefs;
        links.inventoryClient = InventoryClient::instance();
        links.fingerprint = [] { return ClientFingerprint::instance()->fingerprint(); };
        links.customFile = Paths::customFile();
        links.customFieldsFile = Paths::customFieldsFile();
        links.customFieldValuesFile = Paths::customFieldValuesFile();
        links.imaging = imagingMode();
        m_inventory = std::make_shared<InventoryManager>(links);
        InventoryManager *manager = m_inventory.get();
        connect(manager, &InventoryManager::customFieldDefinitionReceived, connection,
                &ServerConnection::runBlockerScriptWithoutCache);
        if (controller)
            controller->connectStatusChanged(
                manager, [manager](natsConnStatus) { manager->runScannersWhenCurrentUpstreamChanged(); });
        // Queued, so the verification starts from the event loop and not inside the scanner code
        // that emits the signal.
        connect(manager, &InventoryManager::expressScannersCompleted, this, &MainController::continueVerification,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
        // The manager cannot name the main controller, so its two links to it
        // are made here, once, rather than on each new inventory setting.
        connect(this, &MainController::verifyDone, manager, &InventoryManager::resetAndRunStandardScanners,
                Qt::UniqueConnection);
    }

    StatusServer *status = StatusServer::instance();
    status->setClientId(catalog->userId());
    connect(connection, &ServerConnection::userIdChanged, status, [status](quint64 id) { status->setClientId(id); });

    // The server connection holds the policy manager; the transfer code
    // reaches it only through the receiver and the blocker policy.
    delete m_policyManager;
    m_policyManager = new PolicyManager(connection);
    // The inventory sources were created before the policy manager, so they get it afterwards.
    if (m_inventorySources)
        m_inventorySources->setPolicyManager(m_policyManager);
    connection->setPolicyReceiver([manager = m_policyManager](const QVariantList &payloads) {
        if (manager)
            manager->newPolicy(policyFromVariantList(payloads));
    });
    connection->setBlockerPolicy(
        [manager = m_policyManager](bool force) { return manager && manager->executeBlockerScript(force); });
    connection->setStatusDisplay(status);
    connection->initialize(imagingMode(), qint32(catalog->modelNumber()), controller);
    // The first pass runs as soon as the event loop is reached, not one full timer interval later.
    QTimer::singleShot(0, this, &MainController::handleProcessing);
    m_mainTimer->start(m_loadMode ? kLoadModeIntervalMs : kProcessingIntervalMs);
    // preferencesChanged only reports later changes, so the current log level and status port are
    // applied by this direct call.
    prefManagerConfigChanged(prefs);

    // A verify-only run stops here: it has no notification manager and no cleanup timer, and
    // answerUserNotifications() returns without an answer.
    if (prefs->verifyOnlyRun)
        return;

    m_notificationManager = std::make_unique<notifications::UserNotificationManager>(
        controller, Paths::userNotificationsFile(), catalog->userId());
    notifications::UserNotificationManager *notes = m_notificationManager.get();
    connect(connection, &ServerConnection::userIdChanged, notes, &notifications::UserNotificationManager::setClientId);
    connect(m_cleanupTimer, &QTimer::timeout, notes, &notifications::UserNotificationManager::removeExpiredMessages);
    const int period = userNotificationCleanupPeriodMs();
    VT_LOG(
        Log::Debug,
        QStringLiteral("[MainController] Using period of %1 ms for the user notifications cleanup task").arg(period));
    m_cleanupTimer->start(period);

    if (kiosk) {
        // Kiosk requests are answered by answerUserNotifications(), acknowledgements go straight
        // to the notification manager, and both new and deleted messages are pushed back to the
        // kiosk through the same slot.
        connect(kiosk, &KioskServer::userNotificationsRequested, this, &MainController::answerUserNotifications);
        connect(kiosk, &KioskServer::userNotificationAcknowledged, notes,
                &notifications::UserNotificationManager::acknowledge);
        connect(notes, &notifications::UserNotificationManager::messageReceived, kiosk,
                &KioskServer::sendNewUserNotifications);
        connect(notes, &notifications::UserNotificationManager::notificationsDeleted, kiosk,
                &KioskServer::sendNewUserNotifications);
    }
}

void MainController::answerUserNotifications(void *clientId, int requestId, const QString &userName)
{
    KioskServer *kiosk = Catalog::instance()->kioskServer();
    if (!m_notificationManager || !kiosk)
        return;
    // clientId and requestId are passed back unchanged, so the reply can be matched to its
    // request.
    emit kiosk->sendUserNotifications(clientId, requestId, m_notificationManager->messagesForUser(userName));
}

void MainController::handleProcessing()
{
    // A call that arrives while a pass is still running, for example from a nested event loop, is
    // dropped and not queued. The rollback below resets the flag on every way out, the early
    // returns included.
    if (m_processingRunning)
        return;
    const QScopedValueRollback<bool> guard(m_processingRunning, true);

    Catalog *catalog = Catalog::instance();
    ServerConnection *connection = catalog->serverConnection();
    PrefManager *prefs = PrefManager::instance();
    StatusServer *status = StatusServer::instance();

    // Cleared before the model check and read after the worklist, so changes from both steps lead
    // to one catalogChanged per pass.
    catalog->setChangedDuringProcessing(false);
    catalog->checkForNewModel(prefs->verifyRequested || m_loadMode);
    // Read by status requests in other threads.
    status->setArchived(connection->isArchived());

    // An archived client does neither worklist nor verification; a pending verifyRequested stays
    // set.
    if (connection->isArchived()) {
        status->setStatusText(tr("Client is archived."));
        return;
    }
    // A block skips only the worklist. The pass still goes on to continueVerification(), which
    // settles a pending request for the blocked case.
    if (connection->isBlocked()) {
        const QString blocked = tr("Blocked by local restriction");
        status->setStatusText(blocked);
        status->setDetailText(blocked);
        emit qa_handleProcessingBlocked();
    } else {
        catalog->processWorklist();
        if (catalog->changedDuringProcessing())
            emit catalog->catalogChanged();
        catalog->updatePendingActionCounts();
        emit qa_handleProcessingDone();
    }

    // Leaves verifyRequested set, so a request made while offline is served by a later pass that
    // finds the connection up.
    if (!catalog->isConnected()) {
        status->setStatusText(tr("Connecting to VT Server..."));
        return;
    }
    // Without an inventory manager a request goes directly to continueVerification(), which still
    // reads the flag.
    if (prefs->verifyRequested && m_inventory)
        m_inventory->runVerifyNow(); // its end calls continueVerification, queued
    else
        continueVerification();
}

void MainController::continueVerification()
{
    Catalog *catalog = Catalog::instance();
    ServerConnection *connection = catalog->serverConnection();
    PrefManager *prefs = PrefManager::instance();

    // The request flag is not cleared here, so a later pass tries again.
    if (connection->isBusy()) {
        VT_LOG(Log::Debug, QStringLiteral("%1 Already sending a request. Aborting verification")
                               .arg(QLatin1String("void VT::MainController::continueVerification()")));
        return;
    }
    // Copied because the flag is cleared below, before the last use of the answer.
    const bool requested = prefs->verifyRequested;
    if (connection->isBlocked()) {
        // A blocked client drops the request without checking any fileset, but still emits
        // verifyDone, so whatever waits for the end of a requested verification goes on.
        prefs->verifyRequested = false;
        if (requested)
            emit verifyDone();
        return;
    }

    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The comparison is strict: with an interval of 600, 600 elapsed seconds are not yet due and
    // 601 are. m_lastVerification starts at the epoch, so the first call to get this far is due
    // for any ordinary interval. A request is served whatever the time.
    if (m_lastVerification.secsTo(now) > prefs->fileCheckInterval || requested) {
        clearInstalledProfilesCache();
        catalog->checkAllFilesets(false, true, requested);
        prefs->verifyRequested = false;
        catalog->sendFullStatus();
        // Read again instead of reusing now, so the interval counts from the end of the check: if
        // the check takes 50 seconds, the next one is due 50 seconds later than its start would
        // give.
        m_lastVerification = QDateTime::currentDateTimeUtc();
        // Emitted after periodic checks as well as requested ones. Where there is an inventory
        // manager, this starts its standard scanners, so they follow the fileset check.
        emit verifyDone();
    } else if (guiLoginCheckEnabled() && !graphicalSessionUsers().isEmpty()) {
        // Runs on passes between two full checks while someone has a graphical session. It leaves
        // m_lastVerification alone and so does not put off the next full check.
        catalog->checkAllFilesets(true, false, false);
        emit guiLoginsChanged();
    }

    // Reached whether or not a check ran, on each pass that was neither busy nor blocked.
    connection->resendPendingFilesetStatuses();
    // Translated once, on the first call, and reused after that.
    static const QString running = tr("Running...");
    StatusServer::instance()->setStatusText(running);
}

void MainController::prefManagerConfigChanged(VT::PrefManager *mgr)
{
    // The signal does not say which preference changed, so each value below is compared with the
    // one last applied; a call that changes nothing has no effect.
    if (!mgr)
        return;
    if (mgr->clientName != m_lastClientName) {
        m_lastClientName = mgr->clientName;
        Catalog::instance()->setDisconnected();
    }
    if (Log::level() != mgr->debugLevel) {
        // Logged before the switch, so the old level decides whether this message appears.
        VT_LOG(Log::Debug, QStringLiteral("Setting debug level to %1").arg(mgr->debugLevel));
        Log::setLevel(mgr->debugLevel);
    }
    const int monitorPort = mgr->server.secondPort;
    if (monitorPort != m_statusPort) {
        // The preference's port is remembered even outside imaging mode, where restart() is given
        // 0 instead. Unrelated preference changes therefore do not restart the status server.
        m_statusPort = monitorPort;
        StatusServer::instance()->restart(imagingMode() ? monitorPort : 0);
    }
}

void MainController::mdmSettingsChanged(gpb_server::DjangoServerData settingsData)
{
    ClientSecurity::instance()->setRestPort(static_cast<quint16>(settingsData.server_ssl_port()));
    // Seen from the client, a local host name would mean the client's own machine, so the host
    // from the preferences takes its place. settingsData is passed by value, so only this copy
    // changes, and it must change before the configure() calls below read it.
    if (isLocalHost(settingsData.host())) {
        const QString serverHost = PrefManager::instance()->server.host;
        settingsData.set_host(serverHost.toStdString());
        VT_LOG(Log::Debug, QStringLiteral("[%1], inventory server is localhost using %2 for inventory server")
                               .arg(QLatin1String("mdmSettingsChanged"), serverHost));
    }
    VPPRestClient *appStore = VPPRestClient::instance();
    appStore->configure(settingsData, false);
    KelvraRestClient::instance()->configure(settingsData, false);
    DjangoService::instance()->configure(settingsData);
    // The last field only tells whether a shared secret is set, as 1 or 0; the secret itself is
    // not logged.
    VT_LOG(Log::Info,
           QStringLiteral("[%1] using host: %2 port %3 has secret %4")
               .arg(QLatin1String("void VT::MainController::mdmSettingsChanged(const gpb_server::DjangoServerData&)"),
                    appStore->host())
               .arg(appStore->port())
               .arg(appStore->sharedSecret().isEmpty() ? 0 : 1));
}

void MainController::rebootNow(bool authRestart)
{
    VT_LOG(Log::Info, QStringLiteral("[%1] Initiating system reboot - Authentication required: %2")
                          .arg(QLatin1String("rebootNow"))
                          .arg(authRestart ? 1 : 0));
    // Neither the logged-in users nor authRestart hold up the reboot; they are only recorded.
    for (const QString &user : graphicalSessionUsers())
        VT_LOG(Log::Debug, QStringLiteral("[reboot] User %1 is logged").arg(user));
    SystemActions &system = SystemActions::current();
    // The delay comes after the log lines above and holds up the calling thread.
    system.sleepMs(kRebootDelayMs);
    VT_LOG(Log::Debug, QStringLiteral("[%1] Linux reboot sequence started - calling reboot(RB_AUTOBOOT)")
                           .arg(QLatin1String("rebootNow")));
    // A successful reboot is not expected to return, so any return is logged as a failure,
    // whatever the result. The daemon then carries on.
    const int result = system.reboot();
    VT_LOG(Log::Fatal, QStringLiteral("[%1] Attempted to reboot but failed with error code: %2! Will not reboot")
                           .arg(QLatin1String("rebootNow"))
                           .arg(result));
}

void MainController::beforeAppExits()
{
    VT_LOG(Log::Info, QStringLiteral("The client is about to exit: sending remaining data to inventory..."));
    // Null in imaging mode or when setup() has not run.
    if (!m_inventory)
        return;
    // The upload comes before the scanners are stopped, and relies on the connection order made in
    // the constructor to find the network thread still running.
    m_inventory->sendDataToInventory(true);
    // A custom-field script may run for minutes: it is ended now, not waited for.
    m_inventory->stopScanners();
}

void MainController::onTvRolloutKeyRequested()
{
    VT_LOG(Log::Info, QStringLiteral("[TV Rollout] Getting rollout information"));
    const PrefManager *prefs = PrefManager::instance();
    // The first argument is true only when remote control is managed and the user need not be
    // prompted. The reply built from the result is posted whatever the parsing found.
    const TvRolloutInfo info = parseTvRolloutFile(prefs->vncManaged && !prefs->vncPromptClient, m_tvRolloutFiles);
    const QString endpoint = QString::fromLatin1(kRolloutEndpoint).arg(Catalog::instance()->userId());
    // Returns without waiting; the outcome arrives in rolloutReplyReceived().
    KelvraRestClient::instance()->postJsonAsync(endpoint, this, &MainController::rolloutReplyReceived,
                                                QVariant(tvRolloutReply(info)));
}

void MainController::rolloutReplyReceived(const NetworkReply &reply)
{
    // A failed post is logged with the server's reply body and not repeated here; another attempt
    // needs a new rollout request.
    if (!reply.errorString.isEmpty()) {
        VT_LOG(Log::Fatal, QStringLiteral("[TV Rollout] Error sending rollout response: %1\n%2")
                               .arg(reply.errorMessage(), QString::fromUtf8(reply.body)));
        return;
    }
    VT_LOG(Log::Info, QStringLiteral("[TV Rollout] Rollout response has been sent successfully"));
}

} // namespace VT
