/*
 * Builds folder records, either from the fixed fields of a container record or as the root, which
 * has no record of its own. Both constructors leave the target path empty and the created flag
 * off; these are set later, before and during folder creation.
 */
#include "QtClient/FilesetContainer/Folder.h"

#include "QtClient/FilesetContainer/ContainerRecords.h"

namespace VT {

Folder::Folder()
    : FileSystemObject(0)
    , m_folderId(kRootFolderId)
{ }

Folder::Folder(const FolderRecordFixed &record, QString name, QByteArray securityDescriptor)
    : FileSystemObject(record.verificationFlags)
    , m_folderId(record.folderId)
    , m_parentFolderId(record.parentFolderId)
    , m_serverWord16(record.serverWord16)
    , m_serverWord20(record.serverWord20)
    , m_ownerId(record.ownerId)
    , m_groupId(record.groupId)
    , m_mode(record.mode)
    , m_fourthOwnershipWord(record.fourthOwnershipWord)
    , m_attributes(record.attributes)
    , m_name(std::move(name))
    , m_securityDescriptor(std::move(securityDescriptor))
{ }

QSharedPointer<Folder> Folder::makeRoot()
{
    return QSharedPointer<Folder>(new Folder);
}

// Changes the record in memory only; setFolderAccess is what brings these values to the disk.
void Folder::setOwnership(quint32 ownerId, quint32 groupId, quint32 mode)
{
    m_ownerId = ownerId;
    m_groupId = groupId;
    m_mode = mode;
}

} // namespace VT
