#include "transfer/FilesetSyncProcessor.h"

#include "core/BusNames.h"
#include "core/Paths.h"
#include "messaging/MessagingControllerBase.h"

#include <limits>
#include <stdexcept>

namespace {
constexpr const char *kMetadataRequestFailed =
    "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";
}

FilesetSyncProcessor::FilesetSyncProcessor() = default;

FilesetSyncProcessor::~FilesetSyncProcessor() = default;

void FilesetSyncProcessor::setMessagingController(msg::MessagingControllerBase *messagingController)
{
    m_controller = messagingController;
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
    return list;
}

std::filesystem::path FilesetSyncProcessor::resolveDestinationPath(const gpb_https_filesets::FileIndexEntry &entry)
{
    const quint64 id = entry.file_id();
    if (id > std::numeric_limits<quint32>::max())
        throw std::out_of_range(
            QStringLiteral("File id %1 is beyond the data store's 32-bit ids").arg(id).toStdString());
    return std::filesystem::path(VT::Paths::fileDataPath(quint32(id)).toStdString());
}
