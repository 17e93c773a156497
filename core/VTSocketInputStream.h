#pragma once

#include <google/protobuf/io/zero_copy_stream.h>

#include <QByteArray>

class QIODevice;

namespace VT {

// Feeds the protobuf parser straight from a device, at most limit bytes in
// all, through one reusable buffer of at most 512 KiB (no larger than limit). Made on the stack for one parse;
// the device is not owned and must outlive the stream. Reads never wait:
// when the device has nothing more, the stream ends (the frame reader only
// parses once the whole payload is buffered).
class VTSocketInputStream : public google::protobuf::io::ZeroCopyInputStream
{
public:
    static constexpr int kBufferBytes = 524288; // 512 KiB

    VTSocketInputStream(QIODevice *device, int limit);
    ~VTSocketInputStream() override;

    bool Next(const void **data, int *size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override;

private:
    bool refill();

    QIODevice *m_device;
    QByteArray m_buffer;
    int m_filled = 0;
    int m_position = 0;
    int m_limit;
    int m_total = 0;
    // Bytes taken from the device so far.
    int m_pulled = 0;
};

} // namespace VT
