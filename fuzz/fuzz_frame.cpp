// Binary protobuf frames: consecutive frames into messages with nesting,
// maps and required fields, with and without a length limit.
#include "core/ProtobufFraming.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/struct.pb.h>

#include <QBuffer>

#include <cstddef>
#include <cstdint>

namespace {
constexpr int kMaxFramesPerInput = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (quint32 limit : {0xFFFFFFFFu, 64u}) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        google::protobuf::Struct value;
        google::protobuf::FileDescriptorSet files; // required fields inside
        for (int i = 0; i < kMaxFramesPerInput; ++i) {
            const int status = (i % 2 == 0) ? VT::readLengthPrefixedMessage(&buffer, value, false, 0, limit)
                                            : VT::readLengthPrefixedMessage(&buffer, files, true, 0, limit);
            if (status == VT::FrameIncomplete)
                break;
        }
    }
    google::protobuf::FileDescriptorSet files;
    VT::parseMessageFromByteArray(files, bytes);
    return 0;
}
