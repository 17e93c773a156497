#pragma once

#include <QThread>

class NetworkManager;

namespace NetworkPrivate {

class NetworkManagerWorker;

// The network thread. It hosts the worker, which it creates and connects to
// the manager's signals; deleting the thread stops its event loop, waits for
// it and destroys the worker with its access managers and their replies, so
// that every pending exchange delivers a failed result.
class NetworkManagerThread : public QThread
{
public:
    explicit NetworkManagerThread(NetworkManager *manager);
    ~NetworkManagerThread() override;

protected:
    void run() override;

private:
    NetworkManagerWorker *m_worker = nullptr;
};

} // namespace NetworkPrivate
