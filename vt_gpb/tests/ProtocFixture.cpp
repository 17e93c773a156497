#include "vt_gpb/tests/ProtocFixture.h"

#include "testing/TestSupport.h"

namespace vttest {

QByteArray protocEncode(const QString &schemaFile, const QString &typeName, const QByteArray &text)
{
    return outputOrFail(QStringLiteral(VT_PROTOC_PATH),
                        {QStringLiteral("--encode=") + typeName,
                         QStringLiteral("-I") + QStringLiteral(VT_STAGED_SCHEMA_DIR),
                         QStringLiteral("-I") + QStringLiteral(VT_PROTOBUF_INCLUDE_DIR),
                         QStringLiteral("vantrell/vt_gpb/") + schemaFile},
                        text);
}

} // namespace vttest
