#include "transfer/TornelWriter.h"

#include <QIODevice>

#include <stdexcept>

namespace VT {

qint64 writeOrThrow(QIODevice *device, const char *data, qint64 size)
{
    const qint64 written = device->write(data, size);
    if (written == -1)
        throw std::runtime_error(
            QStringLiteral("I/O error during write step: reason=%1").arg(device->errorString()).toStdString());
    return written;
}

} // namespace VT
