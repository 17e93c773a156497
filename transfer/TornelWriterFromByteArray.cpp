#include "transfer/TornelWriterFromByteArray.h"

#include <algorithm>

namespace VT {

TornelWriterFromByteArray::TornelWriterFromByteArray(QByteArray &&bytes)
    : totalSize(bytes.size())
    , data(std::move(bytes))
{ }

bool TornelWriterFromByteArray::writeTo(QIODevice *device, qint64 maxBytes, qint64 &written)
{
    written = 0;
    if (pos < totalSize && maxBytes > 0)
        written = writeOrThrow(device, data.constData() + pos, std::min(maxBytes, totalSize - pos));
    pos += written;
    return pos < totalSize;
}

} // namespace VT
