/*
 * Tries rename(2) first and turns to copying only when that fails with EXDEV, which means the two
 * paths lie on different file systems. The copy is written and synced under a temporary name, then
 * renamed into place, and the source is removed last, so a failure at any step leaves the source
 * intact. Failures are logged where they occur.
 */
#include "core/RenameOrCopyFile.h"

#include "core/Log.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 16;

bool copyReplacing(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot read %1: %2").arg(source, in.errorString()));
        return false;
    }
    // The copy is made beside the target and renamed over it: the old target
    // stays whole until the new one is complete, and a symbolic link at the
    // target is replaced, never written through.
    QTemporaryFile out(target + QStringLiteral(".XXXXXX"));
    if (!out.open()) {
        VT_LOG(VT::Log::Warn,
               QStringLiteral("[renameOrCopyFile] cannot write beside %1: %2").arg(target, out.errorString()));
        return false;
    }
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunkBytes);
        // An empty chunk before the end of the file counts as a read error and ends the loop. A
        // source of 150000 bytes goes over as 65536, 65536 and 18928; an empty source skips the
        // loop and gives an empty target.
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file. QTemporaryFile creates its file for the owner only, hence the copied
    // permissions.
    ok = ok && out.flush() && ::fsync(out.handle()) == 0 && out.setPermissions(in.permissions());
    if (!ok) {
        VT_LOG(VT::Log::Warn,
               QStringLiteral("[renameOrCopyFile] copy of %1 to %2 failed: %3").arg(source, target, out.errorString()));
        return false;
    }
    out.close();
    if (std::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot write %1: %2")
                                  .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Up to here every early return lets the destructor delete the temporary file; after the
    // rename that name no longer belongs to it.
    out.setAutoRemove(false);
    return true;
}

} // namespace

bool renameOrCopyFile(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    if (std::rename(from.constData(), to.constData()) == 0)
        return true;
    if (errno != EXDEV) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot rename %1 to %2: %3")
                                  .arg(source, target, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!copyReplacing(source, target))
        return false;
    if (!QFile::remove(source))
        VT_LOG(VT::Log::Warn,
               QStringLiteral("[renameOrCopyFile] copied %1 to %2 but cannot remove it").arg(source, target));
    return true;
}
