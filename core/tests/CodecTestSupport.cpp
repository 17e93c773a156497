#include "core/tests/CodecTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace codectest {

QByteArray runPython(const QByteArray &script, const QStringList &arguments)
{
    return vttest::outputOrFail(QStringLiteral("python3"), QStringList{QStringLiteral("-")} + arguments, script);
}

QByteArray protocEncode(const QString &type, const QByteArray &textFormat)
{
    return vttest::outputOrFail(QStringLiteral("protoc"),
                                {QStringLiteral("--encode=") + type,
                                 QStringLiteral("-I") + QStringLiteral(VT_CODEC_TEST_PROTO_DIR),
                                 QStringLiteral(VT_CODEC_TEST_PROTO_DIR "/codec_test.proto")},
                                textFormat);
}

} // namespace codectest

void PrintTo(const QString &value, std::ostream *out)
{
    *out << '"' << value.toStdString() << '"';
}

void PrintTo(const QByteArray &value, std::ostream *out)
{
    *out << '"' << QString::fromLatin1(value.toPercentEncoding(" <>/=:{}[],\"'?!.;_-")).toStdString() << '"';
}

void PrintTo(const QVariant &value, std::ostream *out)
{
    *out << value.typeName() << '(' << value.toString().toStdString() << ')';
}

void PrintTo(const QStringList &value, std::ostream *out)
{
    *out << '[';
    for (const QString &s : value)
        *out << '"' << s.toStdString() << "\" ";
    *out << ']';
}
