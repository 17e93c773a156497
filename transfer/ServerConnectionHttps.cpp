// The HTTPS fileset ways of the server connection: containers, fileset
// properties and the files of a revision from the URLs that the revision
// metadata names, with the binary protocol as the fallback.

#include "QtClient/FilesetContainer/LocalContainerFile.h"
#include "core/Log.h"
#include "core/PropertyList.h"
#include "transfer/DownloadManager.h"
#include "transfer/FilesetSyncProcessor.h"
#include "transfer/RequestCodes.h"
#include "transfer/ServerConnection.h"
#include "transfer/TmpDataFolder.h"
#include "transfer/TornelReply.h"
#include "transfer/ZstdExtractor.h"

#include <QFile>
#include <QTemporaryFile>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <vector>

namespace VT {

namespace {

const QLatin1String kContainerTag("downloadFilesetContainer");
const QLatin1String kFilesTag("downloadFilesetFiles");
const QLatin1String kPresenceTag("filesetOnTornel");
constexpr int kCannotLoadData = 13;

QString what(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

std::filesystem::path localPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

} // namespace

bool ServerConnection::filesetOnTornel(quint32 revisionId, quint32 version, qint32 &result)
{
    if (m_featureFlags.is_http_filesets_enabled()) {
        try {
            if (m_filesetSyncProcessor->isFilesetAvailableViaHttp(revisionId, version))
                return true;
            // Not published over HTTPS: only the upstream can say whether the
            // files exist, so the caller never takes "no HTTPS" for "done".
            VT_LOG(Log::Info, QStringLiteral("[%1] HTTP filesets do not publish filesetId %2, asking the upstream")
                                  .arg(kPresenceTag)
                                  .arg(revisionId));
        } catch (const std::exception &error) {
            VT_LOG(Log::Info, QStringLiteral("[%1] Failed check HTTP fileset files content presence for filesetId %2, "
                                             "falling back to the old way. (%3)")
                                  .arg(kPresenceTag)
                                  .arg(revisionId)
                                  .arg(what(error)));
        }
    }
    result = fileOnTornelWithRetries(revisionId, kREQUEST_FILESET_CONTAINER, qint32(version));
    return result == TornelReply::kSuccess;
}

ContainerFetcher::HttpsContainerOutcome ServerConnection::fetchContainerOverHttps(quint32 revisionId, quint32 version,
                                                                                  const QString &containerPath)
{
    if (!m_featureFlags.is_http_filesets_enabled())
        return HttpsContainerOutcome::UseLegacy;
    try {
        const gpb_https_filesets::RevisionMetadata metadata =
            m_filesetSyncProcessor->getRevisionMetadata(revisionId, version);
        switch (metadata.status()) {
        case gpb_https_filesets::Success: {
            const std::shared_ptr<QTemporaryFile> scratch = makeScratchFile(QStringLiteral("container-XXXXXX"));
            std::shared_ptr<QFileDevice> output = scratch;
            const QUrl url(QString::fromStdString(metadata.fileset_container_url()));
            DownloadManager(m_messagingController, m_security)
                .downloadUrl(HttpDownloadRequest{url,
                                                 output,
                                                 FilesetSyncProcessor::kTransferTimeoutSeconds,
                                                 FilesetSyncProcessor::kDownloadRetries,
                                                 {}},
                             true);
            m_containerMetadataPendingCounts.remove(revisionId);
            scratch->close();
            // Unpacked beside the container and renamed onto it only whole.
            ZstdExtractor(localPath(scratch->fileName())).extract(localPath(containerPath));
            // As private as a container that came the binary way.
            QFile::setPermissions(containerPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            VT_LOG(Log::Info, QStringLiteral("[%1] Successfully downloaded fileset container %2 via HTTP from CDN, "
                                             "moving it to the right location")
                                  .arg(kContainerTag, scratch->fileName()));
            return HttpsContainerOutcome::Stored;
        }
        case gpb_https_filesets::Queued: {
            const qint32 count = ++m_containerMetadataPendingCounts[revisionId];
            if (count <= kHttpsMetadataWaits) {
                VT_LOG(Log::Info, QStringLiteral("[%1] The fileset metadata is not available yet via HTTP for "
                                                 "revision %2, trying later")
                                      .arg(kContainerTag)
                                      .arg(revisionId));
                return HttpsContainerOutcome::TryLater;
            }
            VT_LOG(Log::Info, QStringLiteral("[%1] Failed to fetch fileset metadata for HTTP download for revision "
                                             "%2, falling back to the old way")
                                  .arg(kContainerTag)
                                  .arg(revisionId));
            return HttpsContainerOutcome::UseLegacy;
        }
        default:
            return HttpsContainerOutcome::UseLegacy;
        }
    } catch (const std::exception &error) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Failed to download fileset container via HTTP for filesetId %2, "
                                         "falling back to the old way. (%3)")
                              .arg(kContainerTag)
                              .arg(revisionId)
                              .arg(what(error)));
        return HttpsContainerOutcome::UseLegacy;
    }
}

ServerConnection::HttpsFilesOutcome ServerConnection::downloadFilesetFilesOverHttps(quint32 revisionId, quint32 version,
                                                                                    const WorkItems &list)
{
    // Each file is checked against its record's size and CRC after
    // unpacking, whatever the index says.
    FilesetSyncProcessor::WantedFiles wanted;
    for (const ServerWorkItemNetwork &entry : list)
        wanted[quint32(entry.fileNum)] = {quint64(entry.fileSize), quint32(entry.fileCRC)};
    qint32 r = -1;
    try {
        r = m_filesetSyncProcessor->processFilesetFiles(revisionId, version, wanted);
    } catch (const std::exception &error) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Failed download HTTP fileset files for filesetId %2, falling back to "
                                         "the old way. (%3)")
                              .arg(kFilesTag)
                              .arg(revisionId)
                              .arg(what(error)));
        return HttpsFilesOutcome::UseBinary;
    }
    if (r == 0) {
        m_httpMetadataMisses.remove(revisionId);
        VT_LOG(Log::Info,
               QStringLiteral("[%1] Successfully downloaded all the files using HTTP filesets for filesetID %2")
                   .arg(kFilesTag)
                   .arg(revisionId));
        return HttpsFilesOutcome::Done;
    }
    if (r == gpb_https_filesets::Queued) {
        const qint32 misses = ++m_httpMetadataMisses[revisionId];
        if (misses <= kHttpsMetadataWaits) {
            VT_LOG(Log::Info, QStringLiteral("[%1] The fileset metadata is not available yet via HTTP for filesetID "
                                             "%2, trying later")
                                  .arg(kFilesTag)
                                  .arg(revisionId));
            return HttpsFilesOutcome::TryLater;
        }
        VT_LOG(Log::Info, QStringLiteral("[%1] Failed to fetch fileset metadata for HTTP download for filesetID %2, "
                                         "falling back to the old way")
                              .arg(kFilesTag)
                              .arg(revisionId));
    }
    return HttpsFilesOutcome::UseBinary;
}

void ServerConnection::getFilesetPropertiesOverHttps(gpb_server::FilesetPropertiesList &list)
{
    struct Missing
    {
        gpb_server::FilesetProperty *property;
        std::unique_ptr<FilesetContainer> container;
    };
    std::vector<Missing> missing;
    gpb_https_filesets::RevisionMetadataRequest request;
    for (gpb_server::FilesetProperty &property : *list.mutable_fs_property()) {
        auto container = std::make_unique<FilesetContainer>(nullptr, property.id(), property.version(), 0, QString(),
                                                            QString(), kStatusIdle, 0);
        // A container that does not read is deleted by the reader and
        // fetched again like a missing one.
        if (QFile::exists(container->containerFolder()) && container->processFilesetContainer() == 0) {
            const QByteArray xml = plistToXml(PlistDocument{container->properties(), false}, false);
            property.set_plist_data(xml.constData(), size_t(xml.size()));
            property.set_found(true);
            continue;
        }
        property.set_found(false);
        gpb_https_filesets::RevisionMetadataRequestItem *item = request.add_items();
        item->set_revision_id(property.id());
        item->set_version(property.version());
        missing.push_back({&property, std::move(container)});
    }
    if (missing.empty())
        return;
    // Fetched together; the processor keeps the answers for the container
    // downloads below.
    m_filesetSyncProcessor->getRevisionMetadata(request);
    for (Missing &entry : missing) {
        const int result = entry.container->downloadFilesetContainer(*this);
        if (result == 0) {
            LocalContainerFile file(entry.property->id(), entry.container->containerFolder());
            const QByteArray block = readContainerProperties(file);
            entry.property->set_plist_data(block.constData(), size_t(block.size()));
            entry.property->set_found(true);
        } else if (result == kCannotLoadData) {
            entry.property->set_askagainlater(true);
        }
    }
}

bool ServerConnection::getFilesetPropertiesList(gpb_server::FilesetPropertiesList &list)
{
    if (m_featureFlags.is_http_filesets_enabled()) {
        gpb_server::FilesetPropertiesList answer = list;
        try {
            getFilesetPropertiesOverHttps(answer);
            list = answer;
            return true;
        } catch (const std::exception &error) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("[%1] failing to download missing fileset containers: %1").arg(what(error)));
        }
    }
    return getFilesetPropertiesListLegacy(list);
}

} // namespace VT
