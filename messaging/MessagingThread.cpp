#include "messaging/MessagingThread.h"

namespace VT {

MessagingThread::MessagingThread(msg::MessagingControllerBase *messagingController, QObject *parent)
    : QThread(parent)
    , messaging(messagingController)
{
    setObjectName(QStringLiteral("MessagingThread"));
}

MessagingThread::~MessagingThread()
{
    quit();
    wait();
}

void MessagingThread::run()
{
    exec();
}

} // namespace VT
