/*
 * Fills a record from one lstat call and, for a symbolic link, a second call that reads its
 * target. Until refresh() has run the fields hold their defaults, so exists is false even for an
 * entry that is there.
 */
#include "core/VTFileMetadata.h"

#include <QDebug>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

VTFileMetadata::VTFileMetadata(const QString &path)
    : path(path)
{ }

void VTFileMetadata::refresh()
{
    if (loaded)
        return;
    loaded = true;

    const QByteArray encoded = path.toUtf8();
    struct stat st
    { };
    if (lstat(encoded.constData(), &st) != 0)
        return;

    exists = true;
    isDirectory = S_ISDIR(st.st_mode);
    isSymLink = S_ISLNK(st.st_mode);
    size = isDirectory ? 0 : qint64(st.st_size);
    mode = quint32(st.st_mode);
    ownerId = quint32(st.st_uid);
    groupId = quint32(st.st_gid);
    modificationTime = quint32(quint64(st.st_mtim.tv_sec) & 0xffffffffu);
    creationTime = quint32(quint64(st.st_ctim.tv_sec) & 0xffffffffu);

    if (isSymLink) {
        // The target is kept as the link spells it, so it may be relative or name nothing. If the
        // link cannot be read, the text stays empty and no error is reported.
        std::error_code error;
        const std::filesystem::path target =
            std::filesystem::read_symlink(std::filesystem::path(encoded.toStdString()), error);
        if (!error)
            symLinkTarget = QString::fromStdString(target.string());
    }
}

bool VTFileMetadata::setSecurityDescriptor(const VT::SecurityDescriptor &descriptor)
{
    securityDescriptor = descriptor;
    qDebug() << "bool VTFileMetadata::setSecurityDescriptor(const VT::SecurityDescriptor&)"
             << "not implemented on linux";
    return false;
}
