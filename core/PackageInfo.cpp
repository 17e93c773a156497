/*
 * Extracts package identifiers and versions from an installer archive and computes file checksums.
 * Package data passes through stages: readPackageInfoFiles() walks the archive and returns raw
 * descriptions, parsePackageInfo() turns each into entries, and readInstallerInfo() copies the
 * collected entries into a protobuf list. Nothing is unpacked to disk, and a failure shows as a
 * shorter or empty result. The two installer questions ignore their argument and return constants.
 */
#include "core/PackageInfo.h"

#include "core/ArchiveHandles_p.h"

#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamReader>
#include <QtDebug>

#include <archive.h>
#include <archive_entry.h>

namespace VT {

namespace {
constexpr int kPackageBlockSize = 4096; // bytes
constexpr qint64 kMd5BlockSize = 8192;  // bytes
} // namespace

QList<QByteArray> readPackageInfoFiles(const QString &archivePath)
{
    QList<QByteArray> result;
    detail::ArchiveReader reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), archivePath.toUtf8().constData(), kPackageBlockSize) != ARCHIVE_OK)
        return result;

    struct archive_entry *entry = nullptr;
    // Any status but ARCHIVE_OK ends the walk, the normal end of the archive included;
    // descriptions gathered so far are kept.
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        const char *name = archive_entry_pathname(entry);
        if (!name || !QByteArray(name).contains("PackageInfo"))
            continue;
        // Some formats can omit the size, and without it the buffer cannot be allocated in advance
        // nor the data checked for completeness.
        if (!archive_entry_size_is_set(entry))
            continue;
        const la_int64_t size = archive_entry_size(entry);
        // Tested before the allocation below; an entry of exactly the limit is still accepted.
        if (size < 0 || size > kMaxPackageInfoBytes)
            continue;
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        qint64 filled = 0;
        // One call may deliver less than asked for, so reading goes on until the buffer is full.
        // Zero (end of data) or a negative error code leaves filled below size, which drops the
        // entry.
        while (filled < size) {
            const la_ssize_t n = archive_read_data(reader.get(), data.data() + filled, size_t(size - filled));
            if (n <= 0)
                break;
            filled += n;
        }
        if (filled == size)
            result.append(data);
    }
    return result;
}

QList<PackageInfoEntry> parsePackageInfo(const QByteArray &description)
{
    QList<PackageInfoEntry> entries;
    QXmlStreamReader xml(description);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("pkg-info")) {
            const QXmlStreamAttributes attributes = xml.attributes();
            // An absent attribute gives an empty string; the entry is added all the same.
            entries.append({attributes.value(QLatin1String("identifier")).toString(),
                            attributes.value(QLatin1String("version")).toString()});
        }
    }
    return entries;
}

QList<PackageInfoEntry> readPackageInfoEntries(const QString &archivePath)
{
    QList<PackageInfoEntry> entries;
    for (const QByteArray &description : readPackageInfoFiles(archivePath))
        entries.append(parsePackageInfo(description));
    return entries;
}

gpb_installer::InstallerInfoList readInstallerInfo(const QString &archivePath)
{
    gpb_installer::InstallerInfoList list;
    for (const PackageInfoEntry &entry : readPackageInfoEntries(archivePath)) {
        gpb_installer::InstallerInfo *info = list.add_installer_info_list();
        info->set_unique_identifier(entry.identifier.toStdString());
        info->set_version(entry.version.toStdString());
    }
    return list;
}

gpb_installer::InstallerInfoList installerPackageInfo(const gpb_installer::InstallerInfo &)
{
    return gpb_installer::InstallerInfoList();
}

bool isInstallerPackageInstalled(const gpb_installer::InstallerInfo &)
{
    return false;
}

QString fileMd5Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "Failed to open file:" << path;
        return QString();
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray block = file.read(kMd5BlockSize);
        // A failed read returns an empty block without reaching the end of the file; without this
        // check the loop could spin forever.
        if (block.isEmpty())
            break;
        md5.addData(block);
    }
    return QString::fromLatin1(md5.result().toHex());
}

} // namespace VT
