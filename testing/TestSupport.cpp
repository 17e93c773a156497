#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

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

bool processEventsUntil(const std::function<bool()> &condition, int timeoutMs)
{
    constexpr int kSliceMs = 20;
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, kSliceMs);
        QThread::msleep(kSliceMs / 4);
    }
    return true;
}

} // namespace vttest
