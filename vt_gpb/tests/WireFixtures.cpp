#include "vt_gpb/tests/WireFixtures.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <QDir>
#include <QProcess>

namespace vttest::wire {

namespace {
constexpr int kProtocTimeoutMs = 60000;
}

std::string encodeText(const std::string &typeName, const std::string &text)
{
    const QString stage = QStringLiteral(VT_GPB_STAGE_DIR);
    QStringList args{QStringLiteral("--encode=%1").arg(QString::fromStdString(typeName)),
                     QStringLiteral("-I") + stage,
                     QStringLiteral("-I") + QStringLiteral(VT_PROTOBUF_INCLUDE_DIR)};
    const QDir schemaDir(stage + QStringLiteral("/vantrell/vt_gpb"));
    for (const QString &file : schemaDir.entryList({QStringLiteral("*.proto")}, QDir::Files, QDir::Name))
        args << QStringLiteral("vantrell/vt_gpb/") + file;

    QProcess protoc;
    protoc.setWorkingDirectory(stage);
    protoc.start(QStringLiteral(VT_PROTOC_EXECUTABLE), args);
    if (!protoc.waitForStarted(kProtocTimeoutMs)) {
        ADD_FAILURE() << "protoc did not start";
        return {};
    }
    protoc.write(text.data(), qint64(text.size()));
    protoc.closeWriteChannel();
    if (!protoc.waitForFinished(kProtocTimeoutMs) || protoc.exitStatus() != QProcess::NormalExit
        || protoc.exitCode() != 0) {
        ADD_FAILURE() << "protoc --encode=" << typeName << " failed on <" << text
                      << ">: " << protoc.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray out = protoc.readAllStandardOutput();
    return std::string(out.constData(), size_t(out.size()));
}

std::unique_ptr<google::protobuf::Message> newMessage(const std::string &fullName)
{
    const google::protobuf::Descriptor *descriptor =
        google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
    if (descriptor == nullptr)
        return nullptr;
    const google::protobuf::Message *prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
    return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

std::vector<WireEntry> wireEntries(const std::string &bytes)
{
    using google::protobuf::internal::WireFormatLite;
    std::vector<WireEntry> entries;
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(bytes.data()),
                                              int(bytes.size()));
    while (const uint32_t tag = in.ReadTag()) {
        const int number = int(WireFormatLite::GetTagFieldNumber(tag));
        const int wireType = int(WireFormatLite::GetTagWireType(tag));
        entries.push_back({number, wireType});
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
