#pragma once

#include <QSet>
#include <QString>
#include <QtGlobal>

// Path operations that the fileset code uses whenever it changes the disk.
// Main thread; none throws, each reports through its result (and, where
// said, a log line). Paths go to the system in the local 8-bit encoding.
namespace VT {

// Sets the modification time (seconds since the epoch, nanoseconds 0) of
// the path, following a final symbolic link; the access time stays.
bool setFileModificationTime(const QString &path, quint32 modificationTime);

// Sets the permission bits without following a final link (which fails on
// Linux). Returns true when setting the mode FAILED.
bool setPathMode(const QString &path, quint32 mode);

// Sets owner and group of the path itself (a final link is changed, not its
// target). When that fails, tries again with system ids (an id above 99
// becomes 0 for the owner, 80 for the group). Returns true when setting the
// owner FAILED both times.
bool setPathOwner(const QString &path, quint32 uid, quint32 gid);

// Removes the directory when it is in the deletable set and, apart from
// ".DS_Store" files (which are removed), holds only subdirectories that this
// removes in turn. Only directories of the set are removed: an empty parent
// outside the set stays. Symbolic links are never followed.
void removeEmptyDirectories(const QString &path, const QSet<QString> &deletable);

// True when the path exists and is a directory (a final link is not
// followed).
bool folderExists(const QString &path);
// setPathMode and setPathOwner for a folder; like them they return true
// when setting FAILED. A path that is no folder is logged at FATAL ("Folder
// %1 doesn't exist", "Folder %1 is not a folder") and gives false without
// anything being set.
bool setFolderMode(const QString &path, quint32 mode);
bool setFolderOwner(const QString &path, quint32 uid, quint32 gid);

// VT::removeDirectoryRecursively with unlockLockedFiles set.
bool removeFileOrDirectory(const QString &path, bool checkDeletable, bool unlockParents);

// moveToTargetPath; true when the file is at the target.
bool moveFileIntoPlace(const QString &source, const QString &target);

// True when something exists at the path (links followed) that can be read:
// a directory that can be listed, or a file that opens for reading.
bool isReadablePath(const QString &path);

} // namespace VT

// renameOrCopyFile, logging "moveToTargetPath() renaming '%1' to '%2',
// failed" at FATAL when it fails.
bool moveToTargetPath(const QString &source, const QString &target);
