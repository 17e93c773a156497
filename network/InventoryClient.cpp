/*
 * Loads the metadata as a chain of callbacks: each handler checks its reply, hands the JSON to one
 * registry and issues the next GET, so no step is requested before the data ahead of it is stored.
 * The chain starts from becameOnline or a direct buildMetadata call. Only the last handler emits
 * buildMetadataFinished, so listeners get no signal when a step fails.
 */
#include "network/InventoryClient.h"

#include "core/Log.h"
#include "core/Singleton.h"
#include "model/VTIClassRegistry.h"
#include "model/VTIFieldTypeRegistry.h"
#include "network/ReportDefinition.h"

namespace {

void logComponentFailure(const NetworkReply &reply)
{
    VT_LOG(VT::Log::Fatal, QStringLiteral("Error %1 while retrieving component information from server: %2")
                               .arg(reply.statusCode)
                               .arg(reply.errorMessage()));
}

} // namespace

InventoryClient *InventoryClient::instance()
{
    static InventoryClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

InventoryClient::InventoryClient()
    : DjangoRestClient(QStringLiteral("127.0.0.1"), kPlaceholderPort, QStringLiteral("inv/api/v1"), true)
{ }

void InventoryClient::becameOnline()
{
    buildMetadata();
}

void InventoryClient::buildMetadata()
{
    // No state marks a chain in progress, so a second call during one starts another, and each
    // that completes emits its own signal.
    if (!isOnline())
        return;
    getAsync(QStringLiteral("component/"), this, &InventoryClient::onComponents);
}

void InventoryClient::onComponents(const NetworkReply &reply)
{
    if (!reply.errorString.isEmpty()) {
        logComponentFailure(reply);
        return;
    }
    // QVariant::toMap gives an empty map for a body that is not a JSON object, so such a reply
    // continues the chain with empty data.
    VTIClassRegistry::loadComponents(reply.json.toMap());
    getAsync(QStringLiteral("field_type/"), this, &InventoryClient::onFieldTypes);
}

void InventoryClient::onFieldTypes(const NetworkReply &reply)
{
    if (!reply.errorString.isEmpty()) {
        logComponentFailure(reply);
        return;
    }
    VTIFieldTypeRegistry::load(reply.json.toMap());
    getAsync(QStringLiteral("notifications/report_metadata/"), this, &InventoryClient::onReportMetadata);
}

void InventoryClient::onReportMetadata(const NetworkReply &reply)
{
    if (!reply.errorString.isEmpty()) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("Error %1 while retrieving report definition from server: %2")
                                   .arg(reply.statusCode)
                                   .arg(reply.errorMessage()));
        return;
    }
    ReportDefinition::load(reply.json.toList());
    emit buildMetadataFinished();
}
