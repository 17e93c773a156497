/*
 * Holds the process-wide finished hook and the checked device write that payload writers share.
 */
#include "transfer/TornelWriter.h"

#include "core/TextHelpers.h"

#include <QIODevice>

#include <utility>

namespace VT {

namespace {

TornelWriterFinishedHook &finishedHook()
{
    // Created on first use, so it does not depend on static initialisation order.
    static TornelWriterFinishedHook hook;
    return hook;
}

} // namespace

void setTornelWriterFinishedHook(TornelWriterFinishedHook hook)
{
    finishedHook() = std::move(hook);
}

void notifyTornelWriterFinished(qint64 length)
{
    if (const TornelWriterFinishedHook &hook = finishedHook())
        hook(length);
}

qint64 writeOrThrow(QIODevice *device, const char *data, qint64 size)
{
    // A short write is not an error; callers advance by the returned count.
    const qint64 written = device->write(data, size);
    if (written == -1)
        throwIoError("write", *device);
    return written;
}

} // namespace VT
