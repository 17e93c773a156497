/*
 * Each start of a worker thread serves the one item stored in it and then ends. run() calls the
 * handler, which answers the request and begins the disconnect; run() then disposes of the socket.
 * The pool sets the item and moves the socket into this thread before it calls start(), so nothing
 * here needs a lock.
 */
#include "servers/WorkerThread.h"

#include "core/Log.h"
#include "servers/WorkerRequests.h"
#include "transfer/SslSocket.h"

#include <exception>

namespace VT {

SignalHandler::SignalHandler(WorkerThread &thread)
    : m_thread(thread)
{ }

void SignalHandler::processWorkItem()
{
    VT_LOG(Log::Trace, QStringLiteral("VT::SignalHandler::processWorkItem(). enter. Thread:%1").arg(m_thread.index()));
    ServerWorkItem &item = m_thread.workItem();
    workerThreadProcessRequest(item);
    if (item.socket)
        item.socket->disconnectFromHost();
    VT_LOG(Log::Trace, QStringLiteral("VT::SignalHandler::processWorkItem(). exit. Thread:%1").arg(m_thread.index()));
}

WorkerThread::WorkerThread(int index, QObject *parent)
    : QThread(parent)
    , m_index(index)
{
    setObjectName(QStringLiteral("Worker[%1]").arg(index));
    VT_LOG(Log::Trace, QStringLiteral("ctor WorkerThread()"));
}

WorkerThread::~WorkerThread()
{
    VT_LOG(Log::Trace, QStringLiteral("~WorkerThread()"));
}

void WorkerThread::run()
{
    VT_LOG(Log::Trace, QStringLiteral("enter VT::WorkerThread::run()"));
    // An exception that left run() would end the process. Both kinds stop here, and control still
    // reaches the socket's disposal below.
    try {
        if (!m_handler)
            m_handler = std::make_unique<SignalHandler>(*this);
        m_handler->processWorkItem();
    } catch (const std::exception &error) {
        VT_LOG(Log::Fatal, QStringLiteral("WorkerThread caught an exception: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        VT_LOG(Log::Fatal, QStringLiteral("WorkerThread caught an unknown exception"));
    }
    SslSocket::closeAndDeleteSocket(m_item.socket);
    VT_LOG(Log::Trace, QStringLiteral("exit VT::WorkerThread::run()"));
}

} // namespace VT
