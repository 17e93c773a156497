/*
 * Gives the subscription controller a thread of its own: the constructor moves it there, run()
 * wires it before entering the event loop, and the destructor ends that loop and joins before the
 * members go.
 */
#include "messaging/MessagingThread.h"

namespace VT {

MessagingThread::MessagingThread(msg::MessagingControllerBase *messagingController,
                                 std::shared_ptr<client::RemoteCommandSources> sources, Wiring wiring, QObject *parent)
    : QThread(parent)
    , m_subscriptionController(messagingController, std::move(sources))
    , m_wiring(std::move(wiring))
{
    setObjectName(QStringLiteral("MessagingThread"));
    m_subscriptionController.moveToThread(this);
}

MessagingThread::~MessagingThread()
{
    quit();
    wait();
}

void MessagingThread::run()
{
    if (m_wiring)
        m_wiring(*this, m_subscriptionController);
    m_wired.store(true);
    exec();
}

} // namespace VT
