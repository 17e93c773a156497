#pragma once

#include <QObject>

#include <memory>

class InventoryManager;
class QTimer;

namespace msg {
class MessagingControllerBase;
}

namespace VT {

class PrefManager;

// Conducts the daemon on the main thread: a timer drives the processing
// cycle every 2000 ms (0 ms in load mode). Process-wide singleton.
class MainController : public QObject {
    Q_OBJECT
public:
    static MainController *instance();
    ~MainController() override;

    // Called once by the start-up, after the load-mode flag has been given.
    void setup(msg::MessagingControllerBase *messagingController);

    void setLoadMode(bool on) { loadMode = on; }
    bool isLoadMode() const { return loadMode; }

    // Null in imaging mode and before setup.
    InventoryManager *inventoryManager() const { return inventory.get(); }

    static constexpr int kProcessingIntervalMs = 2000;
    static constexpr int kLoadModeIntervalMs = 0;

signals:
    void verifyDone();

public slots:
    // One processing cycle; returns at once while a cycle is still running.
    void handleProcessing();
    // The application is about to quit: the last work of the controller.
    void beforeAppExits();

private:
    MainController();

    QTimer *mainTimer;
    std::shared_ptr<InventoryManager> inventory;
    msg::MessagingControllerBase *messagingController = nullptr; // not owned
    bool loadMode = false;
};

} // namespace VT
