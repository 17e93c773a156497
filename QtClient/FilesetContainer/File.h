#pragma once

#include "QtClient/FilesetContainer/FileSystemObject.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QtGlobal>

class VTFileMetadata;

namespace VT {

class FilesetContainer;
struct FileRecordFixed;

// One file record of a fileset container, with the target path computed for
// it. Lives on the main thread.
class File : public FileSystemObject
{
public:
    static constexpr quint32 kSymbolicLinkBit = 1u << 29;
    static constexpr quint32 kAccessBitsMask = 07777;

    // The record's fields and the revision of the container that read it;
    // the name and the descriptor are moved in. A folder ID below 99 is
    // raised to 99, the fileset's root folder.
    File(const FileRecordFixed &record, quint32 revisionId, QString name, QByteArray securityDescriptor);

    quint32 revisionId() const { return m_revisionId; }
    quint32 fileId() const { return m_fileId; }
    quint32 folderId() const { return m_folderId; }
    quint32 creationDate() const { return m_creationDate; }
    quint32 modificationDate() const { return m_modificationDate; }
    quint32 fileType() const { return m_fileType; }
    quint32 creator() const { return m_creator; }
    qint64 dataForkSize() const { return m_dataForkSize; }
    qint64 resourceForkSize() const { return m_resourceForkSize; }
    quint32 dataForkCrc() const { return m_dataForkCrc; }
    quint32 resourceForkCrc() const { return m_resourceForkCrc; }
    quint32 ownerId() const { return m_ownerId; }
    quint32 groupId() const { return m_groupId; }
    quint32 mode() const { return m_mode; }
    quint32 fourthOwnershipWord() const { return m_fourthOwnershipWord; }
    quint32 attributes() const { return m_attributes; }
    const QString &name() const { return m_name; }
    const QByteArray &securityDescriptor() const { return m_securityDescriptor; }

    const QString &targetPath() const { return m_targetPath; }
    void setTargetPath(const QString &path) { m_targetPath = path; }
    bool recentSuccess() const { return m_recentSuccess; }
    void setRecentSuccess(bool on) { m_recentSuccess = on; }
    bool is64BitReady() const { return m_64BitReady; }
    void set64BitReady(bool on) { m_64BitReady = on; }

    bool isSymbolicLink() const { return (m_attributes & kSymbolicLinkBit) != 0; }
    bool verifiesSizeAndDates() const { return verificationMode() == kSelfHealing; }
    bool isDownloadIfMissing() const { return verificationMode() == kDownloadIfMissing; }
    bool isVerificationSkipped() const { return verificationMode() == kIgnoreAtVerify; }
    bool skipsOverwritingNewerFiles() const { return overwriteMode() == kNoOverwrite; }
    bool isNeverOverwrite() const { return overwriteMode() == kNeverOverwrite; }

    // No-overwrite mode and an existing target whose change time (seconds)
    // is not before the record's creation date.
    bool existingFileIsNewer(quint32 changeTime) const;
    // Whether the overwrite mode keeps the existing target described by the
    // (not yet refreshed) metadata record.
    bool mustKeepExistingFile(VTFileMetadata &existing) const;
    // Whether owner, group (unless ignoreOwner) and the low 12 mode bits of
    // the path equal the record's; logs what differs. Client-owned paths,
    // verification modes 1 and 2, links and imaging mode always match.
    bool ownershipAndModeMatch(const QString &path, bool ignoreOwner) const;

    // Whether the entry at the path may stay instead of being replaced by
    // this file: the overwrite mode keeps it, or it is a file (not a link)
    // with the record's size and data CRC. A match sets the recent-success
    // flag, so a download check and the activation after it compute one CRC;
    // a mismatch clears it. A link record never matches.
    bool activeFileMatchesExactly(const QString &path);
    // activeFileMatchesExactly for the file's own target path.
    bool targetMatchesExactly() { return activeFileMatchesExactly(m_targetPath); }

    // Puts the file's matching target into the data store as its stored
    // data fork, so that it need not be downloaded: a hard link, or a copy
    // when the target lies on another file system. What was stored there
    // before is removed first. False when nothing could be placed.
    bool makeLink() const;
    // The data-store file that holds the file while it is not at its target
    // (or before its first activation): <data root>/VT<file ID>.
    QString passivePath() const;

    // Puts the file at its target path: a matching target stays (and the
    // passive copy goes), otherwise the passive copy is moved over the target
    // in one step, so a failed move leaves the old target in place; then the
    // record's owner, mode and modification date are applied. The container
    // gives the properties, the owner rule of home folders and the catalog
    // that processes a delivered preferences file. 0 in place, -1 not.
    int activate(FilesetContainer &container);
    // Makes the target a symbolic link to the text of the passive copy
    // (UTF-16 big-endian) and removes the copy. With overwrite the target is
    // removed first, unless it is the root's "etc", "tmp" or "var". 0 or -1.
    int activateSymlink(bool overwrite);
    // Owner, group and mode of the record on the target, with the rules of
    // home folders (ownerFromHome), the installers folder and records
    // without ownership.
    void applyOwnerAndMode(bool ownerFromHome) const;
    // Sets the record's modification date on the target when it exists.
    void restoreModificationTime() const;

    // Whether the entry at the path is acceptable without fetching the file
    // again: client-owned paths and ignored files always are; otherwise it
    // must exist, and for self-healing files (not links) have the record's
    // size and a modification time within 24 hours of the record's.
    bool verifyOnDisk(const QString &path) const;
    // True when the file must be fetched and activated again; when it is in
    // place, a drifted owner, group or mode is restored first.
    bool verifyAndRepair();

    // Moves the target back into the passive copy (or removes it when a
    // passive copy exists already); a link's text is written into the
    // passive copy. 0 done or nothing there, -1 failed.
    int makePassive();
    // Writes the link's text into the passive copy, then removes the link.
    int makeSymlinkPassive();
    // True when a passive copy existed and was removed.
    bool deletePassiveFile();
    // Removes the file at its target path (or at where it lies now, after
    // its folder moved): 0 removed, -1 not.
    int deleteActiveFile() { return deleteActiveFile(m_targetPath); }
    int deleteActiveFile(const QString &path);
    // Whether the overwrite mode keeps what exists at the target path.
    bool keepsExistingTarget() const;

    // Makes the target path a symbolic link to target, replacing what is
    // there: a link with another target or a file is unlinked, anything that
    // cannot be unlinked (a directory) is renamed aside with "_vt_deleted".
    void replaceSymlink(const QString &target) const;

private:
    quint32 m_revisionId;
    quint32 m_fileId;
    quint32 m_folderId;
    quint32 m_creationDate;
    quint32 m_modificationDate;
    quint32 m_fileType;
    quint32 m_creator;
    qint64 m_dataForkSize;
    qint64 m_resourceForkSize;
    quint32 m_dataForkCrc;
    quint32 m_resourceForkCrc;
    quint32 m_ownerId;
    quint32 m_groupId;
    quint32 m_mode;
    quint32 m_fourthOwnershipWord;
    quint32 m_attributes;
    QString m_name;
    QByteArray m_securityDescriptor;
    QString m_targetPath;
    bool m_recentSuccess = false;
    bool m_64BitReady = true;
};

using FilePtr = QSharedPointer<File>;

} // namespace VT
