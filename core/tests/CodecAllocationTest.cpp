// What the readers of outside input allocate: a small input that announces
// a huge frame, field or object count is refused having allocated about its
// own size, and a small frame costs a small buffer. Its own program, since
// the allocation counter covers the whole process.
#include "core/PropertyList.h"
#include "core/ProtobufFraming.h"
#include "testing/AllocationCounter.h"

#include <google/protobuf/wrappers.pb.h>

#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

namespace {

// What any read costs whatever its input: the device's own read buffer and
// the reader's bookkeeping. A reader that took room for what the input
// announces, or a fixed large buffer, exceeds it many times over.
constexpr qint64 kFixedOverheadBytes = 64 * 1024;
constexpr qint64 kBytesPerInputByte = 16;

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian64(quint64 value)
{
    QByteArray bytes(8, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray frame(const QByteArray &payload)
{
    return bigEndian32(quint32(payload.size())) + payload;
}

// A binary property list: the objects, then an offset table of 1-byte
// entries, then the trailer with the given object count.
QByteArray binaryPlist(const QByteArray &objects, const QByteArray &offsets, quint64 objectCount)
{
    const QByteArray head = QByteArrayLiteral("bplist00") + objects;
    QByteArray trailer(6, '\0');
    trailer += char(1); // offset-entry size
    trailer += char(1); // object-reference size
    trailer += bigEndian64(objectCount) + bigEndian64(0) + bigEndian64(quint64(head.size()));
    return head + offsets + trailer;
}

int readBinaryFrame(const QByteArray &input, quint32 limit)
{
    QByteArray data = input;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    google::protobuf::StringValue message;
    return VT::readLengthPrefixedMessage(&buffer, message, false, 0, limit);
}

int readJsonFrame(const QByteArray &input)
{
    QByteArray data = input;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    google::protobuf::StringValue message;
    return VT::readLengthPrefixedJsonMessage(&buffer, message, false, 0, VT::kMaxFramePayloadBytes);
}

struct Case
{
    const char *name;
    QByteArray input;
    std::function<bool(const QByteArray &)> readAndCheck; // true: the expected outcome
};

TEST(CodecAllocation, SmallInputsCostAboutTheirSize)
{
    // Field 1 of the message, a string announcing 40 000 000 bytes.
    const QByteArray hugeString = QByteArrayLiteral("\x0a\x80\xda\xc4\x13") + "abc";
    const Case cases[] = {
        {"frame announcing 1 GiB", bigEndian32(1u << 30) + "abc",
         [](const QByteArray &in) { return readBinaryFrame(in, VT::kMaxFramePayloadBytes) == VT::FrameIncomplete; }},
        {"frame announcing 4 GiB over the limit", bigEndian32(0xFFFFFFFFu) + "abc",
         [](const QByteArray &in) {
             return readBinaryFrame(in, VT::kServerResponseMaxFrameBytes) == VT::FrameRejected;
         }},
        {"frame whose field announces 40 MB", frame(hugeString),
         [](const QByteArray &in) { return readBinaryFrame(in, VT::kMaxFramePayloadBytes) == VT::FrameRejected; }},
        {"small valid frame", frame(QByteArrayLiteral("\x0a\x05hello")),
         [](const QByteArray &in) { return readBinaryFrame(in, VT::kMaxFramePayloadBytes) == VT::FrameRead; }},
        {"JSON frame announcing 1 GiB", bigEndian32(1u << 30) + "\"abc\"",
         [](const QByteArray &in) { return readJsonFrame(in) == VT::FrameIncomplete; }},
        {"binary plist announcing 2^32-1 objects",
         binaryPlist(QByteArrayLiteral("\xd0"), QByteArrayLiteral("\x08"), 0xFFFFFFFFu),
         [](const QByteArray &in) { return VT::parsePlist(in).values.isEmpty(); }},
        {"binary plist announcing 2^63 objects",
         binaryPlist(QByteArrayLiteral("\xd0"), QByteArrayLiteral("\x08"), 1ull << 63),
         [](const QByteArray &in) { return VT::parsePlist(in).values.isEmpty(); }},
        // An array whose count (an 8-byte integer object) says 2^40 elements.
        {"binary plist array announcing 2^40 elements",
         binaryPlist(QByteArrayLiteral("\xaf\x13") + bigEndian64(1ull << 40), QByteArrayLiteral("\x08"), 1),
         [](const QByteArray &in) { return VT::parsePlist(in).values.isEmpty(); }},
        // A string of 2^31 characters in a dictionary.
        {"binary plist string announcing 2^31 characters",
         binaryPlist(QByteArrayLiteral("\xd1\x01\x02\x51k\x5f\x12") + bigEndian32(1u << 31),
                     QByteArrayLiteral("\x08\x0b\x0d"), 3),
         [](const QByteArray &in) { return VT::parsePlist(in).values.isEmpty(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vttest::resetPeakBytes();
        const qint64 before = vttest::bytesInUse();
        EXPECT_TRUE(c.readAndCheck(c.input));
        const qint64 cost = vttest::peakBytes() - before;
        EXPECT_LE(cost, kFixedOverheadBytes + kBytesPerInputByte * c.input.size()) << "bytes allocated: " << cost;
    }
}

} // namespace
