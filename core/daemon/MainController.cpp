#include "core/daemon/MainController.h"

#include "core/PrefManager.h"
#include "core/ProcessFlags.h"
#include "core/Singleton.h"
#include "inventory/InventoryManager.h"

#include <QCoreApplication>
#include <QTimer>

namespace VT {

namespace {
bool processingRunning = false;

struct ProcessingGuard {
    ProcessingGuard() { processingRunning = true; }
    ~ProcessingGuard() { processingRunning = false; }
};
} // namespace

MainController::MainController() : mainTimer(new QTimer(this))
{
    connect(mainTimer, &QTimer::timeout, this, &MainController::handleProcessing);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MainController::beforeAppExits);
}

MainController::~MainController() = default;

MainController *MainController::instance()
{
    static MainController controller;
    moveSingletonToMainThread(&controller);
    return &controller;
}

void MainController::setup(msg::MessagingControllerBase *controller)
{
    messagingController = controller;
    if (!imagingMode())
        inventory = std::make_shared<InventoryManager>();
    QTimer::singleShot(0, this, &MainController::handleProcessing);
    mainTimer->start(loadMode ? kLoadModeIntervalMs : kProcessingIntervalMs);
}

void MainController::handleProcessing()
{
    if (processingRunning)
        return;
    ProcessingGuard guard;
}

void MainController::beforeAppExits()
{
    mainTimer->stop();
    if (inventory)
        inventory->sendDataToInventory(true);
}

} // namespace VT
