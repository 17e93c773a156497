/*
 * Covers a folder with a size-limited tmpfs that only this process's mount namespace sees, while
 * keeping the folder's contents available. The constructor enters the namespace, copies the
 * contents aside, mounts the tmpfs and copies them back; the destructor detaches the mount, which
 * uncovers the original folder.
 */
#include "testing/PrivateTmpfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace vttest {

namespace {

bool enterPrivateMountNamespace(QString &error)
{
    // The namespace is entered once and then shared by later objects.
    static bool entered = false;
    if (entered)
        return true;
    // The new namespace starts with the propagation settings of the old one, so without MS_PRIVATE
    // the mounts made here could spread back to the host.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = QStringLiteral("no private mount namespace: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    entered = true;
    return true;
}

// Copies the tree below from into to, keeping permissions.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // For from "/a/b" and path "/a/b/c/d", the part kept is "/c/d".
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
            QFile::setPermissions(target, it.fileInfo().permissions());
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

} // namespace

PrivateTmpfs::PrivateTmpfs(const QString &folder, qint64 sizeBytes)
    : m_folder(folder)
{
    if (!enterPrivateMountNamespace(m_error))
        return;
    // The copy has to be made before mounting, because the mount hides what the folder holds.
    QTemporaryDir aside;
    if (!aside.isValid() || !copyTree(folder, aside.path())) {
        m_error = QStringLiteral("cannot keep what %1 holds").arg(folder);
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("vttest-small", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0) {
        m_error = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Set before copying back, so the destructor unmounts even if that copy fails.
    m_mounted = true;
    if (!copyTree(aside.path(), folder))
        m_error = QStringLiteral("cannot copy %1 onto the tmpfs").arg(folder);
}

PrivateTmpfs::~PrivateTmpfs()
{
    // MNT_DETACH removes the mount from view at once, even while files on it are still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

} // namespace vttest
