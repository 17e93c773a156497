#pragma once

#include "messaging/TvRolloutInfo.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class InventoryManager;
class PolicyManager;
class NetworkReply;
class QTimer;

namespace msg {
class MessagingControllerBase;
}

namespace notifications {
class UserNotificationManager;
}

namespace VT {

class Catalog;
class CatalogInventorySources;
class MessagingThread;
class PrefManager;

// Conducts the daemon on the main thread: a timer drives the processing
// cycle (the new-model check, the worklist and the periodic verification)
// every 2000 ms, or whenever the event loop is idle in load mode. Between
// cycles it reacts to preference changes, new server settings, reboot
// requests, the bus's request for the remote-support rollout information and
// the application's end. Process-wide singleton on the main thread.
class MainController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kProcessingIntervalMs = 2000;
    static constexpr int kLoadModeIntervalMs = 0;
    static constexpr int kDefaultCleanupPeriodMs = 3600000;
    static constexpr int kMinCleanupPeriodMs = 10000;
    static constexpr int kRebootDelayMs = 3000;

    static MainController *instance();
    // A controller of its own, for tests that need a fresh one.
    static std::unique_ptr<MainController> createForTest();
    ~MainController() override;

    // Called once by the start-up, after the load-mode flag has been given.
    // The messaging controller is not owned.
    void setup(msg::MessagingControllerBase *messagingController);

    void setLoadMode(bool on) { m_loadMode = on; }
    bool isLoadMode() const { return m_loadMode; }

    // Null in imaging mode and before setup.
    InventoryManager *inventoryManager() const { return m_inventory.get(); }

    // "VTCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS" as an integer: 3600000 when
    // absent or not an integer, at least 10000.
    static int userNotificationCleanupPeriodMs();

    QTimer *mainTimerForTest() const { return m_mainTimer; }
    QTimer *cleanupTimerForTest() const { return m_cleanupTimer; }
    notifications::UserNotificationManager *notificationManagerForTest() const { return m_notificationManager.get(); }
    MessagingThread *messagingThreadForTest() const { return m_messagingThread; }
    int statusPortForTest() const { return m_statusPort; }
    QDateTime lastVerificationForTest() const { return m_lastVerification; }
    void setTvRolloutFilesForTest(const QStringList &paths) { m_tvRolloutFiles = paths; }

signals:
    void verifyDone();
    void guiLoginsChanged();
    void qa_handleProcessingDone();
    void qa_handleProcessingBlocked();
    // Declared for the QA tooling; never emitted.
    void qa_rebootNow();

public slots:
    void prefManagerConfigChanged(VT::PrefManager *mgr);
    // One processing cycle; returns at once while a cycle is still running.
    void handleProcessing();
    void continueVerification();
    // Sleeps kRebootDelayMs on the main thread, then reboots; returns only
    // when the reboot call failed.
    void rebootNow(bool authRestart);
    void onTvRolloutKeyRequested();
    // The application is about to quit: the last inventory upload.
    void beforeAppExits();
    void mdmSettingsChanged(gpb_server::DjangoServerData settingsData);

private:
    MainController();
    void answerUserNotifications(void *clientId, int requestId, const QString &userName);
    void rolloutReplyReceived(const NetworkReply &reply);

    QTimer *m_mainTimer;
    QTimer *m_cleanupTimer;
    // What the inventory manager reads of the catalog; outlives the manager.
    std::unique_ptr<CatalogInventorySources> m_inventorySources;
    std::shared_ptr<InventoryManager> m_inventory;
    QString m_lastClientName;
    int m_statusPort = 0;
    bool m_loadMode = false;
    QDateTime m_lastVerification;
    // Guards handleProcessing against re-entry from event loops that run
    // inside a cycle (blocking operations of the worklist).
    bool m_processingRunning = false;
    msg::MessagingControllerBase *m_messagingController = nullptr; // not owned
    MessagingThread *m_messagingThread = nullptr;                  // child
    // A child of the server connection, made by setup.
    QPointer<PolicyManager> m_policyManager;
    std::unique_ptr<notifications::UserNotificationManager> m_notificationManager;
    QStringList m_tvRolloutFiles = tvRolloutFilePaths();
};

} // namespace VT
