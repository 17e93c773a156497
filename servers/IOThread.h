#pragma once

#include <QThread>

namespace VT {

class SocketCreator;

// One I/O thread of the engine ("IOThread_%1", counted from 1): it runs an
// event loop for the sockets its creator makes. The creator lives in the
// thread and is deleted when the thread finishes. The busy flag is read and
// written under the manager's mutex.
class IOThread : public QThread
{
    Q_OBJECT
public:
    explicit IOThread(int number, QObject *parent = nullptr);
    ~IOThread() override;

    SocketCreator *creator() const { return m_creator; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

private:
    SocketCreator *m_creator;
    bool m_busy = false;
};

} // namespace VT
