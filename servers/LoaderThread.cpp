/*
 * Calls the loader functor at a fixed interval from its own thread's event loop, which the
 * destructor stops and waits for.
 */
#include "servers/LoaderThread.h"

#include "core/Log.h"

#include <QTimerEvent>

namespace VT {

SignalHandlerLoader::SignalHandlerLoader(LoaderThread &thread)
    : m_thread(thread)
{
    startTimer(LoaderThread::kTickMs);
}

void SignalHandlerLoader::timerEvent(QTimerEvent *)
{
    if (m_thread.functor())
        m_thread.functor()(1, nullptr, &m_thread);
}

LoaderThread::LoaderThread(LoaderFunctor functor, QObject *parent)
    : QThread(parent)
    , m_functor(std::move(functor))
{
    setObjectName(QStringLiteral("Loader"));
}

LoaderThread::~LoaderThread()
{
    quit();
    wait();
    VT_LOG(Log::Trace, QStringLiteral("~LoaderThread()"));
}

void LoaderThread::run()
{
    VT_LOG(Log::Trace, QStringLiteral("enter VT::LoaderThread::run()"));
    // Created here rather than in the constructor, so that its timer belongs to this thread and
    // fires in the loop below.
    SignalHandlerLoader handler(*this);
    exec();
}

} // namespace VT
