/*
 * Brings the wanted files of one fileset revision into the data store over HTTP.
 * processFilesetFiles() drives the work: it takes the revision's metadata from a cache or the bus,
 * gets the index unless it is already on disk, and turns index and wanted ids into byte ranges.
 * Each range is downloaded to a scratch file and unpacked into the store, and at the end the
 * stored files are checked against the expected sizes and CRCs. The metadata cache is shared state
 * guarded by m_cacheMutex, which is not held during a bus request.
 */
#include "transfer/FilesetSyncProcessor.h"

#include "core/BusNames.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "messaging/MessagingControllerBase.h"
#include "transfer/DownloadManager.h"
#include "transfer/TmpDataFolder.h"
#include "transfer/ZstdFilesetExtractor.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>

#include <fstream>
#include <limits>
#include <stdexcept>

namespace {

constexpr const char *kMetadataRequestFailed =
    "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";
const QLatin1String kProcessFiles("processFilesetFiles");

// Goes through Qt's file name encoding, the same one qtPath() decodes with, so a name survives the
// way there and back.
std::filesystem::path localPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

QString qtPath(const std::filesystem::path &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QUrl urlOf(const std::string &text)
{
    return QUrl(QString::fromStdString(text));
}

// The prefix is fixed, so messages from checkStoredFiles() also appear under processFilesetFiles.
void logFatal(const QString &text)
{
    VT_LOG(VT::Log::Fatal, QStringLiteral("[FilesetSyncProcessor::%1] %2").arg(kProcessFiles, text));
}

} // namespace

FilesetSyncProcessor::FilesetSyncProcessor(const Security *security)
    : m_security(security)
{ }

FilesetSyncProcessor::~FilesetSyncProcessor() = default;

// With a null controller, metadata can still come from unexpired cache entries, but a fetch
// throws.
void FilesetSyncProcessor::setMessagingController(msg::MessagingControllerBase *messagingController)
{
    m_controller = messagingController;
}

// Gives the time both for storing cache entries and for testing their expiry, so a clock set in
// m_now governs the two alike.
std::chrono::steady_clock::time_point FilesetSyncProcessor::now() const
{
    return m_now ? m_now() : std::chrono::steady_clock::now();
}

gpb_https_filesets::RevisionMetadataList
FilesetSyncProcessor::fetchFilesetMetaInfoFromNats(const gpb_https_filesets::RevisionMetadataRequest &request)
{
    if (!m_controller)
        throw std::runtime_error(kMetadataRequestFailed);
    const std::string payload = request.SerializeAsString();
    const msg::Message reply = m_controller->request(
        msg::Message(VT::Bus::kHttpsFilesetsMetadataSubject, QByteArray(payload.data(), qsizetype(payload.size()))),
        kMetadataRequestTimeoutMs, {});
    gpb_https_filesets::RevisionMetadataList list;
    if (!list.ParseFromArray(reply.data.constData(), int(reply.data.size())))
        throw std::runtime_error(kMetadataRequestFailed);
    // Caching happens here, so a direct call to this method also fills the cache for later
    // getRevisionMetadata() calls.
    cacheRevisionMetadata(list);
    return list;
}

void FilesetSyncProcessor::cacheRevisionMetadata(const gpb_https_filesets::RevisionMetadataList &list)
{
    const auto expiry = now() + kMetadataLifetime;
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    for (const gpb_https_filesets::RevisionMetadata &item : list.items()) {
        // Other statuses are not cached, so a revision that was not ready is asked for again on
        // the next call.
        if (item.status() != gpb_https_filesets::Success)
            continue;
        // A newer answer for the same revision and version replaces the old entry and starts its
        // lifetime afresh.
        m_metadataCache[{item.revision_id(), item.fileset_version()}] = CachedMetadata{item, expiry};
    }
}

// Cached entries come first in the answer and fetched ones after them, so its order can differ
// from the request: asking for A and B with only B cached gives B, then A. Callers must match
// items by id and version, not by position.
gpb_https_filesets::RevisionMetadataList
FilesetSyncProcessor::getRevisionMetadata(const gpb_https_filesets::RevisionMetadataRequest &request)
{
    gpb_https_filesets::RevisionMetadataList answer;
    gpb_https_filesets::RevisionMetadataRequest missing;
    {
        // The block ends the lock before the fetch below. fetchFilesetMetaInfoFromNats() locks the
        // same non-recursive mutex to store its result and would deadlock if it were still held.
        const auto current = now();
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        for (const gpb_https_filesets::RevisionMetadataRequestItem &item : request.items()) {
            const auto cached = m_metadataCache.find({item.revision_id(), item.version()});
            // An entry whose expiry equals the current time already counts as expired.
            if (cached != m_metadataCache.end() && current < cached->second.expiry)
                *answer.add_items() = cached->second.metadata;
            else
                *missing.add_items() = item;
        }
    }
    if (missing.items_size() > 0) {
        const gpb_https_filesets::RevisionMetadataList fetched = fetchFilesetMetaInfoFromNats(missing);
        for (const gpb_https_filesets::RevisionMetadata &item : fetched.items())
            *answer.add_items() = item;
    }
    return answer;
}

gpb_https_filesets::RevisionMetadata
FilesetSyncProcessor::getRevisionMetadata(const gpb_https_filesets::RevisionMetadataRequestItem &item)
{
    gpb_https_filesets::RevisionMetadataRequest request;
    *request.add_items() = item;
    const gpb_https_filesets::RevisionMetadataList answer = getRevisionMetadata(request);
    // An empty list is possible when the server answers without items; items(0) below needs at
    // least one.
    if (answer.items_size() == 0)
        throw std::runtime_error(QStringLiteral("The server sent no HTTP fileset metadata for revision %1 version %2")
                                     .arg(item.revision_id())
                                     .arg(item.version())
                                     .toStdString());
    return answer.items(0);
}

gpb_https_filesets::RevisionMetadata FilesetSyncProcessor::getRevisionMetadata(quint32 revisionId, quint32 version)
{
    gpb_https_filesets::RevisionMetadataRequestItem item;
    item.set_revision_id(revisionId);
    item.set_version(version);
    return getRevisionMetadata(item);
}

bool FilesetSyncProcessor::isFilesetAvailableViaHttp(quint32 revisionId, quint32 version)
{
    // Any status but NotFound gives true, which is wider than processFilesetFiles(), where only
    // Success goes on to a download.
    return getRevisionMetadata(revisionId, version).status() != gpb_https_filesets::NotFound;
}

gpb_https_filesets::Index FilesetSyncProcessor::parseIndexFile(const std::filesystem::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error("Failed to open index file: " + path.string());
    gpb_https_filesets::Index index;
    if (!index.ParseFromIstream(&file))
        throw std::runtime_error("Failed to parse index file: " + path.string());
    return index;
}

// Walks each data file in index order, with sum as the offset of the current entry, and joins
// neighbouring wanted files into one range. Take sizes 100, 50, 30 and 20 for files 1 to 4 with 1,
// 2 and 4 wanted: file 3 closes the range 0-149, and the end of the list closes 180-199. Each
// range carries its own entries, so the extractor knows which files its bytes hold.
QList<DataSuffixRange> FilesetSyncProcessor::identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index &index,
                                                                                 const std::set<quint64> &wanted)
{
    QList<DataSuffixRange> ranges;
    for (const gpb_https_filesets::DataIndexEntry &dataFile : index.entries()) {
        quint64 sum = 0;
        bool inRange = false;
        quint64 rangeStart = 0;
        gpb_https_filesets::DataIndexEntry current;
        // sum is the offset just past the last wanted file, and the range end is inclusive, hence
        // the minus one. It must therefore run before the unwanted file's size is added to sum.
        auto emitRange = [&] {
            DataSuffixRange range;
            range.entry = std::move(current);
            range.range.start = qint64(rangeStart);
            range.range.end = sum - 1;
            range.range.hasEnd = true;
            ranges.append(std::move(range));
            current = gpb_https_filesets::DataIndexEntry();
            inRange = false;
        };
        for (const gpb_https_filesets::FileIndexEntry &file : dataFile.entries()) {
            // A file's data and resource parts both count towards the space it takes up in the
            // data file.
            const quint64 size = file.compressed_data_size() + file.compressed_resource_size();
            // There are no bytes to download for such a file, so it is created empty right here.
            // Skipping the rest leaves an open range open and the offset unchanged.
            if (size == 0) {
                QFile empty(qtPath(resolveDestinationPath(file)));
                if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw std::runtime_error(
                        QStringLiteral("[identifyDownloadRangesPerDataSuffix]: Unable to create file empty file for "
                                       "fileId %1")
                            .arg(file.file_id())
                            .toStdString());
                continue;
            }
            if (wanted.count(file.file_id())) {
                if (!inRange) {
                    inRange = true;
                    // processFilesetFiles() looks up the download link by this suffix, so each new
                    // range needs it.
                    current.set_data_suffix(dataFile.data_suffix());
                    rangeStart = sum;
                }
                *current.add_entries() = file;
            } else if (inRange) {
                emitRange();
            }
            // Unwanted files move the offset too, because ranges count from the start of the whole
            // data file.
            sum += size;
        }
        // A range that reaches the last file has no unwanted file behind it to close it.
        if (inRange)
            emitRange();
    }
    return ranges;
}

// Downloads the compressed index to a scratch file and unpacks it to indexPath. The link from the
// metadata may be used directly when the Tornel cannot deliver. Errors leave as exceptions, which
// processFilesetFiles() turns into -1.
void FilesetSyncProcessor::ensureIndex(const std::filesystem::path &indexPath,
                                       const gpb_https_filesets::RevisionMetadata &metadata)
{
    const QUrl url = urlOf(metadata.index_url());
    std::shared_ptr<QTemporaryFile> scratch = VT::makeScratchFile(QStringLiteral("index-XXXXXX"));
    std::shared_ptr<QFileDevice> output = scratch;
    DownloadManager(m_controller, m_security)
        .downloadUrl(HttpDownloadRequest{url, output, kTransferTimeoutSeconds, kDownloadRetries, {}}, true);
    // Closing flushes buffered bytes, which must be on disk before the extractor opens the file by
    // its name.
    scratch->close();
    ZstdExtractor(localPath(scratch->fileName())).extract(indexPath);
}

// Goes on after a bad file, so one call logs every mismatch and removes every file that fails its
// check.
bool FilesetSyncProcessor::checkStoredFiles(quint32 revisionId, const WantedFiles &wanted)
{
    bool allRight = true;
    for (const auto &[id, expected] : wanted) {
        // Ids are 64 bits wide here but the store's paths take 32. Without this test 4294967297
        // would be cut to 1 and a different file would be checked, and perhaps removed.
        if (id > std::numeric_limits<quint32>::max()) {
            logFatal(QStringLiteral("File id %1 of fileset %2 is beyond the data store's 32-bit ids")
                         .arg(id)
                         .arg(revisionId));
            allRight = false;
            continue;
        }
        const QString path = VT::Paths::fileDataPath(quint32(id));
        const QFileInfo info(path);
        if (!info.exists()) {
            logFatal(QStringLiteral("File %1 of fileset %2 did not arrive").arg(id).arg(revisionId));
            allRight = false;
            continue;
        }
        // An expected CRC of 0 means none is known: the file is not read, both sides are 0 and the
        // size alone decides.
        const quint32 crc = expected.crc != 0 ? VT::fileCrc32(path) : 0;
        if (quint64(info.size()) == expected.size && crc == expected.crc)
            continue;
        logFatal(QStringLiteral("File %1 of fileset %2 does not match its record (%3 bytes, CRC %4; expected %5 bytes, "
                                "CRC %6), removing it")
                     .arg(id)
                     .arg(revisionId)
                     .arg(info.size())
                     .arg(crc)
                     .arg(expected.size)
                     .arg(expected.crc));
        // Removed so that the wrong content does not stay in the store under this id.
        QFile::remove(path);
        allRight = false;
    }
    return allRight;
}

// Returns 0 when every wanted file is in place and matches, the metadata status when that is not
// Success, and -1 for failures after that.
qint32 FilesetSyncProcessor::processFilesetFiles(quint32 revisionId, quint32 version, const WantedFiles &wanted)
{
    // Stands outside the try block, so a failed metadata request reaches the caller as an
    // exception and not as -1.
    const gpb_https_filesets::RevisionMetadata metadata = getRevisionMetadata(revisionId, version);
    if (metadata.status() != gpb_https_filesets::Success) {
        logFatal(QStringLiteral("HTTP Fileset Metadata not available yet or failed to fetch %1").arg(revisionId));
        return qint32(metadata.status());
    }
    try {
        const std::filesystem::path indexPath = localPath(VT::Paths::filesetIndexFile(revisionId, version));
        std::error_code error;
        // The error_code form does not throw; a path that cannot be examined counts as missing and
        // leads to a download.
        if (!std::filesystem::exists(indexPath, error)) {
            try {
                ensureIndex(indexPath, metadata);
            } catch (const std::exception &e) {
                logFatal(QStringLiteral("Failed to download index for fileset %1: %2")
                             .arg(revisionId)
                             .arg(QString::fromStdString(e.what())));
                return -1;
            }
        }
        gpb_https_filesets::Index index;
        try {
            index = parseIndexFile(indexPath);
        } catch (const std::exception &e) {
            logFatal(QStringLiteral("Failed to parse index for fileset %1: %2")
                         .arg(revisionId)
                         .arg(QString::fromStdString(e.what())));
            // A later call downloads it again instead of failing the same way.
            std::filesystem::remove(indexPath, error);
            return -1;
        }

        std::set<quint64> ids;
        for (const auto &entry : wanted)
            ids.insert(entry.first);
        // May throw for an id beyond 32 bits or an empty file that cannot be created; the outer
        // handler turns that into -1.
        const QList<DataSuffixRange> ranges = identifyDownloadRangesPerDataSuffix(index, ids);
        // Gives the extractor the expected size of each file as its limit. at() finds every entry,
        // because ranges hold wanted files only.
        const auto limitOf = [&wanted](const gpb_https_filesets::FileIndexEntry &entry) {
            return std::uint64_t(wanted.at(entry.file_id()).size);
        };
        DownloadManager manager(m_controller, m_security);
        for (const DataSuffixRange &range : ranges) {
            const auto link = metadata.data_url().find(range.entry.data_suffix());
            if (link == metadata.data_url().end()) {
                logFatal(QStringLiteral("Missing download link for data_suffix %1 per fileset %2")
                             .arg(range.entry.data_suffix())
                             .arg(revisionId));
                // The other ranges are still fetched; checkStoredFiles() then notices whichever
                // files are absent because of this one.
                continue;
            }
            VT_LOG(VT::Log::Info, QStringLiteral("[FilesetSyncProcessor::%1] Processing range %2 for data_suffix %3")
                                      .arg(kProcessFiles, QString::fromLatin1(VT::makeRangeHeaderValue(range.range)))
                                      .arg(range.entry.data_suffix()));
            try {
                const QUrl url = urlOf(link->second);
                // Each range gets its own scratch file: a download resumes where its output file
                // ends, so leftover bytes of another range would be taken for the start of this
                // one.
                std::shared_ptr<QTemporaryFile> scratch = VT::makeScratchFile(QStringLiteral("data-XXXXXX"));
                std::shared_ptr<QFileDevice> output = scratch;
                manager.downloadUrl(
                    HttpDownloadRequest{url, output, kTransferTimeoutSeconds, kDownloadRetries, range.range}, true);
                VT_LOG(VT::Log::Info, QStringLiteral("[FilesetSyncProcessor::%1] decompressing files from %2")
                                          .arg(kProcessFiles, scratch->fileName()));
                scratch->close();
                // range.entry lists just the files inside this range, in the order of their bytes,
                // which is how the scratch file is laid out.
                ZstdFilesetExtractor(localPath(scratch->fileName()), range.entry)
                    .extractFiles(&FilesetSyncProcessor::resolveDestinationPath, limitOf);
            } catch (const std::exception &e) {
                logFatal(QStringLiteral("Failed to download chunk and append to the final file %1: %2")
                             .arg(revisionId)
                             .arg(QString::fromStdString(e.what())));
                // One failed range ends the whole call; files unpacked from earlier ranges stay in
                // the store.
                return -1;
            }
        }
        // Only files that are all there and right count: a range without a
        // link, or a file the index does not list, leaves the rest to the
        // binary protocol.
        return checkStoredFiles(revisionId, wanted) ? 0 : -1;
    } catch (const std::exception &e) {
        logFatal(QStringLiteral("Failed to process files for filesets %1: %2")
                     .arg(revisionId)
                     .arg(QString::fromStdString(e.what())));
        return -1;
    }
}

// Maps an index entry to its place in the data store, for the empty files made from the index as
// well as for extraction. An id above 4294967295 throws instead of being cut to the path of
// another file.
std::filesystem::path FilesetSyncProcessor::resolveDestinationPath(const gpb_https_filesets::FileIndexEntry &entry)
{
    const quint64 id = entry.file_id();
    if (id > std::numeric_limits<quint32>::max())
        throw std::out_of_range(
            QStringLiteral("File id %1 is beyond the data store's 32-bit ids").arg(id).toStdString());
    return localPath(VT::Paths::fileDataPath(quint32(id)));
}
