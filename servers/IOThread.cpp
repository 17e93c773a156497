/*
 * Names the thread and moves its creator into it; the creator has no parent because moveToThread
 * refuses an object with one.
 */
#include "servers/IOThread.h"

#include "servers/SocketCreator.h"

namespace VT {

IOThread::IOThread(int number, QObject *parent)
    : QThread(parent)
    , m_creator(new SocketCreator)
{
    setObjectName(QStringLiteral("IOThread_%1").arg(number));
    m_creator->moveToThread(this);
    connect(this, &QThread::finished, m_creator, &QObject::deleteLater);
}

IOThread::~IOThread() = default;

} // namespace VT
