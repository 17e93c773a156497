// The catalog's persistence: "theCatalog", its journal and the settings
// store's script statuses and kiosk set.
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProtobufFraming.h"
#include "servers/StatusServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

// The journal sits beside the catalog file under the same name plus ".journal", so one sync of
// their shared folder covers both.
QString journalPath()
{
    return Paths::catalogFile() + QStringLiteral(".journal");
}

// A rename or a new file only survives a crash once its folder is synced.
void syncFolderOf(const QString &path)
{
    // The folder is opened read-only just to obtain a descriptor for fsync. A folder that can't be
    // opened is skipped without an error, so callers get no word on whether the sync took place.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Loops because write() may accept only part of the data: data moves forward and size shrinks by
// what was taken. A call interrupted by a signal is repeated. A return of 0 counts as failure,
// which keeps the loop from spinning without progress. A size of 0 succeeds at once.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Compares raw bytes, so padding or a field left unset would count as a difference. Both sides
// must therefore be filled the same way, which is why recordOf() starts with initialize().
bool sameRecord(const CatalogInventoryRecord &a, const CatalogInventoryRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The loops that compare, remember and load filesets run over this array, and a kind's integer
// value is its index into m_saved.records. A kind missing here would be neither journaled nor
// loaded.
constexpr CatalogRecordMapKind kMapKinds[] = {CatalogRecordMapKind::Inventory, CatalogRecordMapKind::DeferredInventory,
                                              CatalogRecordMapKind::FailedRequirements};

} // namespace

// Returns the live map, not a copy, so takeOver() can clear and fill it through the reference. A
// value outside the handled cases ends up at the inventory.
FilesetRecordMap &Catalog::recordMap(CatalogRecordMapKind kind)
{
    switch (kind) {
    case CatalogRecordMapKind::DeferredInventory:
        return m_deferredInventory;
    case CatalogRecordMapKind::FailedRequirements:
        return m_failedRequirements;
    case CatalogRecordMapKind::Inventory:
        break;
    }
    return m_inventory;
}

// Flattens a container into the fixed-size record used for the file, the journal and the
// comparison with the saved state. The status time is narrowed to 32 bits here, and takeOver()
// widens it again when loading.
CatalogInventoryRecord Catalog::recordOf(const FilesetContainer &c) const
{
    CatalogInventoryRecord r;
    r.initialize();
    r.revisionId = c.revisionId();
    r.version = c.version();
    r.active = c.isActive() ? 1 : 0;
    r.status = c.status();
    r.statusTime = quint32(c.statusTime());
    r.rebootDeadline = c.rebootDeadline();
    r.filesetId = c.filesetId();
    return r;
}

// The counts are taken from the live containers, so nothing may be added or removed between this
// call and writing the records they describe. The user id is split into two 32-bit halves:
// 4294967298 (2^32 + 2) gives low 2 and high 1.
CatalogHeader Catalog::currentHeader() const
{
    CatalogHeader h;
    h.initialize();
    h.modelNumber = m_modelNumber;
    h.userIdLow = quint32(m_userId);
    h.userIdHigh = quint32(m_userId >> 32);
    h.reservedModelValue = m_reservedModelValue;
    h.inventoryCount = quint32(m_inventory.size());
    h.worklistCount = quint32(worklist().size());
    h.deferredInventoryCount = quint32(m_deferredInventory.size());
    h.failedRequirementsCount = quint32(m_failedRequirements.size());
    return h;
}

// Builds a snapshot in the same form that the file reader delivers and takeOver() accepts. Records
// are keyed by the container's own revision id.
CatalogFileContent Catalog::fileContent() const
{
    CatalogFileContent content;
    content.modelNumber = m_modelNumber;
    content.userId = m_userId;
    content.reservedModelValue = m_reservedModelValue;
    for (const FilesetContainerPtr &c : m_inventory)
        content.inventory.insert(c->revisionId(), recordOf(*c));
    for (const FilesetContainerPtr &c : m_deferredInventory)
        content.deferredInventory.insert(c->revisionId(), recordOf(*c));
    for (const FilesetContainerPtr &c : m_failedRequirements)
        content.failedRequirements.insert(c->revisionId(), recordOf(*c));
    content.worklist = worklist();
    content.imagePaths = m_imagePaths;
    content.pendingSoftwareUpdates = m_pendingSoftwareUpdates;
    return content;
}

// Decides between a journal entry and a full file. If two of three actions share type and
// revision, m_actionPositions holds two entries against a count of 3, and the mismatch forces the
// rewrite.
bool Catalog::needsRewrite() const
{
    // The journal names an action by type and revision; a damaged file's
    // duplicates can only be written whole.
    const qsizetype actions = worklist().size();
    return m_rewriteNeeded || m_actionPositions.size() != actions;
}

// Rebuilds the whole picture of what is on disk from the live state, at a cost that grows with the
// catalog. It fits right after a load, when both agree; after a rewrite, rememberChanges() updates
// just the touched entries.
void Catalog::rememberSavedState()
{
    m_saved.modelNumber = m_modelNumber;
    m_saved.userId = m_userId;
    m_saved.reservedModelValue = m_reservedModelValue;
    for (CatalogRecordMapKind kind : kMapKinds) {
        QHash<quint32, CatalogInventoryRecord> &saved = m_saved.records[int(kind)];
        saved.clear();
        const FilesetRecordMap &map = recordMap(kind);
        saved.reserve(map.size());
        for (const FilesetContainerPtr &c : map)
            saved.insert(c->revisionId(), recordOf(*c));
    }
    m_saved.actionKeys.clear();
    m_saved.actionKeys.reserve(worklist().size());
    for (const ActionContainerPtr &a : worklist())
        m_saved.actionKeys.insert(actionKey(a->type, a->revisionId));
    m_saved.imagePaths = m_imagePaths;
    m_saved.pendingSoftwareUpdates = m_pendingSoftwareUpdates;
    m_changedFilesets.clear();
    m_changedActions.clear();
}

// Brings m_saved up to date after a full rewrite by visiting only the revisions and actions marked
// as changed. A change that was not entered in m_changedFilesets or m_changedActions would leave
// m_saved stale, and later saves would compare against the wrong state.
void Catalog::rememberChanges()
{
    if (m_modelNumber != m_saved.modelNumber || m_userId != m_saved.userId
        || m_reservedModelValue != m_saved.reservedModelValue) {
        m_saved.modelNumber = m_modelNumber;
        m_saved.userId = m_userId;
        m_saved.reservedModelValue = m_reservedModelValue;
    }
    // A revision can move from one map to another, so each changed id is checked in all three:
    // present means store its current record, absent means forget it.
    for (quint32 revisionId : std::as_const(m_changedFilesets)) {
        for (CatalogRecordMapKind kind : kMapKinds) {
            QHash<quint32, CatalogInventoryRecord> &saved = m_saved.records[int(kind)];
            if (const FilesetContainerPtr c = recordMap(kind).value(revisionId))
                saved.insert(revisionId, recordOf(*c));
            else
                saved.remove(revisionId);
        }
    }
    // The key carries the type in its upper 32 bits and the revision in its lower 32, so
    // 0x0000000200000007 is type 2, revision 7.
    for (quint64 key : std::as_const(m_changedActions)) {
        if (findAction(int(quint32(key >> 32)), quint32(key)))
            m_saved.actionKeys.insert(key);
        else
            m_saved.actionKeys.remove(key);
    }
    m_saved.imagePaths = m_imagePaths;
    m_saved.pendingSoftwareUpdates = m_pendingSoftwareUpdates;
    m_changedFilesets.clear();
    m_changedActions.clear();
}

// Acts only after readCatalog() failed to parse the file. It has to run before the new catalog is
// committed, since the commit replaces whatever lies under that path.
void Catalog::moveUnreadableAside()
{
    if (!m_unreadable)
        return;
    const QString path = Paths::catalogFile();
    for (const QString &from : {path, journalPath()}) {
        const QString to = from + QStringLiteral(".unreadable");
        if (!QFile::exists(from))
            continue;
        // QFile::rename() refuses to overwrite, so an earlier kept copy is deleted first and just
        // the latest one remains.
        QFile::remove(to);
        if (QFile::rename(from, to))
            VT_LOG(Log::Info, QStringLiteral("Kept the unreadable catalog file %1 as %2").arg(from, to));
        else
            VT_LOG(Log::Warn, QStringLiteral("Could not keep the unreadable catalog file %1 as %2").arg(from, to));
    }
    syncFolderOf(path);
    // Cleared whether or not the renames worked: a failed rename is logged and the rewrite goes
    // on.
    m_unreadable = false;
}

// Writes the complete catalog and retires the journal. The order carries the crash safety: mark
// the journal as superseded, commit the new file, sync the folder, then delete the journal. The
// in-memory bookkeeping changes only after the commit, so an earlier failure returns false with
// the changed sets still filled for the next attempt.
bool Catalog::rewriteCatalog()
{
    if (m_access == Access::ReadOnly)
        return false;
    const QString path = Paths::catalogFile();

    // The file is built in memory and written with one call. Sized from the
    // counts, with one dependency per action and no time slots (the usual
    // case); a bigger file grows the buffer. Walking the worklist only to
    // size it would read every action from memory twice.
    qsizetype size = CatalogHeader::kSize
                     + (m_inventory.size() + m_deferredInventory.size() + m_failedRequirements.size())
                           * CatalogInventoryRecord::kSize
                     + 8;
    for (const ActionContainerPtr &a : worklist())
        size += CatalogActionRecord::kSize + a->dependencies.size() * CatalogActionRecord::kDependencySize
                + qsizetype(a->allowedTimeslots.size());
    // QString::size() counts UTF-16 units, so a path of 10 units adds 8 + 20 = 28 bytes to the
    // estimate.
    for (const QString &p : m_imagePaths)
        size += 8 + p.size() * 2;
    size += m_pendingSoftwareUpdates.size() * 4;
    QByteArray bytes;
    bytes.reserve(size);
    // The fileset containers, like the actions below, are scattered over the
    // heap and rarely in cache, so each is requested some records ahead: the
    // waits for memory then overlap instead of following one another. The
    // map's nodes are walked first on their own.
    std::vector<const FilesetContainer *> containers;
    // The vector is shared by the three calls and keeps its capacity between them. Its raw
    // pointers stay valid because the maps, which own the containers, are not modified while the
    // file is being built.
    const auto appendRecords = [&](const FilesetRecordMap &map) {
        containers.clear();
        containers.reserve(size_t(map.size()));
        for (const FilesetContainerPtr &c : map)
            containers.push_back(c.data());
        constexpr size_t kAhead = 16;
        for (size_t i = 0; i < containers.size(); ++i) {
            if (i + kAhead < containers.size()) {
                const char *next = reinterpret_cast<const char *>(containers[i + kAhead]);
                // Steps through the container 64 bytes at a time, so that an object spanning
                // several cache lines is requested as a whole.
                for (size_t line = 0; line < sizeof(FilesetContainer); line += 64)
                    __builtin_prefetch(next + line);
            }
            CatalogFileWriter::appendFilesetRecord(bytes, recordOf(*containers[i]));
        }
    };
    // From here on the order of the append calls is the file layout: header, inventory, deferred
    // inventory, actions, lists, failed requirements. A reader expecting this sequence would
    // misread the file if two of them were swapped.
    CatalogFileWriter::appendHeader(bytes, currentHeader());
    appendRecords(m_inventory);
    VT_LOG(Log::Debug, QStringLiteral("Saved %1 inventory records to the disk Catalog").arg(m_inventory.size()));
    appendRecords(m_deferredInventory);
    VT_LOG(Log::Debug,
           QStringLiteral("Saved %1 deferred inventory records to the disk Catalog").arg(m_deferredInventory.size()));
    // Each action and its dependency list are separate heap blocks, rarely
    // in cache: they are requested a few actions ahead, so the waits for
    // memory overlap instead of following one another.
    constexpr qsizetype kActionsAhead = 24;
    constexpr qsizetype kDependenciesAhead = 12;
    const QList<ActionContainerPtr> &list = worklist(); // closes the gaps of removals
    const qsizetype actions = list.size();
    const ActionContainerPtr *actionsData = list.constData();
    for (qsizetype i = 0; i < actions; ++i) {
        if (i + kActionsAhead < actions)
            __builtin_prefetch(actionsData[i + kActionsAhead].get());
        // Finding the dependency list means reading the action itself, so this distance is shorter
        // than the one above. Action 24 is requested at i = 0 and its dependency pointer is read
        // at i = 12, by which time the action has probably arrived.
        if (i + kDependenciesAhead < actions)
            __builtin_prefetch(actionsData[i + kDependenciesAhead]->dependencies.constData());
        CatalogFileWriter::appendAction(bytes, *actionsData[i]);
    }
    CatalogFileWriter::appendLists(bytes, m_imagePaths, m_pendingSoftwareUpdates);
    appendRecords(m_failedRequirements);
    VT_LOG(Log::Debug, QStringLiteral("Saved %1 filesets with failed requirements to the disk Catalog")
                           .arg(m_failedRequirements.size()));
    // Covers every byte of the new file. The same value goes into the superseded entry and later
    // into m_baseCrc, from which the next journal names its base.
    const quint32 crc = CatalogJournal::crc32Of(bytes);

    moveUnreadableAside();
    // A journal left by a crash after the commit below must not apply to the
    // new file, even where it repeats the old one byte for byte.
    if (m_journalSize > 0) {
        // If the marker can't be written, the save stops here, before the catalog file is
        // replaced.
        if (!appendToJournal(CatalogJournal::supersededEntry(quint64(bytes.size()), crc)))
            return false;
    }

    // QSaveFile writes to a temporary file and puts it in place on commit(), so an error up to
    // that point leaves the existing catalog untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("Error opening theCatalog for writing."));
        return false;
    }
    // The flush pushes buffered data out now, so that a full disk, for instance, shows up here and
    // the temporary file can be dropped.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        VT_LOG(Log::Fatal, QStringLiteral("Error writing theCatalog: %1").arg(file.errorString()));
        file.cancelWriting();
        return false;
    }
    // Set before the commit, so the file already has these permissions when it appears under its
    // final name.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    if (!file.commit()) {
        VT_LOG(Log::Fatal, QStringLiteral("Failed to commit theCatalog file."));
        return false;
    }
    // The optional hook runs while the new catalog is in place and the old journal, if there was
    // one, still exists.
    if (m_afterRewriteCommit)
        m_afterRewriteCommit();
    // The journal goes only once the new file is sure to be found.
    if (m_journalSize > 0 || QFile::exists(journalPath())) {
        // The first sync makes the new file's rename durable before the journal disappears; the
        // second does the same for the removal.
        syncFolderOf(path);
        QFile::remove(journalPath());
        syncFolderOf(path);
    }
    // The new file becomes the base for coming entries. With m_journalSize at 0, the next append
    // creates a fresh journal that opens with this size and CRC.
    m_baseSize = bytes.size();
    m_baseCrc = crc;
    m_journalSize = 0;
    m_rewriteNeeded = false;
    rememberChanges();
    afterSave();
    return true;
}

// Adds one entry at offset m_journalSize, the end of the last complete entry, and returns true
// only once the data is synced. With 500 intact bytes in a file of 530, the last 30 are cut off, a
// 40-byte entry lands at 500, and m_journalSize becomes 540.
bool Catalog::appendToJournal(const QByteArray &entry)
{
    const QByteArray name = QFile::encodeName(journalPath());
    // A size of 0 means no usable journal exists, so O_TRUNC discards any content still lying
    // under that name.
    const bool creating = m_journalSize == 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (creating ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        VT_LOG(Log::Fatal, QStringLiteral("Error opening %1 for writing: %2")
                               .arg(journalPath(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Whatever follows the last complete entry (a torn one) goes first.
    struct stat info;
    // The steps are chained so that the first failure stops the rest, which leaves errno
    // describing the step that failed.
    bool ok = ::fstat(fd, &info) == 0
              && (info.st_size == off_t(m_journalSize) || ::ftruncate(fd, off_t(m_journalSize)) == 0)
              && ::lseek(fd, off_t(m_journalSize), SEEK_SET) == off_t(m_journalSize)
              && writeAll(fd, entry.constData(), entry.size()) && ::fdatasync(fd) == 0;
    if (!ok) {
        // Saved first, because the clean-up calls below may overwrite errno before it is logged.
        const int error = errno;
        // Back to the last complete entry, so the next append follows it.
        if (::ftruncate(fd, off_t(m_journalSize)) == 0)
            ::fdatasync(fd);
        VT_LOG(Log::Fatal, QStringLiteral("Error appending to %1: %2")
                               .arg(journalPath(), QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
    // A new journal also needs its folder entry on disk; appending to an existing one leaves that
    // entry as it is.
    if (ok && creating)
        syncFolderOf(journalPath());
    if (ok)
        m_journalSize += entry.size();
    return ok;
}

// Saves by appending only the differences between the live state and m_saved, and falls back to a
// full rewrite when the journal can't express them or grows too large. m_saved and the changed
// sets are touched only after the append succeeds, so a failed save can be repeated without losing
// changes. With no differences it writes no entry and still returns true.
bool Catalog::saveCatalog()
{
    if (m_access == Access::ReadOnly)
        return false;
    if (needsRewrite())
        return rewriteCatalog();

    CatalogJournal::ChangeSet changes;
    if (m_modelNumber != m_saved.modelNumber || m_userId != m_saved.userId
        || m_reservedModelValue != m_saved.reservedModelValue)
        changes.setHeader(currentHeader());

    // What the saved state becomes once the entry is on disk.
    struct RecordChange
    {
        int map;
        quint32 revisionId;
        // Left empty when the revision was removed from that map.
        std::optional<CatalogInventoryRecord> record;
    };
    QList<RecordChange> recordChanges;
    for (quint32 revisionId : std::as_const(m_changedFilesets)) {
        for (CatalogRecordMapKind kind : kMapKinds) {
            const QHash<quint32, CatalogInventoryRecord> &saved = m_saved.records[int(kind)];
            const auto was = saved.constFind(revisionId);
            const FilesetContainerPtr c = recordMap(kind).value(revisionId);
            if (c) {
                const CatalogInventoryRecord r = recordOf(*c);
                // The changed set only says that a revision was touched. One that is back at its
                // saved values needs no entry.
                if (was != saved.cend() && sameRecord(*was, r))
                    continue;
                changes.putFilesetRecord(kind, r);
                recordChanges.append({int(kind), revisionId, r});
            } else if (was != saved.cend()) {
                changes.removeFilesetRecord(kind, revisionId);
                recordChanges.append({int(kind), revisionId, std::nullopt});
            }
        }
    }
    // Pairs an action's key with whether it still exists.
    QList<QPair<quint64, bool>> actionChanges;
    for (quint64 key : std::as_const(m_changedActions)) {
        const int type = int(quint32(key >> 32));
        const quint32 revisionId = quint32(key);
        // Only the keys of saved actions are remembered, not their contents, so a touched action
        // that still exists is written again without a comparison.
        if (const ActionContainerPtr a = findAction(type, revisionId)) {
            changes.putAction(*a);
            actionChanges.append({key, true});
        } else if (m_saved.actionKeys.contains(key)) {
            changes.removeAction(type, revisionId);
            actionChanges.append({key, false});
        }
    }
    const bool listsChanged =
        m_imagePaths != m_saved.imagePaths || m_pendingSoftwareUpdates != m_saved.pendingSoftwareUpdates;
    if (listsChanged)
        changes.setLists(m_imagePaths, m_pendingSoftwareUpdates);

    if (!changes.isEmpty()) {
        QByteArray entry;
        // The first entry of a new journal is preceded by one giving the size and CRC of the
        // catalog file it builds on, so that a journal beside a different file can be recognized
        // when loading.
        if (m_journalSize == 0)
            entry = CatalogJournal::baseEntry(quint64(m_baseSize), m_baseCrc);
        entry += changes.entry();
        // Keeps the journal within half the size of the base file. With a base of 10000 bytes and
        // a journal of 4900, an entry of 200 would reach 5100, above 5000, so the file is
        // rewritten. The changed sets are still full at this point, as rememberChanges() needs
        // them.
        if (m_journalSize + entry.size() > m_baseSize / 2)
            return rewriteCatalog();
        if (!appendToJournal(entry))
            return false;

        m_saved.modelNumber = m_modelNumber;
        m_saved.userId = m_userId;
        m_saved.reservedModelValue = m_reservedModelValue;
        for (const RecordChange &rc : std::as_const(recordChanges)) {
            if (rc.record)
                m_saved.records[rc.map].insert(rc.revisionId, *rc.record);
            else
                m_saved.records[rc.map].remove(rc.revisionId);
        }
        for (const auto &[key, present] : std::as_const(actionChanges)) {
            if (present)
                m_saved.actionKeys.insert(key);
            else
                m_saved.actionKeys.remove(key);
        }
        if (listsChanged) {
            m_saved.imagePaths = m_imagePaths;
            m_saved.pendingSoftwareUpdates = m_pendingSoftwareUpdates;
        }
    }
    // Also reached when no difference was found: each touched item has then been compared, so the
    // marks have served their purpose.
    m_changedFilesets.clear();
    m_changedActions.clear();
    afterSave();
    return true;
}

// Both ways of saving end here once they have succeeded. The kiosk set and the script statuses
// live in the settings store, and each function checks for itself whether there is anything to
// write.
void Catalog::afterSave()
{
    VT_LOG(Log::Debug, QStringLiteral("Saved the catalog (model number: %1).").arg(m_modelNumber));
    saveFilesetsInstalledViaKiosk();
    saveFilesetScriptStatus();
}

// Replaces the live catalog state with loaded content. It does not touch m_saved, so readCatalog()
// follows it with rememberSavedState().
void Catalog::takeOver(CatalogFileContent &content)
{
    m_modelNumber = content.modelNumber;
    m_userId = content.userId;
    m_reservedModelValue = content.reservedModelValue;
    // The daemon's status service shows the model the catalog works with;
    // the "-s" report only reads and leaves that service alone.
    if (m_access == Access::ReadWrite)
        StatusServer::instance()->setModelNumber(qint32(m_modelNumber));
    for (CatalogRecordMapKind kind : kMapKinds) {
        FilesetRecordMap &map = recordMap(kind);
        map.clear();
        const QMap<quint32, CatalogInventoryRecord> &records =
            kind == CatalogRecordMapKind::Inventory
                ? content.inventory
                : (kind == CatalogRecordMapKind::DeferredInventory ? content.deferredInventory
                                                                   : content.failedRequirements);
        for (const CatalogInventoryRecord &r : records) {
            // The records hold no text, so the two string arguments start out empty.
            const auto c = FilesetContainerPtr::create(this, r.revisionId, r.version, r.filesetId, QString(), QString(),
                                                       r.status, qint64(r.statusTime));
            c->setRebootDeadline(r.rebootDeadline);
            // The stored flag can switch a container on but not off: one that is already active
            // after construction stays active even if the record says 0.
            c->setActiveFlag(r.active != 0 || c->isActive());
            map.insert(r.revisionId, c);
        }
    }
    m_worklist = content.worklist;
    m_emptySlots = 0;
    sortWorklist();
    m_imagePaths = content.imagePaths;
    m_pendingSoftwareUpdates = content.pendingSoftwareUpdates;
}

// Loads the catalog file, applies the journal to the result and only then takes it over. It
// returns false if the file is missing or can't be parsed; in both cases the next save must write
// a whole file. Once the state is taken over the result is true, even if the rewrite at the end
// fails.
bool Catalog::readCatalog()
{
    const QString path = Paths::catalogFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Info, QStringLiteral("cannot find the catalog file: %1").arg(path));
        m_rewriteNeeded = true;
        return false;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    CatalogFileReader::Result result = CatalogFileReader::read(bytes, path);
    if (result.failure != CatalogFileReader::Failure::None) {
        // The image paths and pending updates are kept if the reader got that far, although the
        // rest of the content is dropped.
        if (result.listsRead) {
            m_imagePaths = result.content.imagePaths;
            m_pendingSoftwareUpdates = result.content.pendingSoftwareUpdates;
        }
        m_rewriteNeeded = true;
        m_unreadable = true;
        return false;
    }

    QFile journal(journalPath());
    const bool foundJournal = journal.open(QIODevice::ReadOnly);
    qsizetype intactJournal = 0;
    if (foundJournal) {
        // The raw file bytes are passed along so the journal's base can be checked against them;
        // the changes go into result.content, before containers are built from it.
        const CatalogFileReader::JournalResult applied =
            CatalogFileReader::applyJournal(journal.readAll(), bytes, result.content);
        VT_LOG(Log::Info, QStringLiteral("Catalog journal %1: %2 entries applied%3")
                              .arg(journalPath())
                              .arg(applied.entriesApplied)
                              .arg(!applied.namesBase ? QStringLiteral(", it names another catalog file")
                                                      : (applied.complete ? QString()
                                                                          : QStringLiteral(", a torn or bad entry "
                                                                                           "ends it"))));
        // Bytes after the last good entry are left out, so the next append overwrites them. A
        // journal for another file counts as 0 bytes and is simply removed by the rewrite, without
        // a superseded entry.
        intactJournal = applied.namesBase ? applied.intactBytes : 0;
    }
    takeOver(result.content);
    m_baseSize = bytes.size();
    // Taken from the file as read, not from the content with the journal applied, because this is
    // the file a journal has to name.
    m_baseCrc = CatalogJournal::crc32Of(bytes);
    // A rewrite marks the intact part as superseded before it commits.
    m_journalSize = intactJournal;
    // Any journal found is to be folded into a new file. If the rewrite below fails, the flag
    // stays set and the next save tries again.
    m_rewriteNeeded = foundJournal;
    // Has to come before the rewrite, which updates m_saved only for items marked as changed.
    rememberSavedState();
    VT_LOG(Log::Debug, QStringLiteral("Catalog read (model number: %1).").arg(m_modelNumber));
    if (foundJournal && m_access == Access::ReadWrite)
        rewriteCatalog();
    return true;
}

// Script statuses and the kiosk set.

void Catalog::setFilesetScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus &status)
{
    QList<gpb_client::FilesetScriptStatus> &list = m_scriptStatuses[revisionId];
    bool replaced = false;
    for (gpb_client::FilesetScriptStatus &s : list) {
        if (s.file_id() == status.file_id()) {
            s = status;
            replaced = true;
        }
    }
    if (!replaced)
        list.append(status);
    m_scriptStatusesChanged = true;
}

void Catalog::clearScriptStatuses(quint32 revisionId)
{
    // remove() reports whether an entry existed, so clearing an unknown revision does not cause a
    // settings write.
    if (m_scriptStatuses.remove(revisionId))
        m_scriptStatusesChanged = true;
}

QList<gpb_client::FilesetScriptStatus> Catalog::scriptStatusesOf(quint32 revisionId) const
{
    return m_scriptStatuses.value(revisionId);
}

// Writes the whole collection as one settings value, a map from the revision id in decimal text to
// a list of serialized messages. Without a change, a settings store or write access it does
// nothing.
void Catalog::saveFilesetScriptStatus()
{
    if (!m_scriptStatusesChanged || !m_settings || m_access == Access::ReadOnly)
        return;
    VT_LOG(Log::Debug, QStringLiteral("Save Fileset Script status"));
    QVariantMap map;
    for (auto it = m_scriptStatuses.cbegin(); it != m_scriptStatuses.cend(); ++it) {
        QVariantList list;
        for (const gpb_client::FilesetScriptStatus &s : it.value())
            list.append(serializeMessage(s));
        map.insert(QString::number(it.key()), list);
    }
    m_settings->setValue(QStringLiteral("ScriptStatus"), map);
    m_settings->sync();
    m_scriptStatusesChanged = false;
}

void Catalog::loadFilesetScriptStatus()
{
    VT_LOG(Log::Debug, QStringLiteral("Load Fileset Script status"));
    m_scriptStatuses.clear();
    // What is loaded matches the store, so it must not count as a change to be written back.
    m_scriptStatusesChanged = false;
    if (!m_settings)
        return;
    const QVariantMap map = m_settings->value(QStringLiteral("ScriptStatus")).toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool ok = false;
        const qulonglong number = it.key().toULongLong(&ok);
        // A key that is not a number or exceeds 32 bits is filed under revision 0: "4294967295" is
        // accepted, "4294967296" becomes 0. Several such keys share one list, which is why
        // statuses are appended rather than assigned.
        const quint32 revisionId = ok && number <= 0xFFFFFFFFull ? quint32(number) : 0;
        QList<gpb_client::FilesetScriptStatus> &list = m_scriptStatuses[revisionId];
        for (const QVariant &v : it.value().toList()) {
            const QByteArray bytes = v.toByteArray();
            if (bytes.isEmpty())
                continue;
            gpb_client::FilesetScriptStatus status;
            // An unparsable record is kept as far as it was read.
            status.ParsePartialFromArray(bytes.constData(), int(bytes.size()));
            list.append(status);
        }
    }
}

// Detects changes by comparing with the set last loaded or written, so no separate flag is needed
// and an id added and removed again causes no write.
void Catalog::saveFilesetsInstalledViaKiosk()
{
    if (!m_settings || m_access == Access::ReadOnly)
        return;
    if (m_kioskInstalled == m_savedKioskInstalled)
        return;
    QVariantList list;
    QList<quint32> ids(m_kioskInstalled.cbegin(), m_kioskInstalled.cend());
    // A hash set has no fixed order; sorting makes equal sets produce equal settings, so {7, 3} is
    // stored as 3, 7.
    std::sort(ids.begin(), ids.end());
    for (quint32 id : ids)
        list.append(id);
    m_settings->setValue(QStringLiteral("FilesetsInstalledViaKiosk"), list);
    m_settings->sync();
    m_savedKioskInstalled = m_kioskInstalled;
}

void Catalog::loadFilesetsInstalledViaKiosk()
{
    m_kioskInstalled.clear();
    if (m_settings) {
        for (const QVariant &v : m_settings->value(QStringLiteral("FilesetsInstalledViaKiosk")).toList())
            m_kioskInstalled.insert(v.toUInt());
    }
    // Makes the loaded set the reference for the next save. Without a settings store both sets end
    // up empty.
    m_savedKioskInstalled = m_kioskInstalled;
}

} // namespace VT
