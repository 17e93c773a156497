#include "testing/InventoryServiceStandin.h"

#include "testing/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vttest {

InventoryServiceStandin::InventoryServiceStandin() = default;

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
    return "/" + QByteArray(kBasePath) + "/client/" + deviceId.toUtf8();
}

QList<RecordedRequest> InventoryServiceStandin::uploads(const QString &deviceId) const
{
    return m_server.server().requestsTo(uploadPath(deviceId));
}

QList<QVariantMap> InventoryServiceStandin::uploadBodies(const QString &deviceId) const
{
    QList<QVariantMap> bodies;
    for (const RecordedRequest &request : uploads(deviceId))
        bodies << QJsonDocument::fromJson(request.body).object().toVariantMap();
    return bodies;
}

bool InventoryServiceStandin::waitForUploads(const QString &deviceId, int count, int timeoutMs) const
{
    return processEventsUntil([&] { return uploads(deviceId).size() >= count; }, timeoutMs);
}

} // namespace vttest
