#pragma once

#include <QtGlobal>

#include <functional>

class QIODevice;

namespace VT {

// Pushes one payload part of an outgoing message into a device, piece by
// piece. A writer is used by one thread at a time.
class TornelWriter
{
public:
    virtual ~TornelWriter() = default;

    // Number of payload bytes of the writer.
    virtual qint64 length() const = 0;
    // Writes at most maxBytes of the next bytes into the device, stores in
    // written how many were written and returns whether bytes remain. Throws
    // std::runtime_error when the device fails; the writer then keeps the
    // counters it had before the failing step.
    virtual bool writeTo(QIODevice *device, qint64 maxBytes, qint64 &written) = 0;
};

// Called with a file writer's length when it has written its last byte.
using TornelWriterFinishedHook = std::function<void(qint64)>;

// Sets the process-wide finished hook (an empty one clears it). Set it
// before writers run: it is read without a lock.
void setTornelWriterFinishedHook(TornelWriterFinishedHook hook);
// Calls the finished hook when one is set.
void notifyTornelWriterFinished(qint64 length);

// QIODevice::write, throwing std::runtime_error
// "I/O error during write step: reason=<device error>" on failure.
qint64 writeOrThrow(QIODevice *device, const char *data, qint64 size);

} // namespace VT
