/*
 * Carries a request from the caller's thread to the network thread and brings its result back. The
 * static helpers put body and sink into a NetworkReplyWrapper, operateImpl adds the common headers
 * and passes the wrapper on through sendCustomRequest, and the wrapper's finished signal ends a
 * blocking wait or runs the receiver's handler. operateImpl takes charge of the wrapper: it goes
 * to the network thread or is scheduled for deletion. m_lock guards the worker pointer, the stop
 * flag, the administrator identity and the settings, which callers on different threads share.
 */
#include "network/NetworkManager.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/Singleton.h"
#include "core/Termination.h"
#include "network/NetworkManagerThread_p.h"
#include "network/NetworkReplyWrapper.h"
#include "network/WaitForResult.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QOperatingSystemVersion>
#include <QSysInfo>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// Atomic because instance() reads them from whichever thread makes a request, without taking a
// lock. An injected manager takes precedence over the built-in one.
std::atomic<NetworkManager *> injectedInstance{nullptr};
std::atomic<NetworkManager *> builtInInstance{nullptr};

// Stops the network thread when the application object goes away without
// having emitted aboutToQuit.
void stopNetworkThreadAtExit()
{
    // Reads the two pointers directly, because instance() could construct the built-in manager,
    // and start its thread, during exit.
    NetworkManager *manager = injectedInstance.load();
    if (!manager)
        manager = builtInInstance.load();
    if (manager)
        manager->deleteWorkerThread();
}

const QString &shutDownText()
{
    static const QString text = QStringLiteral("The HTTP engine has shut down; the request was not sent");
    return text;
}

// A result that can never be mistaken for a success.
NetworkReply failedReply(const QNetworkRequest &request, const QString &errorText)
{
    NetworkReply reply;
    reply.networkError = QNetworkReply::OperationCanceledError;
    // The negated error code cannot collide with an HTTP status: OperationCanceledError is 5, so
    // the status becomes -5.
    reply.statusCode = -reply.networkError;
    reply.errorString = errorText;
    reply.request = request;
    return reply;
}

} // namespace

NetworkManager::NetworkManager(QObject *parent)
    : QObject(parent)
    , m_terminationCheck(&VT::isTerminationRequested)
{
    qRegisterMetaType<NetworkReply>("NetworkReply");
    m_workerThread = new NetworkPrivate::NetworkManagerThread(this);
    // Qt refuses to move an object that has a parent, hence the !parent test. The thread object is
    // a child of this manager and moves along with it.
    if (QCoreApplication *app = QCoreApplication::instance(); app && !parent && thread() != app->thread())
        moveToThread(app->thread());
    m_workerThread->start();
    // Runs once this object's thread processes events, so the exit hook is not registered before
    // an event loop is running. If the manager is destroyed first, the timer never fires.
    QTimer::singleShot(0, this, [] { qAddPostRoutine(stopNetworkThreadAtExit); });
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &NetworkManager::deleteWorkerThread);
}

NetworkManager::~NetworkManager()
{
    deleteWorkerThread();
    // Each slot is cleared only if it still points to this object, so another manager set in the
    // meantime stays. A failed exchange overwrites self with the slot's value, which is why self
    // is set again before the second one.
    NetworkManager *self = this;
    injectedInstance.compare_exchange_strong(self, nullptr);
    self = this;
    builtInInstance.compare_exchange_strong(self, nullptr);
}

NetworkManager *NetworkManager::instance()
{
    // Returning here keeps the static below from being constructed, and so a second network thread
    // from starting.
    if (NetworkManager *injected = injectedInstance.load())
        return injected;
    static NetworkManager manager;
    builtInInstance = &manager;
    moveSingletonToMainThread(&manager);
    return &manager;
}

void NetworkManager::setInstance(NetworkManager *manager)
{
    injectedInstance = manager;
}

void NetworkManager::setTrustStoreFolder(const QString &folder)
{
    QMutexLocker lock(&m_lock);
    m_trustStoreFolder = folder;
}

QString NetworkManager::trustStoreFolder() const
{
    {
        QMutexLocker lock(&m_lock);
        // Tests for null, not for empty: an empty but non-null folder counts as set and is
        // returned as it is.
        if (!m_trustStoreFolder.isNull())
            return m_trustStoreFolder;
    }
    return VT::Paths::trustStoreFolder();
}

void NetworkManager::setTerminationCheck(std::function<bool()> check)
{
    QMutexLocker lock(&m_lock);
    m_terminationCheck = std::move(check);
}

bool NetworkManager::terminationRequested() const
{
    // The function is copied under the lock and called after its release. m_lock is not recursive,
    // so a check that called back into this manager would otherwise deadlock. An empty function
    // counts as no termination.
    std::function<bool()> check;
    {
        QMutexLocker lock(&m_lock);
        check = m_terminationCheck;
    }
    return check && check();
}

void NetworkManager::setAdministrator(const QString &id, const QString &name)
{
    QMutexLocker lock(&m_lock);
    m_adminId = id;
    m_adminName = name;
}

void NetworkManager::setStopped(bool stopped)
{
    QMutexLocker lock(&m_lock);
    m_stopped = stopped;
}

void NetworkManager::deleteWorkerThread()
{
    NetworkPrivate::NetworkManagerThread *thread = nullptr;
    {
        // Taking and clearing the pointer in one locked step lets shutdown be requested
        // repeatedly, by aboutToQuit, the exit hook and the destructor: later calls delete null,
        // which does nothing.
        QMutexLocker lock(&m_lock);
        thread = m_workerThread;
        m_workerThread = nullptr;
    }
    // Deleted outside the lock: while the thread winds down, wrappers deliver
    // their results to blocked callers, which may be about to take the lock.
    delete thread;
}

QNetworkRequest NetworkManager::prepareRequest(const QNetworkRequest &request) const
{
    QNetworkRequest copy(request);
    {
        QMutexLocker lock(&m_lock);
        // The id decides for both headers; a name without an id is not sent.
        if (!m_adminId.isEmpty()) {
            copy.setRawHeader(QByteArrayLiteral("VTAdminId"), m_adminId.toUtf8());
            copy.setRawHeader(QByteArrayLiteral("VTAdminName"), m_adminName.toUtf8());
        }
    }
    // setRawHeader replaces an existing value, so these override headers of the same name set by
    // the caller. The referer is the request's own URL.
    copy.setRawHeader(QByteArrayLiteral("accept-language"), QByteArrayLiteral("en,*"));
    copy.setRawHeader(QByteArrayLiteral("Vantrell-UI"), QByteArrayLiteral("Quenmar"));
    copy.setRawHeader(QByteArrayLiteral("referer"), request.url().toString().toUtf8());
    copy.setRawHeader(QByteArrayLiteral("Os-Type"), QOperatingSystemVersion::current().name().toUtf8());
    copy.setRawHeader(QByteArrayLiteral("Platform"), QSysInfo::currentCpuArchitecture().toUtf8());
    // Qt reads 0 as no timeout, so a request cannot ask for an unlimited transfer; it gets 900000
    // ms, or 15 minutes. Other values are kept.
    if (copy.transferTimeout() == 0)
        copy.setTransferTimeout(kDefaultTransferTimeoutMs);
    // Redirects are judged by the wrapper alone (limit, scheme, credentials).
    copy.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return copy;
}

NetworkReply NetworkManager::operateImpl(const QNetworkRequest &request, const QByteArray &verb,
                                         NetworkPrivate::NetworkReplyWrapper *wrapper, bool blocking)
{
    bool stopped = false;
    {
        QMutexLocker lock(&m_lock);
        stopped = m_stopped;
    }
    if (stopped) {
        // The wrapper does not emit finished on this path, so the failure is reported through the
        // return value alone.
        wrapper->deleteLater();
        return failedReply(request, QStringLiteral("The HTTP engine is stopped; the request was not sent"));
    }

    const QNetworkRequest prepared = prepareRequest(request);
    wrapper->setTrustStoreFolder(trustStoreFolder());

    // Hands the wrapper over under the lock, so a concurrent shutdown either
    // finds the request queued (and fails it while stopping) or has already
    // gone, in which case the wrapper never leaves this thread.
    const auto trigger = [this, wrapper, &prepared, &verb, blocking] {
        QMutexLocker lock(&m_lock);
        if (m_workerThread) {
            // The move has to come before the signal, so that the wrapper already belongs to the
            // network thread when the worker attaches a reply to it. Qt requires the move to be
            // made from the object's current thread, which is this one because the wrapper was
            // created here.
            wrapper->moveToThread(m_workerThread);
            emit sendCustomRequest(wrapper, prepared, verb);
            return;
        }
        // Released before calling into the wrapper, whose connected code could need m_lock again.
        lock.unlock();
        if (blocking)
            wrapper->finishUnsent(prepared, shutDownText());
        wrapper->deleteLater();
    };

    if (!blocking) {
        trigger();
        return NetworkReply();
    }

    bool onNetworkThread = false;
    {
        QMutexLocker lock(&m_lock);
        onNetworkThread = m_workerThread && QThread::currentThread() == m_workerThread;
    }
    if (onNetworkThread) {
        // The wait would hold the very thread that has to finish the exchange.
        const QString text = QStringLiteral("A blocking HTTP call cannot be made on the network thread");
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to wait for result on URL %1: %2").arg(request.url().toString(), text));
        wrapper->deleteLater();
        return failedReply(prepared, text);
    }

    // The trigger is handed over instead of being run beforehand, since a quick reply could
    // otherwise arrive before anything waits for finished. A std::runtime_error from the wait is
    // turned into a failed reply.
    try {
        return std::get<0>(waitForResult(wrapper, trigger, &NetworkPrivate::NetworkReplyWrapper::finished, std::nullopt,
                                         [this] { return terminationRequested(); }));
    } catch (const std::runtime_error &error) {
        const QString text = QString::fromUtf8(error.what());
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Failed to wait for result on URL %1: %2").arg(request.url().toString(), text));
        return failedReply(prepared, text);
    }
}

NetworkReply NetworkManager::operateFor(const QNetworkRequest &request, const QByteArray &verb, QObject *receiver,
                                        Delivery deliver, const SharedHttpData &body, bool blocking,
                                        std::shared_ptr<QIODevice> sink)
{
    auto *wrapper = new NetworkPrivate::NetworkReplyWrapper(body, std::move(sink));
    // Naming the receiver as context makes Qt run the handler in its thread and drop the
    // connection when it is destroyed. Both connections must exist before operateImpl gives the
    // wrapper away.
    QObject::connect(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, receiver,
                     [deliver = std::move(deliver)](const NetworkReply &reply) { deliver(reply); });
    // Once the wrapper lives on the network thread, this call is queued there instead of running
    // in the thread that destroys the receiver.
    QObject::connect(receiver, &QObject::destroyed, wrapper, &NetworkPrivate::NetworkReplyWrapper::cancel);
    return instance()->operateImpl(request, verb, wrapper, blocking);
}

NetworkReply NetworkManager::blockingCall(const QNetworkRequest &request, const QByteArray &verb,
                                          const SharedHttpData &body, std::shared_ptr<QIODevice> sink)
{
    auto *wrapper = new NetworkPrivate::NetworkReplyWrapper(body, std::move(sink));
    return instance()->operateImpl(request, verb, wrapper, true);
}

// Of these shorthands only GET accepts a sink; the others pass an empty pointer.
NetworkReply NetworkManager::blockingGet(const QNetworkRequest &request, std::shared_ptr<QIODevice> sink)
{
    return blockingCall(request, QByteArrayLiteral("GET"), SharedHttpData(), std::move(sink));
}

NetworkReply NetworkManager::blockingPut(const QNetworkRequest &request, const QByteArray &body)
{
    return blockingCall(request, QByteArrayLiteral("PUT"), SharedHttpData(body, QByteArray()), {});
}

NetworkReply NetworkManager::blockingPost(const QNetworkRequest &request, const QByteArray &body)
{
    return blockingCall(request, QByteArrayLiteral("POST"), SharedHttpData(body, QByteArray()), {});
}

NetworkReply NetworkManager::blockingDelete(const QNetworkRequest &request)
{
    return blockingCall(request, QByteArrayLiteral("DELETE"), SharedHttpData(), {});
}

NetworkReply NetworkManager::blockingPatch(const QNetworkRequest &request, const QByteArray &body)
{
    return blockingCall(request, QByteArrayLiteral("PATCH"), SharedHttpData(body, QByteArray()), {});
}
