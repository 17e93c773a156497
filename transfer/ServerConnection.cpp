#include "transfer/ServerConnection.h"

#include "core/Log.h"
#include "transfer/FilesetSyncProcessor.h"

#include <google/protobuf/util/message_differencer.h>

namespace VT {

ServerConnection::ServerConnection(QObject *parent)
    : QObject(parent)
    , syncProcessor(std::make_unique<FilesetSyncProcessor>())
{ }

ServerConnection::~ServerConnection() = default;

void ServerConnection::start(bool imagingMode, quint64 modelNumber, msg::MessagingControllerBase *messagingController)
{
    allowed = false;
    imaging = imagingMode;
    model = modelNumber;
    messaging = messagingController;
    syncProcessor->setMessagingController(messagingController);
    archived = false;
    runBlockerScriptWithoutCache();
}

void ServerConnection::runBlockerScriptWithoutCache()
{
    blocked = blockerPolicy && blockerPolicy();
}

void ServerConnection::onPrefsChanged(VT::PrefManager *)
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Preferences have changed").arg(QLatin1String("onPrefsChanged")));
}

void ServerConnection::applyReply(bool userArchived, const gpb_server::DjangoServerData &inventory,
                                  const gpb_server::DjangoServerData &mdm)
{
    using google::protobuf::util::MessageDifferencer;
    allowed = true;
    archived = userArchived;
    if (!MessageDifferencer::Equals(inventory, inventorySettings)) {
        inventorySettings = inventory;
        emit inventorySettingsChanged(inventorySettings);
    }
    if (!MessageDifferencer::Equals(mdm, mdmSettings)) {
        mdmSettings = mdm;
        emit mdmSettingsChanged(mdmSettings);
    }
}

void ServerConnection::setUserId(quint64 id)
{
    if (id == userId)
        return;
    userId = id;
    emit userIdChanged(userId);
}

void ServerConnection::resendPendingFilesetStatuses()
{
    ++resendCalls;
    // No status can be sent before the request path exists; they wait.
}

} // namespace VT
