#pragma once

#include <QString>
#include <QByteArray>

#include <functional>

namespace vttest {

// Folder of the build tree (for the vtcld binary and generated files) and of
// the source tree (for fixtures and scripts); ctest passes both.
QString binaryDir();
QString sourceDir();

// Path of the vtcld executable that tests drive.
QString vtcldBinary();

QByteArray readFile(const QString &path);
bool writeFile(const QString &path, const QByteArray &data);

// Runs the calling thread's event loop until the condition holds or the
// time-out has passed; returns the condition's last value.
bool processEventsUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

} // namespace vttest
