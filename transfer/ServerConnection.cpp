#include "transfer/ServerConnection.h"

#include "core/Log.h"
#include "transfer/FilesetSyncProcessor.h"

#include <google/protobuf/util/message_differencer.h>

namespace VT {

ServerConnection::ServerConnection(QObject *parent)
    : QObject(parent)
    , m_syncProcessor(std::make_unique<FilesetSyncProcessor>())
{ }

ServerConnection::~ServerConnection() = default;

void ServerConnection::start(bool imagingMode, quint64 modelNumber, msg::MessagingControllerBase *messagingController)
{
    m_allowed = false;
    m_imaging = imagingMode;
    m_model = modelNumber;
    m_messaging = messagingController;
    m_syncProcessor->setMessagingController(messagingController);
    m_archived = false;
    runBlockerScriptWithoutCache();
}

void ServerConnection::runBlockerScriptWithoutCache()
{
    m_blocked = m_blockerPolicy && m_blockerPolicy();
}

void ServerConnection::onPrefsChanged(VT::PrefManager *)
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Preferences have changed").arg(QLatin1String("onPrefsChanged")));
}

void ServerConnection::applyReply(bool userArchived, const gpb_server::DjangoServerData &inventory,
                                  const gpb_server::DjangoServerData &mdm)
{
    using google::protobuf::util::MessageDifferencer;
    m_allowed = true;
    m_archived = userArchived;
    if (!MessageDifferencer::Equals(inventory, m_inventorySettings)) {
        m_inventorySettings = inventory;
        emit inventorySettingsChanged(m_inventorySettings);
    }
    if (!MessageDifferencer::Equals(mdm, m_mdmSettings)) {
        m_mdmSettings = mdm;
        emit mdmSettingsChanged(m_mdmSettings);
    }
}

void ServerConnection::setUserId(quint64 id)
{
    if (id == m_userId)
        return;
    m_userId = id;
    emit userIdChanged(m_userId);
}

void ServerConnection::resendPendingFilesetStatuses()
{
    ++m_resendCalls;
    // No status can be sent before the request path exists; they wait.
}

} // namespace VT
