#pragma once

#include <QString>
#include <QByteArray>

namespace vttest {

// Folder of the build tree (for the vtcld binary and generated files) and of
// the source tree (for fixtures and scripts); ctest passes both.
QString binaryDir();
QString sourceDir();

// Path of the vtcld executable that tests drive.
QString vtcldBinary();

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &data);

} // namespace vttest
