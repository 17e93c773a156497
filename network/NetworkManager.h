#pragma once

#include "network/NetworkReply.h"
#include "network/SharedHttpData.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkCookie>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <type_traits>

class QIODevice;

namespace NetworkPrivate {
class NetworkManagerThread;
class NetworkReplyWrapper;
} // namespace NetworkPrivate

// The signal below carries the wrapper across threads; only the meta-object
// code needs its definition.
Q_MOC_INCLUDE("network/NetworkReplyWrapper.h")

// The HTTP engine: every HTTP exchange of the daemon runs on its one network
// thread. Callers either block until the finished NetworkReply arrives
// (any thread but the network thread) or hand a receiver and a handler that
// gets the reply in the receiver's thread.
//
// Throughput: the toolkit's HTTP thread hands a TLS body to the network
// thread in events of 4 KiB. Run the process with QT_NO_GLIB (or at least
// QT_NO_THREADED_GLIB) set (vtcld's main does), or glib's event dispatcher
// costs each of those events a system call and a wake-up, and downloads run
// at a fraction of the speed.
//
// A blocking call never throws and never reads as a success when no final
// reply exists: after shutdown, when the daemon is terminating during the
// wait, or when the worker went away first, the reply carries the
// operation-cancelled error and an error text.
class NetworkManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultTransferTimeoutMs = 900000;

    explicit NetworkManager(QObject *parent = nullptr);
    ~NetworkManager() override;

    // The process-wide engine, living in the main thread.
    static NetworkManager *instance();
    // Makes instance() return `manager` (null restores the built-in one).
    static void setInstance(NetworkManager *manager);

    static NetworkReply blockingGet(const QNetworkRequest &request, std::shared_ptr<QIODevice> sink = {});
    static NetworkReply blockingPut(const QNetworkRequest &request, const QByteArray &body);
    static NetworkReply blockingPost(const QNetworkRequest &request, const QByteArray &body);
    static NetworkReply blockingDelete(const QNetworkRequest &request);
    static NetworkReply blockingPatch(const QNetworkRequest &request, const QByteArray &body);

    // Sends one exchange; `handler` (a member function of `receiver` or a
    // callable) gets the finished reply in the receiver's thread. Destroying
    // the receiver aborts the exchange. With `blocking` false this returns a
    // default NetworkReply at once.
    template<typename Receiver, typename Handler>
    static NetworkReply operate(const QNetworkRequest &request, const QByteArray &verb, Receiver *receiver,
                                Handler handler, const SharedHttpData &body = SharedHttpData(), bool blocking = false,
                                std::shared_ptr<QIODevice> sink = {})
    {
        Delivery deliver;
        if constexpr (std::is_member_function_pointer_v<Handler>)
            deliver = [receiver, handler](const NetworkReply &reply) { (receiver->*handler)(reply); };
        else
            deliver = [handler](const NetworkReply &reply) { handler(reply); };
        return operateFor(request, verb, receiver, std::move(deliver), body, blocking, std::move(sink));
    }

    virtual NetworkReply operateImpl(const QNetworkRequest &request, const QByteArray &verb,
                                     NetworkPrivate::NetworkReplyWrapper *wrapper, bool blocking);

    // Folder of the daemon's own trusted CAs: a TLS host-name mismatch is
    // tolerated only for a server whose chain leads to one of them. A null
    // folder (the default) follows VT::Paths::trustStoreFolder().
    void setTrustStoreFolder(const QString &folder);
    QString trustStoreFolder() const;

    // Asked once a second by every blocking wait; true ends the wait with a
    // failed reply so the daemon can shut down. VT::isTerminationRequested
    // unless set otherwise.
    void setTerminationCheck(std::function<bool()> check);

    // Identity sent as "VTAdminId" and "VTAdminName" on every request.
    void setAdministrator(const QString &id, const QString &name);
    // A stopped engine sends nothing and fails every call at once.
    void setStopped(bool stopped);

public slots:
    // Stops the network thread. Pending exchanges end with a failed result;
    // later calls fail at once without sending.
    void deleteWorkerThread();

signals:
    void sendCustomRequest(NetworkPrivate::NetworkReplyWrapper *wrapper, QNetworkRequest request, QByteArray verb);
    void signalUpdateCookies(QString oldHost, QString newHost);
    void signalSetCookies(QList<QNetworkCookie> cookies);

private:
    using Delivery = std::function<void(const NetworkReply &)>;
    // The asynchronous form behind `operate`: `deliver` runs in the receiver's thread.
    static NetworkReply operateFor(const QNetworkRequest &request, const QByteArray &verb, QObject *receiver,
                                   Delivery deliver, const SharedHttpData &body, bool blocking,
                                   std::shared_ptr<QIODevice> sink);
    static NetworkReply blockingCall(const QNetworkRequest &request, const QByteArray &verb, const SharedHttpData &body,
                                     std::shared_ptr<QIODevice> sink);
    QNetworkRequest prepareRequest(const QNetworkRequest &request) const;
    bool terminationRequested() const;

    NetworkPrivate::NetworkManagerThread *m_workerThread = nullptr;
    mutable QMutex m_lock;
    QString m_adminId;
    QString m_adminName;
    bool m_stopped = false;
    QString m_trustStoreFolder;
    std::function<bool()> m_terminationCheck;
};
