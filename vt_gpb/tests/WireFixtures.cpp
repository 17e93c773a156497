/*
 * Looks up messages by their full schema name in the descriptor pool of the linked generated code,
 * and breaks encoded bytes down into field numbers and wire types. A test gets its bytes from
 * encodeText, parses them into an object from newMessage, and checks the layout of what it
 * serializes with wireEntries or fieldNumbersOnWire. No state is kept between calls. Bad input is
 * reported as a non-fatal test failure, so the calling test runs on with an empty or shortened
 * result.
 */
#include "vt_gpb/tests/WireFixtures.h"

#include "vt_gpb/tests/ProtocFixture.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace vttest::wire {

std::string encodeText(const std::string &typeName, const std::string &text)
{
    // The generated pool finds a type only if its generated code is linked into the test program.
    const google::protobuf::Descriptor *descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(typeName);
    if (descriptor == nullptr) {
        ADD_FAILURE() << "no message type " << typeName;
        return {};
    }
    // "vantrell/vt_gpb/VTServerMessages.proto" -> "VTServerMessages.proto"
    const QString schemaFile = QString::fromStdString(descriptor->file()->name()).section(QLatin1Char('/'), -1);
    return vttest::protocEncode(schemaFile, QString::fromStdString(typeName), QByteArray::fromStdString(text))
        .toStdString();
}

std::unique_ptr<google::protobuf::Message> newMessage(const std::string &fullName)
{
    const google::protobuf::Descriptor *descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    if (descriptor == nullptr)
        return nullptr;
    // The factory keeps the prototype; New() makes a separate object that the caller owns.
    const google::protobuf::Message *prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

std::vector<WireEntry> wireEntries(const std::string &bytes)
{
    using google::protobuf::internal::WireFormatLite;
    std::vector<WireEntry> entries;
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
    // ReadTag returns 0 at the end of the input, which ends the loop.
    while (const uint32_t tag = in.ReadTag()) {
        const int number = int(WireFormatLite::GetTagFieldNumber(tag));
        const int wireType = int(WireFormatLite::GetTagWireType(tag));
        entries.push_back({number, wireType});
        // Skipping the payload puts the stream on the next tag. A nested message is skipped whole,
        // so its inner fields are not listed.
        if (!WireFormatLite::SkipField(&in, tag)) {
            ADD_FAILURE() << "malformed field " << number;
            break;
        }
    }
    return entries;
}

std::vector<int> fieldNumbersOnWire(const std::string &bytes)
{
    std::vector<int> numbers;
    for (const WireEntry &entry : wireEntries(bytes))
        numbers.push_back(entry.number);
    return numbers;
}

} // namespace vttest::wire
