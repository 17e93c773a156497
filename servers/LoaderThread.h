#pragma once

#include "servers/ServerWorkItem.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

namespace VT {

class LoaderThread;

// What the loader does: kind 1 from the loader's timer (no item), kind 0
// with an item handed over by a dispatch. Its result is the dispatch's.
using LoaderFunctor = std::function<int(int kind, ServerWorkItem *item, LoaderThread *thread)>;

// The loader thread's timer object.
class SignalHandlerLoader : public QObject
{
    Q_OBJECT
public:
    explicit SignalHandlerLoader(LoaderThread &thread);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    LoaderThread &m_thread;
};

// The loader ("Loader"): an event loop that calls the loader functor every
// 2,000 ms.
class LoaderThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 2000;

    explicit LoaderThread(LoaderFunctor functor, QObject *parent = nullptr);
    // Asks the loop to quit and waits for it.
    ~LoaderThread() override;

    const LoaderFunctor &functor() const { return m_functor; }

protected:
    void run() override;

private:
    LoaderFunctor m_functor;
};

} // namespace VT
