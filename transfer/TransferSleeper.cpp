/*
 * Provides the real sleeper, which blocks the calling thread, and the default event-processing
 * wait.
 */
#include "transfer/TransferSleeper.h"

#include <QCoreApplication>
#include <QThread>

namespace VT {

namespace {
class RealSleeper : public TransferSleeper
{
public:
    void sleepMs(qint64 ms) override
    {
        // A negative value cast to ulong would become a huge sleep.
        if (ms > 0)
            QThread::msleep(ulong(ms));
    }
};
} // namespace

void TransferSleeper::processEventsFor(int ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, ms);
}

TransferSleeper &TransferSleeper::real()
{
    static RealSleeper sleeper;
    return sleeper;
}

} // namespace VT
