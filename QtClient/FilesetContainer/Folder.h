#pragma once

#include "QtClient/FilesetContainer/FileSystemObject.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

namespace VT {

struct FolderRecordFixed;
class FilesetContainer;

// One folder record of a fileset container, with the target path computed
// for it. Lives on the main thread.
class Folder : public FileSystemObject
{
public:
    static constexpr quint32 kRootFolderId = 99;

    // The record's fields; the name and the descriptor are moved in.
    Folder(const FolderRecordFixed &record, QString name, QByteArray securityDescriptor);
    // The fileset's root folder: ID 99, parent 0, no name, no ownership.
    static QSharedPointer<Folder> makeRoot();

    quint32 folderId() const { return m_folderId; }
    quint32 parentFolderId() const { return m_parentFolderId; }
    quint32 serverWord16() const { return m_serverWord16; }
    quint32 serverWord20() const { return m_serverWord20; }
    quint32 ownerId() const { return m_ownerId; }
    quint32 groupId() const { return m_groupId; }
    quint32 mode() const { return m_mode; }
    quint32 fourthOwnershipWord() const { return m_fourthOwnershipWord; }
    quint32 attributes() const { return m_attributes; }
    const QString &name() const { return m_name; }
    const QByteArray &securityDescriptor() const { return m_securityDescriptor; }

    // Folder creation derives owner, group and mode for some paths and keeps
    // them in the record.
    void setOwnership(quint32 ownerId, quint32 groupId, quint32 mode);

    // Makes the folder exist at its target path, creating missing parents
    // through their records first, and sets its access (an existing folder's
    // only unless skipExistingAccess or the property "ignoreFolderPermissions"
    // says otherwise). 0 when the folder exists, -1 when it cannot be made
    // or something else is in its place, -2 when a missing parent has no
    // record. A folder done once in a pass is not handled again.
    int createFolder(FilesetContainer &container, bool skipExistingAccess);
    // Sets owner, group and mode of the target path by the record and the
    // path's rules: protected folders are left alone, home folders take their
    // user's ids (when ownerFromHome), the installers folder is root's,
    // imaging folders are 0775 and a mode of 0 becomes 0777 under "/Users",
    // 0775 elsewhere. Never fails to its caller; failures are logged.
    void setFolderAccess(bool ownerFromHome);

    // Whether a directory (not a link) exists at the target path.
    bool existsOnDisk() const;

    bool hasPlaceholder() const { return m_placeholder; }
    void setPlaceholder(bool on) { m_placeholder = on; }
    bool isCreated() const { return m_created; }
    void setCreated(bool on) { m_created = on; }
    const QString &targetPath() const { return m_targetPath; }
    void setTargetPath(const QString &path) { m_targetPath = path; }

private:
    Folder();

    quint32 m_folderId = 0;
    quint32 m_parentFolderId = 0;
    quint32 m_serverWord16 = 0;
    quint32 m_serverWord20 = 0;
    quint32 m_ownerId = 0;
    quint32 m_groupId = 0;
    quint32 m_mode = 0;
    quint32 m_fourthOwnershipWord = 0;
    quint32 m_attributes = 0;
    QString m_name;
    QByteArray m_securityDescriptor;
    bool m_placeholder = false;
    bool m_created = false;
    QString m_targetPath;
};

using FolderPtr = QSharedPointer<Folder>;

} // namespace VT

// For a path below "/home/<user>/" (under the fileset root): the owner and
// group of that home folder. False, both 0, for any other path, a missing
// home, or a home whose owner or group is root.
bool getUserIDFromPath(const QString &path, quint32 &uid, quint32 &gid);
