#pragma once

#include <QByteArray>
#include <QString>

namespace vttest {

// Binary form of a message given in protobuf text format, encoded by protoc
// from the schema files staged in the build tree (not by the generated
// classes under test). schemaFile is the name inside "vantrell/vt_gpb/",
// typeName the full message name. Fails the current test and returns empty
// bytes when protoc does not succeed.
QByteArray protocEncode(const QString &schemaFile, const QString &typeName, const QByteArray &text);

} // namespace vttest
