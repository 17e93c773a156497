#pragma once

#include "messaging/TvRolloutInfo.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class InventoryManager;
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

    void setLoadMode(bool on) { loadMode = on; }
    bool isLoadMode() const { return loadMode; }

    // Null in imaging mode and before setup.
    InventoryManager *inventoryManager() const { return inventory.get(); }

    // "VTCLD_USER_NOTIFICATION_CLEANUP_PERIOD_MS" as an integer: 3600000 when
    // absent or not an integer, at least 10000.
    static int userNotificationCleanupPeriodMs();

    QTimer *mainTimerForTest() const { return mainTimer; }
    QTimer *cleanupTimerForTest() const { return cleanupTimer; }
    notifications::UserNotificationManager *notificationManagerForTest() const { return notificationManager.get(); }
    MessagingThread *messagingThreadForTest() const { return messagingThread; }
    int statusPortForTest() const { return statusPort; }
    QDateTime lastVerificationForTest() const { return lastVerification; }
    void setTvRolloutFilesForTest(const QStringList &paths) { tvRolloutFiles = paths; }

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
    void answerUserNotifications(int clientId, const QString &requestId, const QString &userName);
    void rolloutReplyReceived(const NetworkReply &reply);

    QTimer *mainTimer;
    QTimer *cleanupTimer;
    std::shared_ptr<InventoryManager> inventory;
    QString lastClientName;
    int statusPort = 0;
    bool loadMode = false;
    QDateTime lastVerification;
    // Guards handleProcessing against re-entry from event loops that run
    // inside a cycle (blocking operations of the worklist).
    bool m_processingRunning = false;
    msg::MessagingControllerBase *messagingController = nullptr; // not owned
    MessagingThread *messagingThread = nullptr;                  // child
    std::unique_ptr<notifications::UserNotificationManager> notificationManager;
    QStringList tvRolloutFiles = tvRolloutFilePaths();
};

} // namespace VT
