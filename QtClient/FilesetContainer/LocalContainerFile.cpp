/*
 * Finds, checks and reads the fileset containers and forks kept in the local store, and answers
 * requests from them. findLocalFilesetData is the shared lookup: the properties request, the fork
 * request and the container check all go through it, and with an upstream it may have the engine
 * queue a fetch. What is known about forks sits in one process-wide cache behind a mutex, so code
 * that removes or replaces a fork on disk has to drop its cached size too. Container readers that
 * throw start at openLocalContainer, which checks the header and leaves the device right behind
 * it.
 */
#include "QtClient/FilesetContainer/LocalContainerFile.h"

#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Monitoring.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace VT {

namespace {

// With an upstream, forks with lower IDs are never queued for fetching by findLocalFilesetData;
// they are looked for on disk.
constexpr quint32 kFirstFetchableFileId = 200;
constexpr quint64 kBytesPerKiB = 1024;
const QString kPlaceholderName = QStringLiteral(".vtplaceholder");

// Throws a std::exception type, which is what answerFilesetPropertiesRequest catches to go on with
// its next pair.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

[[noreturn]] void failDamaged(const LocalContainerFile &container)
{
    fail(QStringLiteral("(Step 1) Damaged Fileset Container! The container will be deleted. (Fileset ID: %1, path: %2)")
             .arg(container.expectedRevisionId)
             .arg(container.containerPath));
}

// Three independent notes on forks, all keyed by forkKey and guarded by the one mutex: sizes of
// forks found, forks pending, and forks marked absent. Setting one does not clear the others, so a
// fork can be in more than one of them until the caller tidies up.
struct ForkCache
{
    QMutex mutex;
    std::unordered_map<quint64, quint64> sizes;
    std::unordered_set<quint64> pending;
    std::unordered_set<quint64> absent;
};

// A local static is created on first use, and the language guarantees that threads arriving
// together wait for that one construction.
ForkCache &forkCache()
{
    static ForkCache cache;
    return cache;
}

// The letter goes above the 32 bits of the ID, so the two forks of a file never collide: 'D'
// (0x44) with ID 300 gives 0x440000012C, 'R' (0x52) gives 0x520000012C.
quint64 forkKey(quint32 fileId, char fork)
{
    return (quint64(quint8(fork)) << 32) + fileId;
}

// Drops the size only; unlike forgetFork, it leaves an absent mark in place.
void forgetForkSize(quint32 fileId, char fork)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.sizes.erase(forkKey(fileId, fork));
}

// Hits and misses mean something only for a store that caches an upstream's data, so without one
// nothing is counted.
void countLookup(const LocalStoreEngine &engine, bool hit)
{
    if (engine.hasUpstream())
        Monitoring::counter(hit ? Monitoring::MetricId::CacheHitTotal : Monitoring::MetricId::CacheMissTotal)
            .increment();
}

// With an upstream the version is part of the name ("VT7v3F"); without one there is a single
// container per ID ("VT7F"), and its header has to tell the version.
QString localContainerPath(quint32 revisionId, quint32 version, const LocalStoreEngine &engine)
{
    return engine.hasUpstream() ? versionedStoreContainerPath(revisionId, version, engine.storeRoot())
                                : storeContainerPath(revisionId, engine.storeRoot());
}

// Reads one fork's presence for checkLocalContainerForks: missing when it is
// not in the store with the record's size or its content fails the CRC.
bool forkIsMissing(quint32 fileId, quint32 version, char fork, qint64 recordSize, quint32 recordCrc, bool checkCrc,
                   LocalStoreEngine &engine)
{
    quint64 size = 0;
    // Passing false for checkPending makes the lookup go to the disk instead of queueing a fetch.
    // A fork whose size differs from the record counts as missing without its CRC being computed.
    if (findLocalFilesetData(fileId, version, fork, size, false, engine) != 0 || size != quint64(recordSize))
        return true;
    // A CRC of 0 in the record means that there is none to compare with, so the size alone
    // decides.
    if (!checkCrc || recordCrc == 0)
        return false;
    const QString path = storeForkPath(fileId, fork, engine.storeRoot());
    if (fileCrc32(path) == recordCrc)
        return false;
    // The fork, its side file and the cached size have to go together. If the size stayed in the
    // cache, the next lookup would report the deleted fork as present.
    QFile::remove(path);
    QFile::remove(crcSideFilePath(fileId, fork, engine.storeRoot()));
    forgetForkSize(fileId, fork);
    VT_LOG(Log::Info, QStringLiteral("deleted %1 fork fileID: %2 because of invalid crc")
                          .arg(fork == 'D' ? QStringLiteral("data") : QStringLiteral("resource"))
                          .arg(fileId));
    return true;
}

} // namespace

LocalStoreEngine::~LocalStoreEngine() = default;

// Throws when the file cannot be opened, is shorter than a header or carries another revision ID.
// The header is stored in the container for the caller, and the returned device, which the caller
// owns, stands at the first byte after it.
std::unique_ptr<QIODevice> openLocalContainer(LocalContainerFile &container)
{
    auto file = std::make_unique<QFile>(container.containerPath);
    if (!file->open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open fileset container for reading: %1  (%2)")
                 .arg(file->errorString(), container.containerPath));
    const QByteArray bytes = file->read(FilesetContainerHeader::kSize);
    if (bytes.size() < FilesetContainerHeader::kSize)
        fail(QStringLiteral("Wrong Fileset Container, %1, header size read!\nexpected: %1 read: %2")
                 .arg(FilesetContainerHeader::kSize)
                 .arg(bytes.size()));
    container.header = FilesetContainerHeader::fromFileBytes(bytes.constData());
    if (container.header.revisionId() != container.expectedRevisionId)
        fail(QStringLiteral("Wrong Fileset Container RevisionID downloaded!\nexpected: %1 downloaded: %2")
                 .arg(container.expectedRevisionId)
                 .arg(container.header.revisionId()));
    return file;
}

// Relies on the position that openLocalContainer leaves, as the properties follow the header
// directly. The length from the header is capped by what the file still holds: 5000 announced with
// 1200 bytes left reads 1200.
QByteArray readLocalContainerProperties(LocalContainerFile &container)
{
    const std::unique_ptr<QIODevice> device = openLocalContainer(container);
    const qint64 available = device->size() - device->pos();
    return device->read(qMin<qint64>(container.header.propertiesLength(), available));
}

QByteArray readContainerProperties(FilesetContainerHeaderCheck &container)
{
    return readLocalContainerProperties(container);
}

// The caller must have placed the device at the first record. One damaged record makes the whole
// call throw, so a partial list is never returned.
QList<ContainerFileEntry> readContainerFileEntries(const LocalContainerFile &container, QIODevice &device)
{
    QList<ContainerFileEntry> entries;
    for (quint32 i = 0; i < container.header.fileCount(); ++i) {
        const qint64 start = device.pos();
        const QByteArray fixedBytes = device.read(FileRecordFixed::kSize);
        if (fixedBytes.size() < FileRecordFixed::kSize)
            failDamaged(container);
        const FileRecordFixed record = FileRecordFixed::fromFileBytes(fixedBytes.constData());
        // The tail holds the variable part after the fixed fields. The next turn of the loop reads
        // from wherever readRecordTail leaves the device.
        RecordTail tail;
        if (record.magic != kContainerRecordMagic
            || !readRecordTail(device, start, FileRecordFixed::kSize, record.recordLength, record.nameLength,
                               record.securityDescriptorLength, tail)
            || !isUsableRecordName(tail.name))
            failDamaged(container);
        // Placeholders only keep a folder alive and are not real content, so the list can be
        // shorter than the header's file count.
        if (tail.name != kPlaceholderName)
            entries.append({record.fileId, record.dataForkSize, record.resourceForkSize});
    }
    return entries;
}

ContainerFileList readLocalContainerFileList(LocalContainerFile &container)
{
    const std::unique_ptr<QIODevice> device = openLocalContainer(container);
    const FilesetContainerHeader &header = container.header;
    VT_LOG(Log::Info,
           QStringLiteral("Fileset Container ID %1, revision ID %2 has version %3. It contains %4 files and %5 folders")
               .arg(header.filesetId())
               .arg(header.revisionId())
               .arg(header.version())
               .arg(header.fileCount())
               .arg(header.folderCount()));
    // The properties lie between the header and the records and are jumped over here.
    if (!device->seek(header.firstRecordOffset()))
        fail(QStringLiteral("Error seeking in fileset ID %1, revision ID %2 - %3 (%4)")
                 .arg(header.filesetId())
                 .arg(header.revisionId())
                 .arg(device->errorString(), container.containerPath));
    ContainerFileList list{container.expectedRevisionId, header.version(), readContainerFileEntries(container, *device),
                           container.containerPath};
    VT_LOG(Log::Info, QStringLiteral("Total number of files read: %1").arg(list.entries.size()));
    return list;
}

// On a miss, size keeps the value the caller gave it.
bool cachedForkSize(quint32 fileId, char fork, quint64 &size)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    const auto it = cache.sizes.find(forkKey(fileId, fork));
    if (it == cache.sizes.end())
        return false;
    size = it->second;
    return true;
}

bool isForkPending(quint32 fileId, char fork)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    return cache.pending.count(forkKey(fileId, fork)) != 0;
}

// emplace() does not overwrite: if a size is already known, the new one is ignored. To replace it,
// call forgetFork first.
void cacheForkSize(quint32 fileId, char fork, quint64 size)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.sizes.emplace(forkKey(fileId, fork), size);
}

void setForkPending(quint32 fileId, char fork, bool pending)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    if (pending)
        cache.pending.insert(forkKey(fileId, fork));
    else
        cache.pending.erase(forkKey(fileId, fork));
}

void clearForkCacheForTest()
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.sizes.clear();
    cache.pending.clear();
    cache.absent.clear();
}

// A pending mark survives this call; only setForkPending ends it, apart from the reset for tests.
void forgetFork(quint32 fileId, char fork)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.sizes.erase(forkKey(fileId, fork));
    cache.absent.erase(forkKey(fileId, fork));
}

// findLocalFilesetData does not look at these marks; a caller that wants to skip an absent fork
// asks isForkAbsent itself.
void markForkAbsent(quint32 fileId, char fork)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.absent.insert(forkKey(fileId, fork));
}

bool isForkAbsent(quint32 fileId, char fork)
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    return cache.absent.count(forkKey(fileId, fork)) != 0;
}

// Forgets the absent marks alone, so those forks can be tried again while known sizes stay usable.
void clearAbsentForks()
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    cache.absent.clear();
}

quint64 knownForkCount()
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    return cache.sizes.size();
}

quint64 absentForkCount()
{
    ForkCache &cache = forkCache();
    QMutexLocker lock(&cache.mutex);
    return cache.absent.size();
}

// Gives 0 with the size when the data is here, -1 when it is not, and -5 when a fetch has just
// been queued and the caller should ask again later. Only forks can give -5. On the other results,
// size is not set.
int findLocalFilesetData(quint32 id, quint32 version, char kind, quint64 &size, bool checkPending,
                         LocalStoreEngine &engine)
{
    const bool upstream = engine.hasUpstream();
    if (kind == 'F') {
        const QString path = localContainerPath(id, version, engine);
        const QFileInfo info(path);
        // With an upstream a symbolic link is refused; without one, a link to a file is accepted.
        const bool isFile = upstream ? info.isFile() && !info.isSymLink() : info.exists() && !info.isDir();
        QFile file(path);
        // The name alone is not enough: without an upstream it carries no version, so the header
        // is read to make sure that the container is the one asked for.
        if (isFile && FilesetContainer::readContainerHeaderIsVersion(file, version)) {
            size = quint64(info.size());
            countLookup(engine, true);
            return 0;
        }
        countLookup(engine, false);
        return -1;
    }
    if (kind != 'D' && kind != 'R')
        return -1;
    // A known size answers without touching the disk and comes before the pending check. The file
    // is not looked at again, so the entry holds until someone forgets it.
    if (cachedForkSize(id, kind, size)) {
        countLookup(engine, true);
        return 0;
    }
    // In this mode a fork that is not in the cache counts as not here, even if a file exists,
    // because it may still be arriving. It is queued only when it is neither pending nor served by
    // the upstream; otherwise the answer is a plain -1.
    if (upstream && id >= kFirstFetchableFileId && checkPending) {
        countLookup(engine, false);
        if (!isForkPending(id, kind) && !engine.isServedByUpstream(id, kind)) {
            engine.queueForkFetch(id, kind);
            return -5;
        }
        return -1;
    }
    const QFileInfo fork(storeForkPath(id, kind, engine.storeRoot()));
    if (fork.exists() && !fork.isDir()) {
        size = quint64(fork.size());
        // Caching the size spares the next lookup the disk access.
        cacheForkSize(id, kind, size);
        countLookup(engine, true);
        return 0;
    }
    countLookup(engine, false);
    return -1;
}

// The reply has one entry per requested pair, in the same order, and a repeated pair is answered
// twice.
QByteArray answerFilesetPropertiesRequest(const QList<QPair<quint32, quint32>> &pairs, LocalStoreEngine &engine)
{
    gpb_server::FilesetPropertiesList reply;
    for (const auto &[revisionId, version] : pairs) {
        gpb_server::FilesetProperty *property = reply.add_fs_property();
        property->set_id(revisionId);
        property->set_version(version);
        // Set in advance, so that a pair which fails at any later step goes out as "not found, do
        // not ask again".
        property->set_found(false);
        property->set_askagainlater(false);
        quint64 size = 0;
        const int found = findLocalFilesetData(revisionId, version, 'F', size, false, engine);
        if (found == -1 && engine.hasUpstream()) {
            // The flag is the opposite of the engine's answer: a request that was not forwarded is
            // to be repeated by the client.
            property->set_askagainlater(!engine.forwardPropertiesRequest(revisionId, version));
        } else if (found == 0) {
            QString path = QStringLiteral("%1/FILESETS/VT%2").arg(engine.storeRoot()).arg(revisionId);
            if (engine.hasUpstream())
                path += QStringLiteral("v%1").arg(version);
            path += QLatin1Char('F');
            // Caught per pair, so one unreadable container is logged and reported as not found
            // while the others are still answered.
            try {
                LocalContainerFile container(revisionId, path);
                const QByteArray properties = readLocalContainerProperties(container);
                property->set_plist_data(properties.constData(), size_t(properties.size()));
                property->set_found(true);
            } catch (const std::exception &e) {
                VT_LOG(Log::Fatal, QStringLiteral("Failed to read FS container %1: %2")
                                       .arg(revisionId)
                                       .arg(QString::fromUtf8(e.what())));
            }
        }
    }
    std::string bytes;
    reply.SerializeToString(&bytes);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Gives 0 when all forks are here, -1 when some are missing and -5 when the caller should wait.
// With collect the missing ones are gathered in the list; without it, the first one ends the check
// and is put in firstMissing. The list should come in empty, since leftover entries alone make the
// result -1.
int checkRequestedForks(const QList<ForkRequestItem> &items, bool collect, QList<QPair<quint32, char>> &missing,
                        ForkRequestItem &firstMissing, LocalStoreEngine &engine)
{
    int result = 0;
    for (const ForkRequestItem &item : items) {
        // An empty fork has no file in the store, so a lookup would wrongly report it as missing.
        if (item.size == 0)
            continue;
        quint64 size = 0;
        const int found = findLocalFilesetData(item.fileId, item.version, item.fork, size, true, engine);
        if (found == -5) {
            // Waiting does not end the loop: the remaining items are still looked at, which also
            // gets their fetches queued.
            result = -5;
            continue;
        }
        if (found == 0 && size == item.size)
            continue;
        if (engine.hasUpstream()) {
            // A request that the engine does not forward now counts as "wait", not as missing.
            if (!engine.forwardForkRequest(item)) {
                result = -5;
                continue;
            }
            if (collect) {
                missing.append({item.fileId, item.fork});
                continue;
            }
            firstMissing = item;
            return -1;
        }
        // Without an upstream there is nowhere else to get the fork from, so a wrong size points
        // to damage and is logged even when collecting.
        if (found == 0)
            VT_LOG(Log::Fatal, QStringLiteral("File VT%1%2 incorrect size on disk, fileset could be damaged")
                                   .arg(item.fileId)
                                   .arg(QLatin1Char(item.fork)));
        if (collect) {
            missing.append({item.fileId, item.fork});
            continue;
        }
        if (found != 0)
            VT_LOG(Log::Fatal, QStringLiteral("File VT%1%2 not found on disk, fileset could be damaged")
                                   .arg(item.fileId)
                                   .arg(QLatin1Char(item.fork)));
        firstMissing = item;
        return -1;
    }
    // Missing forks outweigh waiting: with one fork collected and another at -5, the result is -1.
    return missing.isEmpty() ? result : -1;
}

// Maps the container ID to its path. The pattern takes "VT12F" but neither "VT12v3F" nor
// "temp-VT12F", so versioned containers and those still being received stay out.
QMap<quint32, QString> scanLocalContainers(const QString &storeRoot)
{
    static const QRegularExpression kContainerName(QStringLiteral("^VT(\\d+)F$"));
    QMap<quint32, QString> containers;
    namespace fs = std::filesystem;
    std::error_code error;
    // The overloads with an error code report trouble without throwing. An unreadable folder gives
    // a logged error and an empty map; an error midway keeps what was found so far.
    fs::directory_iterator it(fs::path(QFile::encodeName(filesetsFolder(storeRoot)).toStdString()), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        const QRegularExpressionMatch match = kContainerName.match(name);
        // Kept apart from the loop's error, so that one entry whose type cannot be read is skipped
        // without ending the scan.
        std::error_code typeError;
        if (!match.hasMatch() || !it->is_regular_file(typeError))
            continue;
        // A number above 4294967295 does not fit an ID; such a file is skipped instead of being
        // listed under a wrong ID.
        bool fits = false;
        const quint32 id = match.captured(1).toUInt(&fits);
        if (fits)
            containers.insert(id, QFile::decodeName(QByteArray::fromStdString(it->path().string())));
    }
    if (error)
        VT_LOG(Log::Fatal, QStringLiteral("Error during the read of Data Folder/FILESETS: %1")
                               .arg(QString::fromStdString(error.message())));
    return containers;
}

// Walks the file records and notes which forks have to be fetched. It gives -1 when the container
// cannot be opened, -4 for a damaged header, -2 for a wrong revision, -3 for a wrong version, and
// -5 for a damaged record or too little space. Entries added before a -5 stay in the list, so the
// result has to be checked first.
int checkLocalContainerForks(quint32 revisionId, quint32 version, QList<ForkCheckEntry> &entries, bool missingOnly,
                             LocalStoreEngine &engine)
{
    const QString path = localContainerPath(revisionId, version, engine);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Info, QStringLiteral("can't open local Fileset Container %1").arg(path));
        return -1;
    }
    const QByteArray headerBytes = file.read(FilesetContainerHeader::kSize);
    // A short read becomes a default header and is left to the same magic word check as a full
    // one.
    const FilesetContainerHeader header = headerBytes.size() == FilesetContainerHeader::kSize
                                              ? FilesetContainerHeader::fromFileBytes(headerBytes.constData())
                                              : FilesetContainerHeader();
    if (!header.hasMagicWords()) {
        VT_LOG(Log::Info, QStringLiteral("local Fileset Container %1 has damaged header").arg(path));
        return -4;
    }
    if (header.revisionId() != revisionId) {
        VT_LOG(Log::Info, QStringLiteral("local Fileset Container %1 has wrong filesetID").arg(path));
        return -2;
    }
    if (header.version() != version) {
        VT_LOG(Log::Info, QStringLiteral("local Fileset Container %1 has wrong version").arg(path));
        return -3;
    }
    quint64 needed = 0;
    file.seek(header.firstRecordOffset());
    for (quint32 i = 0; i < header.fileCount(); ++i) {
        const qint64 start = file.pos();
        const QByteArray fixedBytes = file.read(FileRecordFixed::kSize);
        const FileRecordFixed record = fixedBytes.size() == FileRecordFixed::kSize
                                           ? FileRecordFixed::fromFileBytes(fixedBytes.constData())
                                           : FileRecordFixed();
        // A record length below the fixed part would read the same record
        // again and again.
        if (record.magic != kContainerRecordMagic || record.recordLength < quint32(FileRecordFixed::kSize)) {
            VT_LOG(Log::Info, QStringLiteral("error reading from local Fileset Container %1").arg(path));
            return -5;
        }
        ForkCheckEntry entry;
        entry.fixedRecord = fixedBytes;
        // A fork of size 0 is not looked up and never counts as missing.
        if (record.dataForkSize != 0)
            entry.missingData =
                forkIsMissing(record.fileId, version, 'D', record.dataForkSize, record.dataForkCrc, true, engine);
        // When the data fork is missing, the file has to be fetched anyway, so the costly CRC of
        // the resource fork is left out; its presence and size are still checked.
        if (record.resourceForkSize != 0)
            entry.missingResource = forkIsMissing(record.fileId, version, 'R', record.resourceForkSize,
                                                  record.resourceForkCrc, !entry.missingData, engine);
        // Sizes are signed in the record. A negative one adds 0, as the cast would otherwise turn
        // it into a huge number.
        if (entry.missingData)
            needed += quint64(qMax<qint64>(record.dataForkSize, 0));
        if (entry.missingResource)
            needed += quint64(qMax<qint64>(record.resourceForkSize, 0));
        if (entry.missingData || entry.missingResource || !missingOnly)
            entries.append(entry);
        // Jumps over the name and the other variable parts by the record's own length: a record at
        // 4096 with length 512 is followed by one at 4608.
        file.seek(start + record.recordLength);
    }
    // Measured after the loop, so space freed by forks deleted for a bad CRC is already included.
    // A negative answer counts as no space.
    const quint64 available = quint64(qMax<qint64>(availableDiskSpace(engine.storeRoot()), 0));
    // More than the needed bytes must be free; an exact fit is refused.
    if (available <= needed) {
        VT_LOG(Log::Fatal, QStringLiteral("aborting download of fileset container %1, version %2 because its too big "
                                          "(space required = %3 kb, space left = %4 kb")
                               .arg(revisionId)
                               .arg(version)
                               .arg(needed / kBytesPerKiB)
                               .arg(available / kBytesPerKiB));
        return -5;
    }
    return 0;
}

} // namespace VT
