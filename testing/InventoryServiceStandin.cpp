#include "testing/InventoryServiceStandin.h"

#include "testing/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vttest {

InventoryServiceStandin::InventoryServiceStandin()
{
    if (!m_trusted.isReady())
        return;
    StandinHttpsServer::Options options;
    options.certificatePath = m_trusted.pki().certPath(QStringLiteral("server"));
    options.keyPath = m_trusted.pki().keyPath(QStringLiteral("server"));
    m_standin = std::make_unique<ManagementServerStandin>(options);
}

void InventoryServiceStandin::serve(const InventoryMetadata &metadata)
{
    // Starts from the data in use, so that whatever else it holds stays as it was.
    ManagementServerStandin::Data data = m_standin->data();
    data.components = metadata.components;
    data.fieldTypes = metadata.fieldTypes;
    data.reportMetadata = metadata.reportMetadata;
    m_standin->setData(data);
}

void InventoryServiceStandin::scriptUploads(const QString &deviceId, const QList<ScriptedResponse> &answers)
{
    http().setRoute("PATCH", uploadPath(deviceId), answers);
}

ScriptedResponse InventoryServiceStandin::answer(int status, const QVariantMap &body, const HeaderList &headers)
{
    ScriptedResponse response = ScriptedResponse::json(
        status, body.isEmpty() ? QByteArray() : QJsonDocument(QJsonObject::fromVariantMap(body)).toJson());
    for (const auto &header : headers)
        response.withHeader(header.first, header.second);
    return response;
}

QByteArray InventoryServiceStandin::uploadPath(const QString &deviceId)
{
    return "/inv/api/v1/client/" + deviceId.toUtf8();
}

QList<RecordedRequest> InventoryServiceStandin::uploads(const QString &deviceId) const
{
    return m_standin->http().requestsTo(uploadPath(deviceId));
}

QList<QVariantMap> InventoryServiceStandin::uploadBodies(const QString &deviceId) const
{
    QList<QVariantMap> bodies;
    // A body that is no JSON object becomes an empty map, so indexes here still match those of
    // uploads().
    for (const RecordedRequest &request : uploads(deviceId))
        bodies << QJsonDocument::fromJson(request.body).object().toVariantMap();
    return bodies;
}

bool InventoryServiceStandin::waitForUploads(const QString &deviceId, int count, int timeoutMs) const
{
    // At least, not exactly: several uploads can arrive between two checks.
    return processEventsUntil([&] { return uploads(deviceId).size() >= count; }, timeoutMs);
}

} // namespace vttest
