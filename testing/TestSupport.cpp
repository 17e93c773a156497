#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vttest {

QString binaryDir() { return qEnvironmentVariable("VTCLD_BINARY_DIR"); }
QString sourceDir() { return qEnvironmentVariable("VTCLD_SOURCE_DIR"); }
QString vtcldBinary() { return binaryDir() + QStringLiteral("/vtcld"); }

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

} // namespace vttest
