// On an imaging appliance: which image and drivers each device of the
// imaging manifest gets, posted to the appliance's local web server at the
// end of every worklist pass, and the inventory settings it needs.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/Log.h"
#include "core/PrefManager.h"
#include "network/NetworkManager.h"
#include "network/NetworkReply.h"
#include "transfer/ServerConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include <google/protobuf/util/message_differencer.h>

namespace VT {

namespace {

// Revisions that stand for the appliance's own image rather than a fileset:
// their devices are told "@" as image path.
bool isApplianceImage(quint32 revisionId)
{
    return revisionId == 198 || revisionId == 199;
}

// What one device is to get.
struct ImagingMapping
{
    quint32 filesetId = 0;
    quint32 imageRevision = 0;
    QList<quint32> driverRevisions;
};

} // namespace

QByteArray Catalog::imagingMappingsDocument(const QString &serverHost, int serverPort) const
{
    // Collects by device first, so that several revisions of one device end up in one association.
    // The sorted map also gives the associations a stable order, which the comparison in
    // sendImagingMappings depends on.
    QMap<quint64, ImagingMapping> mappings;
    for (auto it = m_imagingRevisions.cbegin(); it != m_imagingRevisions.cend(); ++it) {
        const quint64 deviceKey = it.key();
        const quint32 revisionId = it.value();
        const auto device = m_imagingDevices.constFind(deviceKey);
        // A device that is not listed does not count as locked and goes on to the revision lookup.
        if (device != m_imagingDevices.cend() && device->flag) { // locked
            VT_LOG(Log::Trace, QStringLiteral("Client %1 is locked, not creating mapping.").arg(deviceKey));
            continue;
        }
        if (const FilesetContainerPtr container = m_inventory.value(revisionId)) {
            // The mapping is created only once a usable revision is found, so a device without one
            // gets no association.
            ImagingMapping &mapping = mappings[deviceKey];
            mapping.filesetId = container->filesetId();
            VT_LOG(
                Log::Debug,
                QStringLiteral("Adding imaging fileset: %1 to device %2").arg(container->filesetId()).arg(deviceKey));
            // A device with image revision 10 and driver revision 11 ends up with imageRevision 10
            // and the driver list 11. Drivers add up, while a further image replaces the one
            // before.
            if (filesetSubType(container->properties()) == kObjectTypeWinDriverFileset)
                mapping.driverRevisions.append(revisionId);
            else
                mapping.imageRevision = revisionId;
        } else if (isApplianceImage(revisionId)) {
            mappings[deviceKey].imageRevision = revisionId;
        }
    }

    QJsonArray associations;
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        const ImagingDevice device = m_imagingDevices.value(it.key());
        const QString &clientName = device.first;
        const QString &serial = device.second;
        QStringList macAddresses = device.list;
        // The association needs a serial or a MAC address to identify the device; with neither, it
        // is logged and left out while the others are still sent.
        if (serial.isEmpty() && macAddresses.isEmpty()) {
            VT_LOG(Log::Fatal, QStringLiteral("Can't provide imaging details for client %1.").arg(clientName));
            continue;
        }
        macAddresses.removeDuplicates();
        // The key 0 is sent as a JSON null instead of a number.
        QJsonObject association{
            {QStringLiteral("client_id"),
             it.key() == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(QVariant::fromValue(it.key()))},
            {QStringLiteral("client_name"), clientName},
            {QStringLiteral("serial"), serial},
            {QStringLiteral("mac_addresses"), QJsonArray::fromStringList(macAddresses)},
        };
        const ImagingMapping &mapping = it.value();
        // For the appliance's own image the association carries neither fs_id nor drivers.
        if (isApplianceImage(mapping.imageRevision)) {
            association.insert(QStringLiteral("image_path"), QStringLiteral("@"));
        } else {
            association.insert(QStringLiteral("image_path"), m_imagePaths.value(mapping.imageRevision));
            association.insert(QStringLiteral("fs_id"), qint64(mapping.filesetId));
            QJsonArray drivers;
            // The array follows the order in which the driver revisions were collected. A revision
            // without a known path contributes an empty string.
            for (quint32 driver : mapping.driverRevisions)
                drivers.append(m_imagePaths.value(driver));
            association.insert(QStringLiteral("drivers"), drivers);
        }
        associations.append(association);
    }
    // The port sent is one above the given one: 5000 becomes 5001. With no mappings the document
    // still goes out, with an empty associations array.
    const QJsonObject document{
        {QStringLiteral("associations"), associations},
        {QStringLiteral("vtxserver"),
         QJsonObject{{QStringLiteral("host"), serverHost}, {QStringLiteral("port"), serverPort + 1}}},
    };
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

void Catalog::sendImagingMappings()
{
    const PrefManager *prefs = PrefManager::instance();
    const QByteArray document = imagingMappingsDocument(prefs->server.host, prefs->server.port);
    // An unchanged document is not posted again. The document is never empty, since it has at
    // least its outer braces, so a cleared m_lastImagingMappings always differs from it.
    if (document != m_lastImagingMappings) {
        m_lastImagingMappings = document;
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(QStringLiteral("localhost"));
        url.setPort(m_connection->imagingAppliancePort());
        url.setPath(QStringLiteral("/imaging/set_mappings/"));
        // The process's TLS configuration: the appliance's certificate is
        // verified like that of every other peer.
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        // The call blocks, so the worklist pass waits here for the appliance's answer.
        const NetworkReply reply = NetworkManager::blockingPost(request, document);
        if (reply.networkError != 0 || !reply.errorString.isEmpty()) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("Could not update Imaging mapping on appliance - imaging will not work : %1")
                       .arg(reply.errorMessage()));
            // The next pass sends the same document again.
            m_lastImagingMappings.clear();
        }
    }
    // Checked on every call, whether or not the mappings were posted or the post succeeded.
    // Protobuf messages have no equality operator, hence the differencer.
    if (!google::protobuf::util::MessageDifferencer::Equals(m_connection->inventorySettings(),
                                                            m_applianceInventorySettings)) {
        // The copy is remembered so that the next pass pushes only if the settings have changed
        // since.
        m_applianceInventorySettings = m_connection->inventorySettings();
        m_connection->pushInventorySettingsToAppliance();
    }
}

} // namespace VT
