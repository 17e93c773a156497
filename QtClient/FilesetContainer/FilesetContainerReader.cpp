// Reading a container file into a FilesetContainer.

#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/FilesetContainerHeader.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/PropertyList.h"
#include "core/StatusDisplay.h"
#include "core/TextHelpers.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <limits>

namespace VT {

namespace {

// A file record of this name never enters the file table. It only tells the folder loop of
// readContainerFile that its folder is to carry the placeholder flag.
const QString kPlaceholderName = QStringLiteral(".vtplaceholder");

// Folder IDs whose paths do not come from their names.
bool isSpecialFolderId(quint32 id)
{
    // The range takes in 141 to 145, ends included, so 140 and 146 are ordinary folders. The
    // reader lets these IDs pass with a name it would refuse for other folders.
    return id == Folder::kRootFolderId || id == FilesetContainer::kUsersFolderId
           || (id >= FilesetContainer::kImagingDriversFolderId && id <= FilesetContainer::kTrustStoreFolderId);
}

qint32 progressSteps(quint32 files, quint32 folders)
{
    // The sum is formed in 64 bits because two 32-bit counts could wrap. 3,000,000,000 files and
    // 2,000,000,000 folders give 5,000,000,000, which is then capped at 2,147,483,647 to fit the
    // display's signed counter.
    return qint32(qMin<quint64>(quint64(files) + folders, quint64(std::numeric_limits<qint32>::max())));
}

} // namespace

// What the reader shows while it runs, put back on every exit.
struct FilesetContainer::ReadProgress
{
    // Keeps the text shown so far and replaces it with the activity. With a null display nothing
    // is saved, and the other methods do nothing either.
    explicit ReadProgress(StatusDisplay *display, const QString &activity)
        : m_display(display)
    {
        if (!m_display)
            return;
        m_savedText = m_display->statusText();
        m_display->setStatusText(activity);
    }
    // Covers the error returns of the reader, where nobody calls restore by hand.
    ~ReadProgress() { restore(); }
    void restore()
    {
        if (!m_display)
            return;
        // Only the text comes back as it was; maximum and current value are set to 0, not to what
        // they were before.
        m_display->setProgressMax(0);
        m_display->setProgressCurrent(0);
        m_display->setStatusText(m_savedText);
        // Forgetting the display makes a second call harmless: after an explicit restore the
        // destructor finds null and leaves alone whatever text was set in the meantime.
        m_display = nullptr;
    }
    void start(qint32 steps)
    {
        if (m_display) {
            m_display->setProgressMax(steps);
            m_display->setProgressCurrent(0);
        }
    }
    void step()
    {
        if (m_display)
            m_display->incrementProgress();
    }

    // Not owned. Null when none was given, and again once restore has run.
    StatusDisplay *m_display;
    QString m_savedText;
};

// Works in two stages: readContainerFile fills properties and tables, then buildPathsForAllFolders
// derives the target paths from them. The paths are not built when the read fails, and the
// destructor of the progress object then resets the display.
int FilesetContainer::processFilesetContainer()
{
    VT_LOG(Log::Trace, QStringLiteral("Start processing Fileset Container %1").arg(displayName(true)));
    ReadProgress progress(m_statusDisplay,
                          QCoreApplication::translate("FilesetContainer", "Processing %1").arg(displayName(true)));
    if (readContainerFile(progress) != 0)
        return -1;
    progress.restore();
    buildPathsForAllFolders();
    VT_LOG(Log::Info, QStringLiteral("Done processing Container %1").arg(displayName(true)));
    // Done last, so the activity text and the log lines above still show the name held before the
    // read; from here on the name is the one derived from the container's properties.
    m_name = filesetName(m_properties);
    return 0;
}

// The step tells where reading stopped: 1 in the file records, 2 in the folder records. The tables
// are emptied because the records before the damaged one are already in them, and a partial
// revision must not be taken for a whole one.
void FilesetContainer::deleteDamagedContainer(int step, const QString &path)
{
    QFile::remove(path);
    VT_LOG(Log::Fatal, QStringLiteral("(Step %1) Damaged Fileset Container!  The container will be deleted.  "
                                      "(Fileset ID: %2, path: %3)")
                           .arg(step)
                           .arg(m_filesetId)
                           .arg(path));
    m_folders.clear();
    m_files.clear();
    if (step == 1) {
        m_folderPaths.clear();
        m_filePaths.clear();
    }
}

// Reads in the order header, properties, file records, folder records. A container that cannot be
// opened stays on disk, while one that opens but fails a check on its header or records is
// deleted.
int FilesetContainer::readContainerFile(ReadProgress &progress)
{
    const QString path = containerFolder();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal,
               QStringLiteral("Cannot open fileset container for reading: %1  (%2)").arg(path, file.errorString()));
        return -1;
    }
    const qint64 fileSize = file.size();

    const QByteArray headerBytes = file.read(FilesetContainerHeader::kSize);
    if (headerBytes.size() < FilesetContainerHeader::kSize) {
        VT_LOG(Log::Fatal, QStringLiteral("Wrong Fileset Container, %1, version:%2 header size read!")
                               .arg(displayName(true))
                               .arg(m_version));
        VT_LOG(Log::Fatal,
               QStringLiteral("expected: %1 read: %2").arg(FilesetContainerHeader::kSize).arg(headerBytes.size()));
        // Deleting makes room for a new copy: downloadFilesetContainer keeps a container that is
        // already there, so a bad one left behind would be met again at the next read.
        QFile::remove(path);
        return -1;
    }
    const FilesetContainerHeader header = FilesetContainerHeader::fromFileBytes(headerBytes.constData());
    // Revision ID and version both have to match this object before anything is taken from the
    // file. The header's fileset ID is only logged, not compared.
    if (header.revisionId() != m_revisionId) {
        VT_LOG(Log::Fatal, QStringLiteral("Wrong Fileset Container RevisionID downloaded!"));
        VT_LOG(Log::Fatal, QStringLiteral("expected: %1 downloaded: %2").arg(m_revisionId).arg(header.revisionId()));
        QFile::remove(path);
        return -1;
    }
    if (header.version() != m_version) {
        VT_LOG(Log::Fatal, QStringLiteral("Wrong Fileset Container version downloaded: %1").arg(displayName(true)));
        VT_LOG(Log::Fatal, QStringLiteral("expected: %1 downloaded: %2").arg(m_version).arg(header.version()));
        QFile::remove(path);
        return -1;
    }
    VT_LOG(Log::Info,
           QStringLiteral("Fileset Container ID %1, revision ID %2 has version %3. It contains %4 files and %5 folders")
               .arg(header.filesetId())
               .arg(header.revisionId())
               .arg(header.version())
               .arg(header.fileCount())
               .arg(header.folderCount()));
    progress.start(progressSteps(header.fileCount(), header.folderCount()));

    if (header.propertiesLength() != 0) {
        // A length beyond the end of the file reads short and is ignored.
        const qint64 wanted = qMin<qint64>(header.propertiesLength(), fileSize - file.pos());
        // The request is limited to what the file still holds. With a stated length of 5000 and
        // 1200 bytes left, 1200 are read, the size check below fails and m_properties stays as it
        // was.
        const QByteArray block = file.read(qMax<qint64>(wanted, 0));
        if (block.size() == qsizetype(header.propertiesLength())) {
            m_properties = parsePlist(block).values;
            // Overwrites a flag set earlier through setInstallerFlag; without the key it becomes
            // false.
            m_installer = m_properties.value(FilesetProperty::kIsPatchInstaller, false).toBool();
        }
    }

    // The records are found by the header's offset, not by where the property block ended, so a
    // block that was absent or read short does not shift them. A failed seek is only logged, and
    // the record checks below still apply.
    if (!file.seek(header.firstRecordOffset())) {
        if (!file.errorString().isEmpty())
            VT_LOG(Log::Info, QStringLiteral("Error seeking in fileset ID %1, revision ID %2 - %3 (%4)")
                                  .arg(m_filesetId)
                                  .arg(m_revisionId)
                                  .arg(file.errorString(), path));
        else
            VT_LOG(Log::Info, QStringLiteral("Unknown error seeking fileset ID %1, revision ID %2 (%3)")
                                  .arg(m_filesetId)
                                  .arg(m_revisionId)
                                  .arg(path));
    }

    // Filled by the file loop and used by the folder loop, which works because the file records
    // are read first.
    QSet<quint32> placeholderFolders;
    for (quint32 i = 0; i < header.fileCount(); ++i) {
        progress.step();
        const qint64 start = file.pos();
        const QByteArray fixedBytes = file.read(FileRecordFixed::kSize);
        if (fixedBytes.size() < FileRecordFixed::kSize) {
            deleteDamagedContainer(1, path);
            return -1;
        }
        const FileRecordFixed record = FileRecordFixed::fromFileBytes(fixedBytes.constData());
        RecordTail tail;
        // The order matters: the lengths are used only after the magic matched, and the name is
        // tested only after readRecordTail has filled it. One bad record rejects the whole
        // container.
        if (record.magic != kContainerRecordMagic
            || !readRecordTail(file, start, FileRecordFixed::kSize, record.recordLength, record.nameLength,
                               record.securityDescriptorLength, tail)
            || !isUsableRecordName(tail.name)) {
            deleteDamagedContainer(1, path);
            return -1;
        }
        if (tail.name == kPlaceholderName) {
            // Mode bits of 0 count as self-healing, and such a placeholder leaves its folder
            // unmarked.
            const bool selfHealing = (record.verificationFlags & FileSystemObject::kVerificationModeMask) == 0;
            if (!selfHealing)
                placeholderFolders.insert(record.folderId);
            VT_LOG(Log::Trace, QStringLiteral("There is a .vtplaceholderfile (fileId = %1, folderId = %2) - %3")
                                   .arg(record.fileId)
                                   .arg(record.folderId)
                                   .arg(selfHealing ? QStringLiteral("selfHealing, so don't care")
                                                    : QStringLiteral("not selfHealing, set flag for the folder")));
        } else if (!m_files.contains(record.fileId)) {
            // The first record of a file ID wins; a later duplicate is skipped without an error.
            m_files.insert(record.fileId, FilePtr::create(record, m_revisionId, std::move(tail.name),
                                                          std::move(tail.securityDescriptor)));
        }
        // The next record is found from this one's start and length, wherever reading the tail
        // ended. A record at 1000 with length 120 is followed by one at 1120.
        file.seek(start + record.recordLength);
    }

    for (quint32 i = 0; i < header.folderCount(); ++i) {
        progress.step();
        const qint64 start = file.pos();
        const QByteArray fixedBytes = file.read(FolderRecordFixed::kSize);
        if (fixedBytes.size() < FolderRecordFixed::kSize) {
            deleteDamagedContainer(2, path);
            return -1;
        }
        const FolderRecordFixed record = FolderRecordFixed::fromFileBytes(fixedBytes.constData());
        RecordTail tail;
        if (record.magic != kContainerRecordMagic
            || !readRecordTail(file, start, FolderRecordFixed::kSize, record.recordLength, record.nameLength,
                               record.securityDescriptorLength, tail)
            || (!isSpecialFolderId(record.folderId) && !isUsableRecordName(tail.name))) {
            deleteDamagedContainer(2, path);
            return -1;
        }
        const bool placeholder = placeholderFolders.contains(record.folderId);
        const FolderPtr folder = FolderPtr::create(record, std::move(tail.name), std::move(tail.securityDescriptor));
        folder->setPlaceholder(placeholder);
        if (placeholder) {
            VT_LOG(
                Log::Trace,
                QStringLiteral("Current folder contains .vtplaceholder, propagate the flag to each parent directory"));
            // Parent IDs may form a loop; each folder is marked once.
            QSet<quint32> marked;
            // Climbs from the direct parent until an ID has no folder or comes up again. If 7 and
            // 8 name each other as parent, 7 and 8 are marked and the second 7 ends the walk.
            quint32 parentId = record.parentFolderId;
            while (!marked.contains(parentId)) {
                const FolderPtr parent = folderById(parentId);
                if (!parent)
                    break;
                marked.insert(parentId);
                parent->setPlaceholder(true);
                parentId = parent->parentFolderId();
            }
        }
        // As with files, the first record of an ID is kept. A duplicate that is dropped here has
        // still passed its placeholder mark on to its parents.
        if (!m_folders.contains(record.folderId))
            m_folders.insert(record.folderId, folder);
        file.seek(start + record.recordLength);
    }

    file.close();
    // Reached only after every record was read, so an error return does not set it, even though
    // the properties may already have been replaced.
    m_loaded = true;
    VT_LOG(Log::Debug, QStringLiteral("Prepare data structures for %1 folders").arg(header.folderCount()));
    return 0;
}

// Opens the file itself, so the caller must pass one that is not open yet. It stays open on
// return, positioned behind the header after a full read. Unlike the reader it deletes nothing and
// does not compare the revision ID.
bool FilesetContainer::readContainerHeaderIsVersion(QFile &file, quint32 version)
{
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal,
               QStringLiteral("VTBFilesetContainerIsVersion - Cannot open fileset container: %1").arg(file.fileName()));
        return false;
    }
    const QByteArray bytes = file.read(FilesetContainerHeader::kSize);
    if (bytes.size() < FilesetContainerHeader::kSize) {
        VT_LOG(Log::Fatal, QStringLiteral("VTBFilesetContainerIsVersion - Wrong Fileset Container header size read!"));
        VT_LOG(Log::Fatal, QStringLiteral("VTBFilesetContainerIsVersion - expected: %1 read: %2")
                               .arg(FilesetContainerHeader::kSize)
                               .arg(bytes.size()));
        return false;
    }
    return FilesetContainerHeader::fromFileBytes(bytes.constData()).version() == version;
}

} // namespace VT
