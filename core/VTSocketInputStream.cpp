#include "core/VTSocketInputStream.h"

#include <QIODevice>

#include <algorithm>

namespace VT {

VTSocketInputStream::VTSocketInputStream(QIODevice *device, int limit)
    : m_device(device)
    // No larger than the payload: a small message costs a small buffer.
    , m_buffer(std::clamp(limit, 0, kBufferBytes), Qt::Uninitialized)
    , m_limit(std::max(limit, 0))
{ }

VTSocketInputStream::~VTSocketInputStream() = default;

bool VTSocketInputStream::refill()
{
    if (m_pulled >= m_limit || !m_device)
        return false;
    const qint64 wanted = std::min<qint64>(m_limit - m_pulled, kBufferBytes);
    const qint64 count = m_device->read(m_buffer.data(), wanted);
    // A device with nothing buffered ends the stream instead of handing out
    // empty chunks, which the parser would ask for again without end.
    if (count <= 0)
        return false;
    m_filled = int(count);
    m_position = 0;
    m_pulled += int(count);
    return true;
}

bool VTSocketInputStream::Next(const void **data, int *size)
{
    if (m_position == m_filled && !refill())
        return false;
    *data = m_buffer.constData() + m_position;
    *size = m_filled - m_position;
    m_total += *size;
    m_position = m_filled;
    return true;
}

void VTSocketInputStream::BackUp(int count)
{
    count = std::clamp(count, 0, m_position);
    m_position -= count;
    m_total -= count;
}

bool VTSocketInputStream::Skip(int count)
{
    if (count < 0)
        return false;
    while (count > 0) {
        if (m_position == m_filled && !refill())
            return false;
        const int step = std::min(count, m_filled - m_position);
        m_position += step;
        m_total += step;
        count -= step;
    }
    return true;
}

int64_t VTSocketInputStream::ByteCount() const
{
    return m_total;
}

} // namespace VT
