#include "vt_gpb/tests/ProtocFixture.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace vttest {

namespace {
constexpr int kProtocTimeoutMs = 60000;
}

QByteArray protocEncode(const QString &schemaFile, const QString &typeName, const QByteArray &text)
{
    QProcess protoc;
    protoc.setProgram(QStringLiteral(VT_PROTOC_PATH));
    protoc.setArguments({QStringLiteral("--encode=") + typeName,
                         QStringLiteral("-I") + QStringLiteral(VT_STAGED_SCHEMA_DIR),
                         QStringLiteral("-I") + QStringLiteral(VT_PROTOBUF_INCLUDE_DIR),
                         QStringLiteral("vantrell/vt_gpb/") + schemaFile});
    protoc.start();
    if (!protoc.waitForStarted(kProtocTimeoutMs)) {
        ADD_FAILURE() << "protoc did not start: " << protoc.errorString().toStdString();
        return {};
    }
    protoc.write(text);
    protoc.closeWriteChannel();
    if (!protoc.waitForFinished(kProtocTimeoutMs) || protoc.exitStatus() != QProcess::NormalExit
        || protoc.exitCode() != 0) {
        ADD_FAILURE() << "protoc --encode=" << typeName.toStdString()
                      << " failed: " << protoc.readAllStandardError().toStdString();
        return {};
    }
    return protoc.readAllStandardOutput();
}

} // namespace vttest
