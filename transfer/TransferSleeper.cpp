#include "transfer/TransferSleeper.h"

#include <QThread>

namespace VT {

namespace {
class RealSleeper : public TransferSleeper
{
public:
    void sleepMs(qint64 ms) override
    {
        if (ms > 0)
            QThread::msleep(ulong(ms));
    }
};
} // namespace

TransferSleeper &TransferSleeper::real()
{
    static RealSleeper sleeper;
    return sleeper;
}

} // namespace VT
