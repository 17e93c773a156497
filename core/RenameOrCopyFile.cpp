#include "core/RenameOrCopyFile.h"

#include "core/Log.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 kCopyChunkBytes = 1 << 16;

bool copyReplacing(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot read %1: %2").arg(source, in.errorString()));
        return false;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot write %1: %2").arg(target, out.errorString()));
        return false;
    }
    out.setPermissions(in.permissions());
    bool ok = true;
    while (ok && !in.atEnd()) {
        const QByteArray chunk = in.read(kCopyChunkBytes);
        ok = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    if (!ok) {
        out.cancelWriting();
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] copy of %1 to %2 failed").arg(source, target));
        return false;
    }
    if (!out.commit()) {
        VT_LOG(VT::Log::Warn, QStringLiteral("[renameOrCopyFile] cannot write %1: %2").arg(target, out.errorString()));
        return false;
    }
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
