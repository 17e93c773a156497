#include "transfer/TornelWriterFromFile.h"

#include "core/Log.h"
#include "core/TextHelpers.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <exception>

namespace VT {

namespace {

qint64 lengthOf(QIODevice *device, qint64 startOffset, qint64 endOffset)
{
    // An unopened QFile already knows its size; other devices report theirs
    // once open, and the consistency check on the first write catches a
    // mismatch.
    const qint64 end = endOffset != 0 ? endOffset : (device ? device->size() : 0);
    return end - startOffset;
}

} // namespace

TornelWriterFromFile::TornelWriterFromFile(std::unique_ptr<QIODevice> device, qint64 startOffset, qint64 endOffset)
    : m_length(lengthOf(device.get(), startOffset, endOffset))
    , m_device(std::move(device))
    , m_startOffset(startOffset)
    , m_remaining(m_length)
{ }

TornelWriterFromFile::TornelWriterFromFile(const QString &path, qint64 startOffset, qint64 endOffset)
    : m_startOffset(startOffset)
{
    prepareFile(path);
    m_length = lengthOf(m_device.get(), startOffset, endOffset);
    m_remaining = m_length;
}

TornelWriterFromFile::~TornelWriterFromFile()
{
    if (m_completion) {
        try {
            m_completion();
        } catch (const std::exception &error) {
            VT_LOG(Log::Warn, QStringLiteral("Exception from completion callback: %1").arg(QString::fromUtf8(error.what())));
        }
    }
}

void TornelWriterFromFile::prepareFile(const QString &path)
{
    VT_LOG(Log::Debug,
           QStringLiteral("TornelWriterFromFile::prepareFile: path=%1 startOffset=%2").arg(path).arg(m_startOffset));
    m_device = std::make_unique<QFile>(path);
}

void TornelWriterFromFile::openAndCheck()
{
    if (m_consumed > 0 || m_device->isOpen())
        return;
    if (!m_device->open(QIODevice::ReadOnly))
        throwIoError("file open", *m_device);
    const qint64 size = m_device->size();
    if (size < m_startOffset || size - m_startOffset != m_length) {
        // Closed again, so that the next attempt checks once more instead of
        // streaming a file that does not match what was announced.
        m_device->close();
        throwIoError("file size consistency check", *m_device);
    }
    if (m_startOffset != 0 && !m_device->seek(m_startOffset)) {
        m_device->close();
        throwIoError("file seek", *m_device);
    }
}

void TornelWriterFromFile::fillBuffer()
{
    const qint64 wanted = std::min(m_remaining, kBlockSize);
    if (m_buffer.size() < wanted)
        m_buffer.resize(wanted);
    if (m_consumed < m_filled)
        return;
    const qint64 count = m_device->read(m_buffer.data(), std::min<qint64>(m_buffer.size(), m_remaining));
    // A file that shrank after the size check ends with a read error too:
    // the caller would otherwise wait for bytes that never come.
    if (count <= 0)
        throwIoError("file read", *m_device);
    m_filled = count;
    m_consumed = 0;
}

bool TornelWriterFromFile::writeTo(QIODevice *device, qint64 maxBytes, qint64 &written)
{
    written = 0;
    // A negative length (an end before the start) fails the size check.
    if (m_remaining != 0) {
        openAndCheck();
        fillBuffer();
        const qint64 count = std::min(maxBytes, m_filled - m_consumed);
        if (count > 0)
            written = writeOrThrow(device, m_buffer.constData() + m_consumed, count);
        m_consumed += written;
        m_remaining -= written;
        if (m_remaining > 0)
            return true;
    }
    notifyTornelWriterFinished(m_length);
    return false;
}

} // namespace VT
