#pragma once

#include "messaging/ClientSubscriptionController.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace msg {
class MessagingControllerBase;
}

namespace VT {

// The thread of the receiver of remote commands. Started by the main
// controller; stopped and joined when it is destroyed.
class MessagingThread : public QThread
{
    Q_OBJECT
public:
    // Connects the receiver's signals to the parts of the daemon that act on
    // them; run() calls it in the new thread before the event loop starts.
    using Wiring = std::function<void(MessagingThread &thread, client::ClientSubscriptionController &controller)>;

    // The messaging controller is not owned. The receiver is moved to the
    // new thread.
    MessagingThread(msg::MessagingControllerBase *messagingController,
                    std::shared_ptr<client::RemoteCommandSources> sources, Wiring wiring, QObject *parent);
    ~MessagingThread() override;

    client::ClientSubscriptionController &subscriptionController() { return m_subscriptionController; }
    // The wiring has run and the event loop is about to start.
    bool isWired() const { return m_wired.load(); }

protected:
    void run() override;

private:
    client::ClientSubscriptionController m_subscriptionController;
    Wiring m_wiring;
    std::atomic<bool> m_wired{false};
};

} // namespace VT
