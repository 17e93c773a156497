/*
 * Turns a file number, a fork or kind letter and a store root into paths, and writes and reads the
 * small CRC files that lie next to the stored data. The store path builders only put strings
 * together: they create no folder and keep no state, so the folders have to exist before a file
 * can be written there. A letter they do not know yields an empty path, which the two CRC
 * functions test for before they open a file.
 */
#include "QtClient/FilesetContainer/FilesetStorePaths.h"

#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>


namespace {

constexpr quint32 kFilesPerFolder = 100;
constexpr int kCrcBytes = 4;
constexpr quint32 kCrcFileMode = 0660;

// Integer division drops the last two digits and the multiplication puts two zeros back: 1234 /
// 100 * 100 gives 1200, and 57 gives 0.
QString folderNumber(quint32 fileNumber)
{
    return QString::number(fileNumber / kFilesPerFolder * kFilesPerFolder);
}

bool isFork(char fork)
{
    return fork == 'D' || fork == 'R';
}

// The four-argument arg() fills %1 to %4 in one pass and the later calls fill the lowest marker
// left, so their order matters. Root "/store", number 1234 and fork 'D' give
// "/store/1200.VTD/VT1234D".
QString numberedForkPath(quint32 fileNumber, char fork, const QString &storeRoot)
{
    return QStringLiteral("%1%2%3.VTD%4VT%5%6")
        .arg(storeRoot, QStringLiteral("/"), folderNumber(fileNumber), QStringLiteral("/"))
        .arg(fileNumber)
        .arg(QLatin1Char(fork));
}

} // namespace

// Only 'R' changes the name. Any other letter gives the data fork's path, not an empty one as in
// the store functions below.
QString legacyForkFilePath(quint32 fileId, char fork)
{
    QString path = VT::Paths::filesetFolder(fileId);
    if (fork == 'R')
        path += QLatin1Char('R');
    return path;
}

QString filesetFilePath(quint32 id, const QString &storeRoot)
{
    return QStringLiteral("%1%2%3.fileset").arg(storeRoot, QStringLiteral("/")).arg(id);
}

QString adminWorkFolder(const QString &storeRoot)
{
    return QStringLiteral("%1%2ADMINWORK").arg(storeRoot, QStringLiteral("/"));
}

QString filesetsFolder(const QString &storeRoot)
{
    return QStringLiteral("%1%2FILESETS").arg(storeRoot, QStringLiteral("/"));
}

QString storeContainerPath(quint32 id, const QString &storeRoot)
{
    return QStringLiteral("%1%2FILESETS%3VT%4F").arg(storeRoot, QStringLiteral("/"), QStringLiteral("/")).arg(id);
}

QString tempStoreContainerPath(quint32 id, const QString &storeRoot)
{
    return QStringLiteral("%1%2FILESETS%3temp-VT%4F").arg(storeRoot, QStringLiteral("/"), QStringLiteral("/")).arg(id);
}

// With the version in the name, several versions of one container can lie side by side: ID 7,
// version 3 gives "VT7v3F", where storeContainerPath gives "VT7F".
QString versionedStoreContainerPath(quint32 id, quint32 version, const QString &storeRoot)
{
    return QStringLiteral("%1%2FILESETS%3VT%4v%5F")
        .arg(storeRoot, QStringLiteral("/"), QStringLiteral("/"))
        .arg(id)
        .arg(version);
}

QString versionedStoreContainerTempPath(quint32 id, quint32 version, const QString &storeRoot)
{
    return versionedStoreContainerPath(id, version, storeRoot) + QStringLiteral(".tmp");
}

QString reinstallContainerPath(quint32 id, const QString &storeRoot)
{
    return QStringLiteral("%1%2REINSTALL%3VT%4FR").arg(storeRoot, QStringLiteral("/"), QStringLiteral("/")).arg(id);
}

QString storeForkPath(quint32 fileNumber, char fork, const QString &storeRoot)
{
    return isFork(fork) ? numberedForkPath(fileNumber, fork, storeRoot) : QString();
}

QString storeForkTempPath(quint32 fileNumber, char fork, const QString &storeRoot)
{
    return isFork(fork) ? numberedForkPath(fileNumber, fork, storeRoot) + QStringLiteral(".tmp") : QString();
}

QString adminWorkForkPath(quint32 fileNumber, char fork, const QString &storeRoot)
{
    if (!isFork(fork))
        return QString();
    return QStringLiteral("%1%2ADMINWORK%3VT%4%5")
        .arg(storeRoot, QStringLiteral("/"), QStringLiteral("/"))
        .arg(fileNumber)
        .arg(QLatin1Char(fork));
}

// Number 1234 gives "1200.VTD/VT1234C-D" for kind 'D' and "FILESETS/VT1234C" for kind 'F'. No
// version goes into the name, so all versions of a container share one side file.
QString crcSideFilePath(quint32 fileNumber, char kind, const QString &storeRoot)
{
    switch (kind) {
    case 'D':
    case 'R':
        return QStringLiteral("%1%2%3.VTD%4VT%5C-%6")
            .arg(storeRoot, QStringLiteral("/"), folderNumber(fileNumber), QStringLiteral("/"))
            .arg(fileNumber)
            .arg(QLatin1Char(kind));
    case 'F':
        return QStringLiteral("%1%2FILESETS%3VT%4C")
            .arg(storeRoot, QStringLiteral("/"), QStringLiteral("/"))
            .arg(fileNumber);
    case 'X':
        return QStringLiteral("%1%2FILESETS%3temp-VT%4C")
            .arg(storeRoot, QStringLiteral("/"), QStringLiteral("/"))
            .arg(fileNumber);
    default:
        return QString();
    }
}

// For 'F' the adminWork flag has no effect, since containers have a single place here.
QString storeFilePath(quint32 fileNumber, char fork, bool adminWork, const QString &storeRoot)
{
    if (isFork(fork)) {
        return adminWork ? QStringLiteral("%1/ADMINWORK/VT%2%3").arg(storeRoot).arg(fileNumber).arg(QLatin1Char(fork))
                         : QStringLiteral("%1/%2.VTD/VT%3%4")
                               .arg(storeRoot, folderNumber(fileNumber))
                               .arg(fileNumber)
                               .arg(QLatin1Char(fork));
    }
    if (fork == 'F')
        return QStringLiteral("%1/FILESETS/VT%2F").arg(storeRoot).arg(fileNumber);
    return QString();
}

QString filesetsIndexPath(const QString &storeRoot)
{
    return QStringLiteral("%1%2FILESETS_INDEX").arg(storeRoot, QStringLiteral("/"));
}

qint32 addCRCFileForFileID(quint32 fileNumber, quint32 crc, char kind, const QString &storeRoot)
{
    const QString path = crcSideFilePath(fileNumber, kind, storeRoot);
    // QSaveFile collects the bytes in a temporary file and puts it in place at commit(), so a
    // reader never meets a half-written CRC.
    QSaveFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("addCRCFileForFileID(): Error opening CRC file to write value"));
        return -1;
    }
    char bytes[kCrcBytes];
    // The fixed byte order makes the file independent of the host: 0x01020304 is stored as 01 02
    // 03 04.
    qToBigEndian(crc, bytes);
    if (file.write(bytes, kCrcBytes) != kCrcBytes || !file.commit()) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("addCRCFileForFileID(): Error writing CRC file %1: %2").arg(path, file.errorString()));
        return -1;
    }
    // Has to follow commit(): until then the path still names the previous file, or none.
    VT::setWebServerOwnership(path, kCrcFileMode);
    return kCrcBytes;
}

// A result of 0 does not tell a stored CRC of 0 from a missing, unreadable or short file, so
// callers have to treat 0 as "unknown".
quint32 getCRCFromCRCFileForFileID(quint32 fileNumber, char kind, const QString &storeRoot)
{
    const QString path = crcSideFilePath(fileNumber, kind, storeRoot);
    QFile file(path);
    if (path.isEmpty() || !file.exists()) {
        VT_LOG(VT::Log::Debug, QStringLiteral("getCRCFromCRCFileForFileID(): no crc file found: %1").arg(path));
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("getCRCFromCRCFileForFileID(): Error opening CRC file to read value"));
        return 0;
    }
    const QByteArray bytes = file.read(kCrcBytes);
    return bytes.size() == kCrcBytes ? qFromBigEndian<quint32>(bytes.constData()) : 0;
}

namespace VT {

// The sign is dropped by the cast, so -1 would become 4294967295. Callers are expected to pass
// numbers from 0 up.
QString filesetForkFilePath(qint32 fileNumber, char fork, const QString &storeRoot)
{
    return storeForkPath(quint32(fileNumber), fork, storeRoot);
}

} // namespace VT
