#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <limits>

class QIODevice;

// Whole-file helpers: checksums, reading, free space, removal and writing with
// fixed permissions. None keeps state; all may be called from any thread.
namespace VT {

// Continues a running CRC-32 (IEEE 802.3, as zlib's crc32; a running value of
// 0 starts a new checksum) over length bytes.
void crc32Update(quint32 &crc, const char *data, qint64 length);

// Continues crc over at most limit bytes read from the device's current
// position. A read that fails or gives nothing before the limit or the end is
// reached sets crc to 0.
void updateCrc32FromDevice(QIODevice &device, quint32 &crc, quint64 limit = std::numeric_limits<quint64>::max());

// CRC-32 of everything readable from the device's position on; 0 on a read error.
quint32 deviceCrc32(QIODevice &device);

// CRC-32 of the whole file; 0 when it is missing, unreadable or a read fails,
// which callers cannot tell from a file whose checksum is 0 (an empty file).
quint32 fileCrc32(const QString &path);

// The whole file, or an empty array when it cannot be opened. *exists (when
// given) receives whether the file exists, so an unreadable file gives true
// and an empty array.
QByteArray readFileContents(const QString &path, bool *exists = nullptr);

// Bytes available to unprivileged users on the file system holding path; 0
// when it cannot be examined.
qint64 availableDiskSpace(const QString &path);

// Removes the file; false when it could not be removed (also when missing).
bool removeFile(const QString &path);

// Removes the path and everything below it without following symbolic
// links. A path ending in "_deleted" is left alone with everything below it,
// and so is every folder above such an entry. False when nothing was there or
// anything was left.
bool removeDirectoryRecursively(const QString &path, bool checkDeletable, bool unlockLockedFiles, bool unlockParents);

constexpr int kCertificateFileMode = 0644;
constexpr int kPrivateKeyFileMode = 0600;

// Replaces the file's content with bytes, the file carrying mode (0644 unless
// given; 0600 for private keys) from the moment it exists. The new content is
// written beside the file and renamed over it, so readers never see a
// half-written file and a failure leaves the old file (content and
// permissions) untouched. False when the file cannot be written, the write
// fails or bytes is empty.
bool writeFileWithPermissions(const QString &path, const QByteArray &bytes, int mode = kCertificateFileMode);

// Hands the path to the web server's account of the file-serving role: when
// the local user "apache" exists (looked up once per process; uid not 0),
// sets owner and group to its ids without following a final link, then the
// mode; failures are logged at FATAL. True, also when there is no such user
// (nothing changes then); false when the owner or the mode could not be set.
bool setOwnerAndMode(const QString &path, quint32 mode);
// The same routine under the name the fileset store uses.
inline bool setWebServerOwnership(const QString &path, quint32 mode)
{
    return setOwnerAndMode(path, mode);
}
// Creates the folder path (with missing parents); with setOwner, then hands
// it over as setOwnerAndMode with mode 0770. True when all of it worked. The
// daemon's own folders never pass setOwner: they stay root's.
bool makePathOwned(const QString &path, bool setOwner);

} // namespace VT
