// JSON protobuf frames as the kiosk socket carries them.
#include "core/ProtobufFraming.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/struct.pb.h>

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {
// Bounds the passes for one input, 32 for each of the two message types, because only an
// incomplete frame ends the loop earlier.
constexpr int kMaxFramesPerInput = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (int i = 0; i < kMaxFramesPerInput; ++i) {
        // Fresh messages on each pass, so that no fields from an earlier frame remain.
        google::protobuf::Struct value;
        google::protobuf::FileDescriptorProto file;
        const int status =
            (i % 2 == 0) ? VT::readLengthPrefixedJsonMessage(&buffer, value, false, 0, VT::kKioskRequestMaxFrameBytes)
                         : VT::readLengthPrefixedJsonMessage(&buffer, file, false, 0, VT::kKioskRequestMaxFrameBytes);
        // Other failures go on to the next pass, which reads from wherever the buffer then stands.
        if (status == VT::FrameIncomplete)
            break;
        if (status == VT::FrameRead) {
            QByteArray out;
            QBuffer sink(&out);
            sink.open(QIODevice::WriteOnly);
            VT::writeJsonMessageNoWait(value, &sink);
        }
    }
    return 0;
}
