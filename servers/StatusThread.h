#pragma once

#include <QObject>
#include <QThread>

#include <functional>

namespace VT {

// The timer object of the "Status" thread: calls the callback at every
// tick.
class StatusSignalHandler : public QObject
{
    Q_OBJECT
public:
    explicit StatusSignalHandler(std::function<void()> callback, int intervalMs);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    std::function<void()> m_callback;
};

// The thread ("Status") that saves the engine's statistics periodically.
class StatusThread : public QThread
{
    Q_OBJECT
public:
    StatusThread(std::function<void()> callback, int intervalMs);
    // Asks the thread to quit and waits for it.
    ~StatusThread() override;

protected:
    void run() override;

private:
    std::function<void()> m_callback;
    int m_intervalMs;
};

} // namespace VT
