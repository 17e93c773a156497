#pragma once

#include "transfer/HttpDownloadRequest.h"
#include "vantrell/vt_gpb/HttpsFilesets.pb.h"

#include <QList>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

class Security;

namespace msg {
class MessagingControllerBase;
}

// One download range of a data file: the entries of a run of consecutive
// wanted files (with data_suffix set) and their bytes in the data file,
// always closed (hasEnd set, end inclusive).
struct DataSuffixRange
{
    gpb_https_filesets::DataIndexEntry entry;
    VT::ByteRange range;
};

// Fetches fileset revisions over plain HTTPS: the revision metadata (the
// URLs of the container, the index and the data files) over the message
// bus, kept for a day; the zstd index, kept as "VT<revision>-<version>.index"
// in the data root; and the byte ranges of the data files that hold the
// wanted files, unpacked straight into the data store.
//
// Owned by the server connection, which hands it the messaging controller
// when it starts; the security object (not owned) gives the client
// certificate for Tornel downloads. Main thread, apart from the metadata
// cache, which its own mutex guards (never held during a bus request).
class FilesetSyncProcessor
{
public:
    static constexpr int kMetadataRequestTimeoutMs = 3000;
    static constexpr std::chrono::seconds kMetadataLifetime{86400};
    static constexpr qint64 kTransferTimeoutSeconds = 10;
    static constexpr qint32 kDownloadRetries = 10;

    // A wanted file: its data fork's size and CRC-32 in the container record
    // (CRC 0: none recorded).
    struct WantedFile
    {
        quint64 size = 0;
        quint32 crc = 0;
    };
    using WantedFiles = std::map<quint64, WantedFile>;

    explicit FilesetSyncProcessor(const Security *security = nullptr);
    virtual ~FilesetSyncProcessor();

    FilesetSyncProcessor(const FilesetSyncProcessor &) = delete;
    FilesetSyncProcessor &operator=(const FilesetSyncProcessor &) = delete;

    // Stores the controller (not owned), replacing an earlier one. A plain
    // member without a lock: set on the thread that starts the server
    // connection, before any request is made.
    void setMessagingController(msg::MessagingControllerBase *controller);
    msg::MessagingControllerBase *messagingController() const { return m_controller; }

    // Asks the management server over the message bus for the metadata of
    // the requested revisions and caches the successful answers. Throws
    // std::runtime_error while no controller is stored or when the reply
    // does not parse, and lets through what the controller's request
    // throws. Blocks for up to kMetadataRequestTimeoutMs.
    virtual gpb_https_filesets::RevisionMetadataList
    fetchFilesetMetaInfoFromNats(const gpb_https_filesets::RevisionMetadataRequest &request);

    // The cached answers that have not expired, then the fetched answers
    // for the others. Fetch failures leave as exceptions.
    gpb_https_filesets::RevisionMetadataList
    getRevisionMetadata(const gpb_https_filesets::RevisionMetadataRequest &request);
    // One revision: the answer's item for it. An answer without one is a
    // std::runtime_error.
    gpb_https_filesets::RevisionMetadata
    getRevisionMetadata(const gpb_https_filesets::RevisionMetadataRequestItem &item);
    gpb_https_filesets::RevisionMetadata getRevisionMetadata(quint32 revisionId, quint32 version);

    // Whether the server publishes the revision (any status but NotFound).
    bool isFilesetAvailableViaHttp(quint32 revisionId, quint32 version);

    // The decompressed index file. Throws std::runtime_error.
    static gpb_https_filesets::Index parseIndexFile(const std::filesystem::path &path);

    // The maximal runs of consecutive wanted files with data per data file,
    // in storage order; files without data do not break a run. Creates the
    // (empty) stored file of every file without data. Throws
    // std::runtime_error, or std::out_of_range for an ID beyond 32 bits.
    static QList<DataSuffixRange> identifyDownloadRangesPerDataSuffix(const gpb_https_filesets::Index &index,
                                                                      const std::set<quint64> &wanted);

    // Downloads and unpacks the wanted files into the data store and checks
    // each one against its size and CRC: 0 when every wanted file is there
    // and right; the metadata status (1 NotFound, 2 Error, 3 Queued) when
    // it is not Success; -1 when the index, a range or a check failed (a
    // file that failed its check is removed). A failed metadata request
    // leaves as an exception.
    qint32 processFilesetFiles(quint32 revisionId, quint32 version, const WantedFiles &wanted);

    // Where the zstd extractor writes the data of one downloaded file: the
    // data store's file of the entry's id (VT::Paths::fileDataPath), never
    // empty. The data store names files by 32-bit ids: a larger id throws
    // std::out_of_range rather than overwrite another file's data.
    static std::filesystem::path resolveDestinationPath(const gpb_https_filesets::FileIndexEntry &entry);

    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    void setSteadyClockForTest(SteadyNow now) { m_now = std::move(now); }
    // The security object used for Tornel downloads.
    const Security *security() const { return m_security; }

private:
    struct CachedMetadata
    {
        gpb_https_filesets::RevisionMetadata metadata;
        std::chrono::steady_clock::time_point expiry;
    };

    void cacheRevisionMetadata(const gpb_https_filesets::RevisionMetadataList &list);
    std::chrono::steady_clock::time_point now() const;
    // The index of the revision in the data store, downloaded and unpacked
    // first when it is not there. Throws.
    void ensureIndex(const std::filesystem::path &indexPath, const gpb_https_filesets::RevisionMetadata &metadata);
    // Checks every wanted file in the store; removes and names those that
    // fail.
    bool checkStoredFiles(quint32 revisionId, const WantedFiles &wanted);

    msg::MessagingControllerBase *m_controller = nullptr;
    const Security *m_security = nullptr;
    std::map<std::pair<quint32, quint32>, CachedMetadata> m_metadataCache;
    mutable std::mutex m_cacheMutex;
    SteadyNow m_now;
};
