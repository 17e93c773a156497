#pragma once

#include "servers/ServerWorkItem.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace VT {

class WorkerThread;

// The per-thread object of a worker: runs the worker's item.
class SignalHandler : public QObject
{
    Q_OBJECT
public:
    explicit SignalHandler(WorkerThread &thread);
    void processWorkItem();

private:
    WorkerThread &m_thread;
};

// One worker of the pool ("Worker[%1]", counted from 0): each start answers
// one work item on the item's socket, then closes and deletes the socket.
class WorkerThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkerThread(int index, QObject *parent = nullptr);
    ~WorkerThread() override;

    int index() const { return m_index; }
    // Only while the thread is not running.
    void setWorkItem(const ServerWorkItem &item) { m_item = item; }
    ServerWorkItem &workItem() { return m_item; }

signals:
    void startWorkItem();

protected:
    void run() override;

private:
    ServerWorkItem m_item;
    std::unique_ptr<SignalHandler> m_handler;
    int m_index;
};

} // namespace VT
