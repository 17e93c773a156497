/*
 * Feeds an in-memory payload to a device in pieces.
 */
#include "transfer/TornelWriterFromByteArray.h"

#include <algorithm>

namespace VT {

TornelWriterFromByteArray::TornelWriterFromByteArray(QByteArray &&bytes)
    : m_totalSize(bytes.size())
    , m_data(std::move(bytes))
{ }

bool TornelWriterFromByteArray::writeTo(QIODevice *device, qint64 maxBytes, qint64 &written)
{
    written = 0;
    if (m_pos < m_totalSize && maxBytes > 0)
        written = writeOrThrow(device, m_data.constData() + m_pos, std::min(maxBytes, m_totalSize - m_pos));
    // Not reached when the write throws, so the position stays.
    m_pos += written;
    return m_pos < m_totalSize;
}

} // namespace VT
