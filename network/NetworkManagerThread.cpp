#include "network/NetworkManagerThread_p.h"

#include "core/Log.h"
#include "network/NetworkManager.h"
#include "network/NetworkManagerWorker_p.h"
#include "network/NetworkReplyWrapper.h"

#include <QCoreApplication>
#include <QEvent>

namespace NetworkPrivate {

namespace {
QString address(const void *object)
{
    return QStringLiteral("0x%1").arg(quintptr(object), 0, 16);
}
} // namespace

NetworkManagerThread::NetworkManagerThread(NetworkManager *manager)
    : QThread(manager)
{
    setObjectName(QStringLiteral("NetworkManagerThread"));
    m_worker = new NetworkManagerWorker();
    qRegisterMetaType<NetworkReplyWrapper *>("NetworkReplyWrapper*");
    qRegisterMetaType<NetworkReplyWrapper *>();
    qRegisterMetaType<NetworkReply>("NetworkReply");
    qRegisterMetaType<SharedHttpData>("SharedHttpData");
    VT_LOG(VT::Log::Trace, QStringLiteral("%1,NetworkManagerThread::NetworkManagerThread").arg(address(this)));
    m_worker->moveToThread(this);
    VT_LOG(VT::Log::Trace,
           QStringLiteral("%1,NetworkManagerThread::NetworkManagerThread after move to thread").arg(address(this)));
    QObject::connect(manager, &NetworkManager::signalUpdateCookies, m_worker, &NetworkManagerWorker::updateCookies);
    QObject::connect(manager, &NetworkManager::signalSetCookies, m_worker, &NetworkManagerWorker::setCookies);
    QObject::connect(manager, &NetworkManager::sendCustomRequest, m_worker, &NetworkManagerWorker::sendRequest);
}

NetworkManagerThread::~NetworkManagerThread()
{
    quit();
    wait();
    // A thread that never ran leaves its worker behind.
    delete m_worker;
}

void NetworkManagerThread::run()
{
    exec();
    // Requests queued just before the loop ended are sent now, so that
    // destroying the worker fails them and releases their callers instead of
    // leaving them waiting for an answer that never comes.
    QCoreApplication::sendPostedEvents();
    delete m_worker;
    m_worker = nullptr;
    // Wrappers that delivered their result while the worker went away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace NetworkPrivate
