#pragma once

#include <QtGlobal>

class QIODevice;

namespace VT {

// Pushes one payload part of an outgoing message into a device, piece by
// piece.
class TornelWriter
{
public:
    virtual ~TornelWriter() = default;

    // Number of payload bytes of the writer.
    virtual qint64 length() const = 0;
    // Writes at most maxBytes of the next bytes into the device, stores in
    // written how many were written and returns whether bytes remain. Throws
    // std::runtime_error when the device fails; the writer then keeps its
    // position.
    virtual bool writeTo(QIODevice *device, qint64 maxBytes, qint64 &written) = 0;
};

// QIODevice::write, throwing std::runtime_error
// "I/O error during write step: reason=<device error>" on failure.
qint64 writeOrThrow(QIODevice *device, const char *data, qint64 size);

} // namespace VT
