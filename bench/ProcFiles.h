#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vtbench {

// The number of a "Key:   1234 kB" line of a /proc file (status,
// smaps_rollup); -1 when the file or the line is missing.
inline qint64 procValueKb(const QString &path, const QByteArray &key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace vtbench
