#include "core/daemon/FilePageTrimmer.h"

#include <QFile>

#include <sys/mman.h>

namespace VT {

// "start-end perms offset dev inode path": the perms are those of a private
// mapping that can be neither written nor shared, and the path names a file
// (not "[vdso]" or a file deleted since it was mapped).
bool FilePageTrimmer::parseHeader(const QByteArray &line, Mapping *mapping)
{
    // Field lines start with a capitalised name, headers with a lower-case
    // hexadecimal address: most lines are told apart without splitting them.
    if (line.isEmpty() || !((line.at(0) >= '0' && line.at(0) <= '9') || (line.at(0) >= 'a' && line.at(0) <= 'f')))
        return false;
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 5)
        return false;
    const QByteArray &range = fields.at(0);
    const qsizetype dash = range.indexOf('-');
    if (dash <= 0 || range.endsWith(':'))
        return false;
    bool okStart = false;
    bool okEnd = false;
    mapping->start = quintptr(range.left(dash).toULongLong(&okStart, 16));
    mapping->end = quintptr(range.mid(dash + 1).toULongLong(&okEnd, 16));
    if (!okStart || !okEnd || mapping->end <= mapping->start)
        return false;
    const QByteArray &perms = fields.at(1);
    const bool readOnlyPrivate = perms.size() == 4 && perms.at(0) == 'r' && perms.at(1) == '-' && perms.at(3) == 'p';
    const bool inode = fields.at(4) != "0";
    const QByteArray path = fields.size() > 5 ? fields.at(5) : QByteArray();
    const bool deleted = line.endsWith("(deleted)");
    mapping->eligible = readOnlyPrivate && inode && path.startsWith('/') && !deleted;
    return true;
}

qint64 FilePageTrimmer::fieldKb(const QByteArray &line, const char *name)
{
    if (!line.startsWith(name))
        return -1;
    bool ok = false;
    const qint64 kb = line.mid(qsizetype(qstrlen(name))).trimmed().split(' ').value(0).toLongLong(&ok);
    return ok ? kb : -1;
}

FilePageTrimmer::Result FilePageTrimmer::trimSelf()
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray smaps = file.readAll();
    return trim(smaps, [](quintptr start, quintptr length) {
        return ::madvise(reinterpret_cast<void *>(start), length, MADV_DONTNEED) == 0;
    });
}

} // namespace VT
