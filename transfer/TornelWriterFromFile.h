#pragma once

#include "transfer/TornelWriter.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace VT {

// A payload part streamed from a stretch of a file: at most one block is in
// memory, and the next block is read only once the previous one is written
// out. The device is opened on the first write.
class TornelWriterFromFile : public TornelWriter
{
public:
    static constexpr qint64 kBlockSize = 65536; // bytes

    // Takes the device over. An end offset of 0 means the device's size.
    TornelWriterFromFile(std::unique_ptr<QIODevice> device, qint64 startOffset, qint64 endOffset);
    // Streams from the file at path (an end offset of 0: its size).
    TornelWriterFromFile(const QString &path, qint64 startOffset, qint64 endOffset);
    // Calls the completion callback (an exception from it is logged, never
    // thrown), then releases the buffer and the device.
    ~TornelWriterFromFile() override;

    TornelWriterFromFile(const TornelWriterFromFile &) = delete;
    TornelWriterFromFile &operator=(const TornelWriterFromFile &) = delete;

    qint64 length() const override { return m_length; }
    bool writeTo(QIODevice *device, qint64 maxBytes, qint64 &written) override;

    void setCompletionCallback(std::function<void()> callback) { m_completion = std::move(callback); }

    qint64 remaining() const { return m_remaining; }
    qint64 bufferedForTest() const { return m_filled; }
    qint64 consumedForTest() const { return m_consumed; }

private:
    void prepareFile(const QString &path);
    void openAndCheck();
    void fillBuffer();

    qint64 m_length = 0;
    std::unique_ptr<QIODevice> m_device;
    qint64 m_startOffset = 0;
    qint64 m_remaining = 0;
    QByteArray m_buffer;
    qint64 m_filled = 0;
    qint64 m_consumed = 0;
    std::function<void()> m_completion;
};

} // namespace VT
