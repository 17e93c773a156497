#pragma once

#include "network/DjangoRestClient.h"
#include "network/ObjectList.h"

// The client of the management server's inventory service (base path
// "inv/api/v1"). Starts on the placeholders 127.0.0.1 and 20445 until the
// inventory settings configure it. Process-wide singleton in the main thread.
//
// buildMetadata loads the inventory model's metadata: "component/" into
// VTIClassRegistry, then "field_type/" into VTIFieldTypeRegistry, then
// "notifications/report_metadata/" into the report-definition cache, each
// step asynchronous and only after the previous one succeeded. A failed step
// logs one FATAL line and ends the chain; what earlier steps loaded stays.
class InventoryClient : public DjangoRestClient
{
    Q_OBJECT
public:
    static constexpr int kPlaceholderPort = 20445;

    static InventoryClient *instance();

    // POST "filesets": the objects' field maps as a JSON array.
    template<typename Objects>
    NetworkReply uploadFilesets(const Objects &objects) const
    {
        return blockingPostJson(QStringLiteral("filesets"), QVariant(VT::objectListVariant(objects)));
    }

    // The inventory upload: PATCH "client/<device_id>" (RestClient's
    // patchClientRecord and patchClientRecordBlocking under their callers'
    // names).
    template<typename Receiver, typename Handler>
    void updateClient(const VTIClient &record, Receiver *receiver, Handler handler) const
    {
        patchClientRecord(record, receiver, handler);
    }
    NetworkReply updateClientBlocking(const VTIClient &record) const { return patchClientRecordBlocking(record); }

signals:
    // The whole chain succeeded.
    void buildMetadataFinished();

public slots:
    // Does nothing while the client is not online.
    void buildMetadata();

protected:
    void becameOnline() override;

private:
    InventoryClient();

    void onComponents(const NetworkReply &reply);
    void onFieldTypes(const NetworkReply &reply);
    void onReportMetadata(const NetworkReply &reply);
};
