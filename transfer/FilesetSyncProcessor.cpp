#include "transfer/FilesetSyncProcessor.h"

#include "core/BusNames.h"
#include "messaging/MessagingControllerBase.h"

#include <stdexcept>

namespace {
constexpr const char *kMetadataRequestFailed =
    "FilesetSyncProcessor::fetchFilesetMetaInfoFromNats failing to request http fileset metadata via nats";
}

FilesetSyncProcessor::FilesetSyncProcessor() = default;

FilesetSyncProcessor::~FilesetSyncProcessor() = default;

void FilesetSyncProcessor::setMessagingController(msg::MessagingControllerBase *messagingController)
{
    controller = messagingController;
}

gpb_https_filesets::RevisionMetadataList
FilesetSyncProcessor::fetchFilesetMetaInfoFromNats(const gpb_https_filesets::RevisionMetadataRequest &request)
{
    if (!controller)
        throw std::runtime_error(kMetadataRequestFailed);
    const std::string payload = request.SerializeAsString();
    const msg::Message reply = controller->request(
        msg::Message(VT::Bus::kHttpsFilesetsMetadataSubject, QByteArray(payload.data(), qsizetype(payload.size()))),
        kMetadataRequestTimeoutMs, {});
    gpb_https_filesets::RevisionMetadataList list;
    if (!list.ParseFromArray(reply.data.constData(), int(reply.data.size())))
        throw std::runtime_error(kMetadataRequestFailed);
    return list;
}
