#pragma once

#include "vantrell/vt_gpb/HttpsFilesets.pb.h"

#include <filesystem>

namespace msg {
class MessagingControllerBase;
}

// Fetches fileset revisions over plain HTTPS. Created by the server
// connection together with itself, without a messaging controller, and owned
// by it; the controller arrives when the server connection starts.
class FilesetSyncProcessor
{
public:
    static constexpr int kMetadataRequestTimeoutMs = 3000;

    FilesetSyncProcessor();
    virtual ~FilesetSyncProcessor();

    FilesetSyncProcessor(const FilesetSyncProcessor &) = delete;
    FilesetSyncProcessor &operator=(const FilesetSyncProcessor &) = delete;

    // Stores the controller (not owned), replacing an earlier one. A plain
    // member without a lock: set on the thread that starts the server
    // connection, before any request is made.
    void setMessagingController(msg::MessagingControllerBase *controller);
    msg::MessagingControllerBase *messagingController() const { return m_controller; }

    // Asks the management server over the message bus for the metadata of
    // the requested revisions. Throws std::runtime_error while no controller
    // is stored or when the reply does not parse, and lets through what the
    // controller's request throws. Blocks for up to
    // kMetadataRequestTimeoutMs.
    virtual gpb_https_filesets::RevisionMetadataList
    fetchFilesetMetaInfoFromNats(const gpb_https_filesets::RevisionMetadataRequest &request);

    // Where the zstd extractor writes the data of one downloaded file: the
    // data store's file of the entry's id (VT::Paths::fileDataPath), never
    // empty. Reads nothing but file_id and keeps no state. The data store
    // names files by 32-bit ids: a larger id throws std::out_of_range rather
    // than overwrite another file's data.
    static std::filesystem::path resolveDestinationPath(const gpb_https_filesets::FileIndexEntry &entry);

private:
    msg::MessagingControllerBase *m_controller = nullptr;
};
