#include "core/FileHelpers.h"

#include "core/PlatformHooks.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace VT {

namespace {

constexpr qint64 kCrcChunkBytes = 51200;

} // namespace

void crc32Update(quint32 &crc, const char *data, qint64 length)
{
    uLong value = crc;
    const Bytef *bytes = reinterpret_cast<const Bytef *>(data);
    // zlib takes at most a uInt per call.
    while (length > 0) {
        const uInt chunk = uInt(std::min<qint64>(length, 1 << 30));
        value = crc32(value, bytes, chunk);
        bytes += chunk;
        length -= chunk;
    }
    crc = quint32(value);
}

void updateCrc32FromDevice(QIODevice &device, quint32 &crc, quint64 limit)
{
    std::vector<char> buffer(kCrcChunkBytes);
    while (!device.atEnd() && limit != 0) {
        const qint64 wanted = qint64(std::min<quint64>(limit, quint64(kCrcChunkBytes)));
        const qint64 got = device.read(buffer.data(), wanted);
        if (got <= 0) {
            crc = 0;
            return;
        }
        crc32Update(crc, buffer.data(), got);
        limit -= quint64(got);
    }
}

quint32 deviceCrc32(QIODevice &device)
{
    quint32 crc = 0;
    updateCrc32FromDevice(device, crc);
    return crc;
}

quint32 fileCrc32(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return 0;
    return deviceCrc32(file);
}

QByteArray readFileContents(const QString &path, bool *exists)
{
    QFile file(path);
    if (exists)
        *exists = file.exists();
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

qint64 availableDiskSpace(const QString &path)
{
    struct statvfs fs
    { };
    if (statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return 0;
    return qint64(fs.f_frsize) * qint64(fs.f_bavail);
}

bool removeFile(const QString &path)
{
    if (isFileLocked(path))
        unlockFile(path);
    return QFile::remove(path);
}

bool writeFileWithPermissions(const QString &path, const QByteArray &bytes, int mode)
{
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Set on the open descriptor before any byte is written: the daemon runs
    // with umask 0, and the content must never be reachable with wider rights.
    if (fchmod(file.handle(), mode_t(mode)) != 0) {
        file.cancelWriting();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace VT
