/*
 * Runs python3 and protoc as child processes, so codec tests can compare against data written by
 * independent implementations.
 */
#include "core/tests/CodecTestSupport.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace codectest {

QByteArray runPython(const QByteArray &script, const QStringList &arguments)
{
    // The "-" makes python3 read its program from standard input; whatever follows it reaches the
    // script in sys.argv.
    return vttest::outputOrFail(QStringLiteral("python3"), QStringList{QStringLiteral("-")} + arguments, script);
}

QByteArray protocEncode(const QString &type, const QByteArray &textFormat)
{
    // The -I directory has to contain the .proto file named last, so both are built from the same
    // macro.
    return vttest::outputOrFail(QStringLiteral("protoc"),
                                {QStringLiteral("--encode=") + type,
                                 QStringLiteral("-I") + QStringLiteral(VT_CODEC_TEST_PROTO_DIR),
                                 QStringLiteral(VT_CODEC_TEST_PROTO_DIR "/codec_test.proto")},
                                textFormat);
}

} // namespace codectest
