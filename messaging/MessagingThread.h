#pragma once

#include <QThread>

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
    // The messaging controller is not owned.
    MessagingThread(msg::MessagingControllerBase *messagingController, QObject *parent);
    ~MessagingThread() override;

    msg::MessagingControllerBase *messagingController() const { return messaging; }

signals:
    // A remote command asked for the remote-support rollout information.
    void tvRolloutKeyRequested();

protected:
    void run() override;

private:
    msg::MessagingControllerBase *messaging;
};

} // namespace VT
