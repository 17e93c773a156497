/*
 * Reads imaging mappings from the server and gives typed access to them. getImagingMappings does a
 * blocking GET, wraps each JSON object in an ImagingMapping and keeps the valid ones. A mapping
 * holds the raw map and converts on each read, so keys without a reader of their own stay
 * available through data.
 */
#include "network/ImagingMapping.h"

#include "core/Log.h"
#include "network/RestClient.h"

namespace {

const QString kImageType = QStringLiteral("image_type");
const QString kMacAddress = QStringLiteral("mac_address");
const QString kLastImageDate = QStringLiteral("last_image_date");
const QString kClientId = QStringLiteral("client_id");
const QString kEnabled = QStringLiteral("enabled");
const QString kFilesetIds = QStringLiteral("fileset_ids");

} // namespace

int ImagingMapping::imageType() const
{
    return m_data.value(kImageType, 0).toInt();
}

QStringList ImagingMapping::macAddresses() const
{
    return m_data.value(kMacAddress).toStringList();
}

QDateTime ImagingMapping::lastImageDate() const
{
    // An absent or unparsable date gives an invalid QDateTime, so callers should test isValid on
    // it.
    return m_data.value(kLastImageDate).toDateTime();
}

quint64 ImagingMapping::clientId() const
{
    // 0 stands for a missing id, which isValid rejects.
    return m_data.value(kClientId, 0).toULongLong();
}

bool ImagingMapping::isEnabled() const
{
    return m_data.value(kEnabled, false).toBool();
}

QList<quint32> ImagingMapping::filesetIds() const
{
    QList<quint32> ids;
    // An element that is not a number becomes 0 and stays in the list, so the ids keep their
    // positions.
    for (const QVariant &id : m_data.value(kFilesetIds).toList())
        ids.append(id.toUInt());
    return ids;
}

void ImagingMapping::setMacAddresses(const QSet<QString> &addresses)
{
    m_data.insert(kMacAddress, QStringList(addresses.begin(), addresses.end()));
}

bool ImagingMapping::isValid() const
{
    return clientId() != 0 && !macAddresses().isEmpty();
}

QList<ImagingMapping> getImagingMappings(const RestClient &client, const QList<int> &imageTypes, bool *ok)
{
    QStringList query;
    // Each type gets its own parameter: types 1 and 2 give "image_types=1&image_types=2".
    for (int type : imageTypes)
        query.append(QStringLiteral("image_types=%1").arg(type));
    const NetworkReply reply = client.blockingGet(QStringLiteral("imaging/mappings/?") + query.join(QLatin1Char('&')));
    if (!reply.errorString.isEmpty()) {
        if (ok)
            *ok = false;
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error %1 while getting Imaging Mappings: %2")
                                   .arg(reply.statusCode)
                                   .arg(reply.errorMessage()));
        return {};
    }
    QList<ImagingMapping> mappings;
    for (const QVariant &element : reply.json.toList()) {
        const ImagingMapping mapping(element.toMap());
        // Dropping an invalid mapping does not affect ok. An empty list with ok true therefore
        // means that the read worked but gave no usable mapping.
        if (mapping.isValid())
            mappings.append(mapping);
    }
    if (ok)
        *ok = true;
    return mappings;
}
