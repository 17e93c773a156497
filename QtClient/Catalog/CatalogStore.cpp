// The catalog's persistence: "theCatalog", its journal and the settings
// store's script statuses and kiosk set.
#include "QtClient/Catalog/Catalog.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "core/ProtobufFraming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VT {

namespace {

QString journalPath()
{
    return Paths::catalogFile() + QStringLiteral(".journal");
}

// A rename or a new file only survives a crash once its folder is synced.
void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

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

bool sameRecord(const CatalogInventoryRecord &a, const CatalogInventoryRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

constexpr CatalogRecordMapKind kMapKinds[] = {CatalogRecordMapKind::Inventory, CatalogRecordMapKind::DeferredInventory,
                                              CatalogRecordMapKind::FailedRequirements};

} // namespace

FilesetRecordMap &Catalog::recordMap(CatalogRecordMapKind kind)
{
    switch (kind) {
    case CatalogRecordMapKind::DeferredInventory:
        return _deferredInventory;
    case CatalogRecordMapKind::FailedRequirements:
        return _failedRequirements;
    case CatalogRecordMapKind::Inventory:
        break;
    }
    return _inventory;
}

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

CatalogHeader Catalog::currentHeader() const
{
    CatalogHeader h;
    h.initialize();
    h.modelNumber = _modelNumber;
    h.userIdLow = quint32(_userId);
    h.userIdHigh = quint32(_userId >> 32);
    h.reservedModelValue = _reservedModelValue;
    h.inventoryCount = quint32(_inventory.size());
    h.worklistCount = quint32(_worklist.size());
    h.deferredInventoryCount = quint32(_deferredInventory.size());
    h.failedRequirementsCount = quint32(_failedRequirements.size());
    return h;
}

CatalogFileContent Catalog::fileContent() const
{
    CatalogFileContent content;
    content.modelNumber = _modelNumber;
    content.userId = _userId;
    content.reservedModelValue = _reservedModelValue;
    for (const FilesetContainerPtr &c : _inventory)
        content.inventory.insert(c->revisionId(), recordOf(*c));
    for (const FilesetContainerPtr &c : _deferredInventory)
        content.deferredInventory.insert(c->revisionId(), recordOf(*c));
    for (const FilesetContainerPtr &c : _failedRequirements)
        content.failedRequirements.insert(c->revisionId(), recordOf(*c));
    content.worklist = _worklist;
    content.imagePaths = _imagePaths;
    content.pendingSoftwareUpdates = _pendingSoftwareUpdates;
    return content;
}

bool Catalog::needsRewrite() const
{
    // The journal names an action by type and revision; a damaged file's
    // duplicates can only be written whole.
    return m_rewriteNeeded || m_actionPositions.size() != _worklist.size();
}

void Catalog::rememberSavedState()
{
    m_saved.modelNumber = _modelNumber;
    m_saved.userId = _userId;
    m_saved.reservedModelValue = _reservedModelValue;
    for (CatalogRecordMapKind kind : kMapKinds) {
        QHash<quint32, CatalogInventoryRecord> &saved = m_saved.records[int(kind)];
        saved.clear();
        const FilesetRecordMap &map = recordMap(kind);
        saved.reserve(map.size());
        for (const FilesetContainerPtr &c : map)
            saved.insert(c->revisionId(), recordOf(*c));
    }
    m_saved.actionKeys.clear();
    m_saved.actionKeys.reserve(_worklist.size());
    for (const ActionContainerPtr &a : _worklist)
        m_saved.actionKeys.insert(actionKey(a->type, a->revisionId));
    m_saved.imagePaths = _imagePaths;
    m_saved.pendingSoftwareUpdates = _pendingSoftwareUpdates;
    m_changedFilesets.clear();
    m_changedActions.clear();
}

void Catalog::rememberChanges()
{
    if (_modelNumber != m_saved.modelNumber || _userId != m_saved.userId
        || _reservedModelValue != m_saved.reservedModelValue) {
        m_saved.modelNumber = _modelNumber;
        m_saved.userId = _userId;
        m_saved.reservedModelValue = _reservedModelValue;
    }
    for (quint32 revisionId : std::as_const(m_changedFilesets)) {
        for (CatalogRecordMapKind kind : kMapKinds) {
            QHash<quint32, CatalogInventoryRecord> &saved = m_saved.records[int(kind)];
            if (const FilesetContainerPtr c = recordMap(kind).value(revisionId))
                saved.insert(revisionId, recordOf(*c));
            else
                saved.remove(revisionId);
        }
    }
    for (quint64 key : std::as_const(m_changedActions)) {
        if (findAction(int(quint32(key >> 32)), quint32(key)))
            m_saved.actionKeys.insert(key);
        else
            m_saved.actionKeys.remove(key);
    }
    m_saved.imagePaths = _imagePaths;
    m_saved.pendingSoftwareUpdates = _pendingSoftwareUpdates;
    m_changedFilesets.clear();
    m_changedActions.clear();
}

void Catalog::moveUnreadableAside()
{
    if (!m_unreadable)
        return;
    const QString path = Paths::catalogFile();
    for (const QString &from : {path, journalPath()}) {
        const QString to = from + QStringLiteral(".unreadable");
        if (!QFile::exists(from))
            continue;
        QFile::remove(to);
        if (QFile::rename(from, to))
            VT_LOG(Log::Info, QStringLiteral("Kept the unreadable catalog file %1 as %2").arg(from, to));
        else
            VT_LOG(Log::Warn, QStringLiteral("Could not keep the unreadable catalog file %1 as %2").arg(from, to));
    }
    syncFolderOf(path);
    m_unreadable = false;
}

bool Catalog::rewriteCatalog()
{
    if (m_access == Access::ReadOnly)
        return false;
    const QString path = Paths::catalogFile();

    // Sized once: the file is built in memory and written with one call.
    qsizetype size =
        CatalogHeader::kSize
        + (_inventory.size() + _deferredInventory.size() + _failedRequirements.size()) * CatalogInventoryRecord::kSize
        + 8;
    for (const ActionContainerPtr &a : _worklist)
        size += CatalogActionRecord::kSize + a->dependencies.size() * CatalogActionRecord::kDependencySize
                + qsizetype(a->allowedTimeslots.size());
    for (const QString &p : _imagePaths)
        size += 8 + p.size() * 2;
    size += _pendingSoftwareUpdates.size() * 4;
    QByteArray bytes;
    bytes.reserve(size);
    CatalogFileWriter::appendHeader(bytes, currentHeader());
    for (const FilesetContainerPtr &c : _inventory)
        CatalogFileWriter::appendFilesetRecord(bytes, recordOf(*c));
    VT_LOG(Log::Debug, QStringLiteral("Saved %1 inventory records to the disk Catalog").arg(_inventory.size()));
    for (const FilesetContainerPtr &c : _deferredInventory)
        CatalogFileWriter::appendFilesetRecord(bytes, recordOf(*c));
    VT_LOG(Log::Debug,
           QStringLiteral("Saved %1 deferred inventory records to the disk Catalog").arg(_deferredInventory.size()));
    for (const ActionContainerPtr &a : _worklist)
        CatalogFileWriter::appendAction(bytes, *a);
    CatalogFileWriter::appendLists(bytes, _imagePaths, _pendingSoftwareUpdates);
    for (const FilesetContainerPtr &c : _failedRequirements)
        CatalogFileWriter::appendFilesetRecord(bytes, recordOf(*c));
    VT_LOG(Log::Debug, QStringLiteral("Saved %1 filesets with failed requirements to the disk Catalog")
                           .arg(_failedRequirements.size()));
    const quint32 crc = CatalogJournal::crc32Of(bytes);

    moveUnreadableAside();
    // A journal left by a crash after the commit below must not apply to the
    // new file, even where it repeats the old one byte for byte.
    if (m_journalSize > 0) {
        if (!appendToJournal(CatalogJournal::supersededEntry(quint64(bytes.size()), crc)))
            return false;
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("Error opening theCatalog for writing."));
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        VT_LOG(Log::Fatal, QStringLiteral("Error writing theCatalog: %1").arg(file.errorString()));
        file.cancelWriting();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                        | QFileDevice::ReadOther);
    if (!file.commit()) {
        VT_LOG(Log::Fatal, QStringLiteral("Failed to commit theCatalog file."));
        return false;
    }
    if (m_afterRewriteCommit)
        m_afterRewriteCommit();
    // The journal goes only once the new file is sure to be found.
    if (m_journalSize > 0 || QFile::exists(journalPath())) {
        syncFolderOf(path);
        QFile::remove(journalPath());
        syncFolderOf(path);
    }
    m_baseSize = bytes.size();
    m_baseCrc = crc;
    m_journalSize = 0;
    m_rewriteNeeded = false;
    rememberChanges();
    afterSave();
    return true;
}

bool Catalog::appendToJournal(const QByteArray &entry)
{
    const QByteArray name = QFile::encodeName(journalPath());
    const bool creating = m_journalSize == 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (creating ? O_TRUNC : 0), 0644);
    if (fd < 0) {
        VT_LOG(Log::Fatal, QStringLiteral("Error opening %1 for writing: %2")
                               .arg(journalPath(), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Whatever follows the last complete entry (a torn one) goes first.
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0
              && (info.st_size == off_t(m_journalSize) || ::ftruncate(fd, off_t(m_journalSize)) == 0)
              && ::lseek(fd, off_t(m_journalSize), SEEK_SET) == off_t(m_journalSize)
              && writeAll(fd, entry.constData(), entry.size()) && ::fdatasync(fd) == 0;
    if (!ok) {
        const int error = errno;
        // Back to the last complete entry, so the next append follows it.
        if (::ftruncate(fd, off_t(m_journalSize)) == 0)
            ::fdatasync(fd);
        VT_LOG(Log::Fatal, QStringLiteral("Error appending to %1: %2")
                               .arg(journalPath(), QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
    if (ok && creating)
        syncFolderOf(journalPath());
    if (ok)
        m_journalSize += entry.size();
    return ok;
}

bool Catalog::saveCatalog()
{
    if (m_access == Access::ReadOnly)
        return false;
    if (needsRewrite())
        return rewriteCatalog();

    CatalogJournal::ChangeSet changes;
    if (_modelNumber != m_saved.modelNumber || _userId != m_saved.userId
        || _reservedModelValue != m_saved.reservedModelValue)
        changes.setHeader(currentHeader());

    // What the saved state becomes once the entry is on disk.
    struct RecordChange
    {
        int map;
        quint32 revisionId;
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
    QList<QPair<quint64, bool>> actionChanges;
    for (quint64 key : std::as_const(m_changedActions)) {
        const int type = int(quint32(key >> 32));
        const quint32 revisionId = quint32(key);
        if (const ActionContainerPtr a = findAction(type, revisionId)) {
            changes.putAction(*a);
            actionChanges.append({key, true});
        } else if (m_saved.actionKeys.contains(key)) {
            changes.removeAction(type, revisionId);
            actionChanges.append({key, false});
        }
    }
    const bool listsChanged =
        _imagePaths != m_saved.imagePaths || _pendingSoftwareUpdates != m_saved.pendingSoftwareUpdates;
    if (listsChanged)
        changes.setLists(_imagePaths, _pendingSoftwareUpdates);

    if (!changes.isEmpty()) {
        QByteArray entry;
        if (m_journalSize == 0)
            entry = CatalogJournal::baseEntry(quint64(m_baseSize), m_baseCrc);
        entry += changes.entry();
        if (m_journalSize + entry.size() > m_baseSize / 2)
            return rewriteCatalog();
        if (!appendToJournal(entry))
            return false;

        m_saved.modelNumber = _modelNumber;
        m_saved.userId = _userId;
        m_saved.reservedModelValue = _reservedModelValue;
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
            m_saved.imagePaths = _imagePaths;
            m_saved.pendingSoftwareUpdates = _pendingSoftwareUpdates;
        }
    }
    m_changedFilesets.clear();
    m_changedActions.clear();
    afterSave();
    return true;
}

void Catalog::afterSave()
{
    VT_LOG(Log::Debug, QStringLiteral("Saved the catalog (model number: %1).").arg(_modelNumber));
    saveFilesetsInstalledViaKiosk();
    saveFilesetScriptStatus();
}

void Catalog::takeOver(CatalogFileContent &content)
{
    _modelNumber = content.modelNumber;
    _userId = content.userId;
    _reservedModelValue = content.reservedModelValue;
    for (CatalogRecordMapKind kind : kMapKinds) {
        FilesetRecordMap &map = recordMap(kind);
        map.clear();
        const QMap<quint32, CatalogInventoryRecord> &records =
            kind == CatalogRecordMapKind::Inventory
                ? content.inventory
                : (kind == CatalogRecordMapKind::DeferredInventory ? content.deferredInventory
                                                                   : content.failedRequirements);
        for (const CatalogInventoryRecord &r : records) {
            const auto c = FilesetContainerPtr::create(this, r.revisionId, r.version, r.filesetId, QString(), QString(),
                                                       r.status, qint64(r.statusTime));
            c->setRebootDeadline(r.rebootDeadline);
            c->setActiveFlag(r.active != 0 || c->isActive());
            map.insert(r.revisionId, c);
        }
    }
    _worklist = content.worklist;
    sortWorklist();
    _imagePaths = content.imagePaths;
    _pendingSoftwareUpdates = content.pendingSoftwareUpdates;
}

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
        if (result.listsRead) {
            _imagePaths = result.content.imagePaths;
            _pendingSoftwareUpdates = result.content.pendingSoftwareUpdates;
        }
        m_rewriteNeeded = true;
        m_unreadable = true;
        return false;
    }

    QFile journal(journalPath());
    const bool foundJournal = journal.open(QIODevice::ReadOnly);
    qsizetype intactJournal = 0;
    if (foundJournal) {
        const CatalogFileReader::JournalResult applied =
            CatalogFileReader::applyJournal(journal.readAll(), bytes, result.content);
        VT_LOG(Log::Info, QStringLiteral("Catalog journal %1: %2 entries applied%3")
                              .arg(journalPath())
                              .arg(applied.entriesApplied)
                              .arg(!applied.namesBase ? QStringLiteral(", it names another catalog file")
                                                      : (applied.complete ? QString()
                                                                          : QStringLiteral(", a torn or bad entry "
                                                                                           "ends it"))));
        intactJournal = applied.namesBase ? applied.intactBytes : 0;
    }
    takeOver(result.content);
    m_baseSize = bytes.size();
    m_baseCrc = CatalogJournal::crc32Of(bytes);
    // A rewrite marks the intact part as superseded before it commits.
    m_journalSize = intactJournal;
    m_rewriteNeeded = foundJournal;
    rememberSavedState();
    VT_LOG(Log::Debug, QStringLiteral("Catalog read (model number: %1).").arg(_modelNumber));
    if (foundJournal && m_access == Access::ReadWrite)
        rewriteCatalog();
    return true;
}

// Script statuses and the kiosk set.

void Catalog::setFilesetScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus &status)
{
    QList<gpb_client::FilesetScriptStatus> &list = _scriptStatuses[revisionId];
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
    if (_scriptStatuses.remove(revisionId))
        m_scriptStatusesChanged = true;
}

QList<gpb_client::FilesetScriptStatus> Catalog::scriptStatusesOf(quint32 revisionId) const
{
    return _scriptStatuses.value(revisionId);
}

void Catalog::saveFilesetScriptStatus()
{
    if (!m_scriptStatusesChanged || !_settings || m_access == Access::ReadOnly)
        return;
    VT_LOG(Log::Debug, QStringLiteral("Save Fileset Script status"));
    QVariantMap map;
    for (auto it = _scriptStatuses.cbegin(); it != _scriptStatuses.cend(); ++it) {
        QVariantList list;
        for (const gpb_client::FilesetScriptStatus &s : it.value())
            list.append(serializeMessage(s));
        map.insert(QString::number(it.key()), list);
    }
    _settings->setValue(QStringLiteral("ScriptStatus"), map);
    _settings->sync();
    m_scriptStatusesChanged = false;
}

void Catalog::loadFilesetScriptStatus()
{
    VT_LOG(Log::Debug, QStringLiteral("Load Fileset Script status"));
    _scriptStatuses.clear();
    m_scriptStatusesChanged = false;
    if (!_settings)
        return;
    const QVariantMap map = _settings->value(QStringLiteral("ScriptStatus")).toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        bool ok = false;
        const qulonglong number = it.key().toULongLong(&ok);
        const quint32 revisionId = ok && number <= 0xFFFFFFFFull ? quint32(number) : 0;
        QList<gpb_client::FilesetScriptStatus> &list = _scriptStatuses[revisionId];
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

void Catalog::saveFilesetsInstalledViaKiosk()
{
    if (!_settings || m_access == Access::ReadOnly)
        return;
    if (_kioskInstalled == m_savedKioskInstalled)
        return;
    QVariantList list;
    QList<quint32> ids(_kioskInstalled.cbegin(), _kioskInstalled.cend());
    std::sort(ids.begin(), ids.end());
    for (quint32 id : ids)
        list.append(id);
    _settings->setValue(QStringLiteral("FilesetsInstalledViaKiosk"), list);
    _settings->sync();
    m_savedKioskInstalled = _kioskInstalled;
}

void Catalog::loadFilesetsInstalledViaKiosk()
{
    _kioskInstalled.clear();
    if (_settings) {
        for (const QVariant &v : _settings->value(QStringLiteral("FilesetsInstalledViaKiosk")).toList())
            _kioskInstalled.insert(v.toUInt());
    }
    m_savedKioskInstalled = _kioskInstalled;
}

} // namespace VT
