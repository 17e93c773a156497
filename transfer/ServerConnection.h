#pragma once

#include "transfer/Connector.h"
#include "transfer/RetryPolicy.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class FilesetSyncProcessor;
class RequestRouting;
class Security;
struct TornelReply;
struct TornelRequest;

namespace google::protobuf {
class Message;
}

namespace msg {
class MessagingControllerBase;
}

namespace VT {

class CatalogLink;
class PrefManager;
class StatusDisplay;
struct ServerReply;

// Releases a reply device handed out by the request path: closes it and
// deletes it from the event loop.
struct ReplyDeviceDeleter
{
    void operator()(QIODevice *device) const;
};
using ReplyDevice = std::unique_ptr<QIODevice, ReplyDeviceDeleter>;

// The one object through which the catalog talks to the management server
// and the Tornel servers over the binary request protocol: each request goes
// over the message bus first where its code may travel there, and otherwise
// over a direct TLS connection to the destination that routing chooses, with
// retries and fall-over between upstreams. It keeps the client's standing
// with the server (user ID, allowed, archived, model version, settings,
// feature flags) as the logon and tickle replies report it.
//
// Created by the catalog as its child; main thread only. Every request
// blocks the main thread while it runs.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    // A reply's length prefix above this is a failed request, never an
    // allocation.
    static constexpr quint32 kMaxReplyBytes = 64u << 20; // 64 MiB
    static constexpr int kBusRequestTimeoutMs = 3000;
    static constexpr int kReplyWaitMs = 30000; // per wait for more data
    static constexpr int kRetryEventsMs = 1000;
    static constexpr int kDefaultAdminPort = 20016;
    static constexpr int kDefaultServerPort = 20015;
    static constexpr int kFallbackAppliancePort = 20444;

    // The security object gives the client certificate and the TLS settings
    // (null: ClientSecurity::instance()); not owned.
    explicit ServerConnection(QObject *parent = nullptr, Security *security = nullptr);
    ~ServerConnection() override;

    // The catalog that owns the connection (not owned; may stay null, then
    // the model number is 0 and nothing is asked of a catalog).
    void setCatalog(CatalogLink *catalog) { m_catalog = catalog; }
    // Where the client's standing and status texts are shown (not owned).
    void setStatusDisplay(StatusDisplay *display) { m_statusDisplay = display; }

    // Called once at start-up: the client counts as not allowed until the
    // next reply, and runs the blocker script once.
    void initialize(bool imaging, qint32 modelNumber, msg::MessagingControllerBase *messagingController);
    bool runBlockerScript(bool withoutCache);

    bool isArchived() const { return m_archived; }
    bool isBlocked() const { return m_blockedByLocalRestriction; }
    bool isBusy() const { return m_busy; }
    bool isAllowed() const { return m_userAllowed; }
    bool isImagingMode() const { return m_imagingMode; }
    quint64 userId() const { return m_userId; }
    qint32 serverModelVersion() const { return m_serverModelVersion; }
    bool allowUserDataCollection() const { return m_allowUserDataCollection; }
    const gpb_server::DjangoServerData &inventorySettings() const { return m_inventorySettings; }
    const gpb_server::DjangoServerData &mdmSettings() const { return m_mdmSettings; }
    const gpb_server::FeatureFlags &featureFlags() const { return m_featureFlags; }
    msg::MessagingControllerBase *messagingController() const { return m_messagingController; }
    client::Connector &connector() { return m_connector; }
    // Created and owned by the connection for its whole life.
    FilesetSyncProcessor *filesetSyncProcessor() const { return m_filesetSyncProcessor.get(); }

    void setUserAllowed(bool allowed);
    void setServerModelVersion(qint32 version);
    void setAllowUserDataCollection(bool allowed);
    void setInventorySettings(const gpb_server::DjangoServerData &settings);
    void setMdmSettings(const gpb_server::DjangoServerData &settings);

    // What a status reply tells: the client is allowed, its archived state
    // and the settings (the default message when absent).
    void applyReply(bool userArchived, const gpb_server::DjangoServerData &inventorySettings,
                    const gpb_server::DjangoServerData &mdmSettings);

    // The request path. Each returns the reply device positioned at the
    // start of the reply, or null; a request while another is running on
    // this connection is refused at once.
    ReplyDevice sendRawRequest(TornelRequest &header, const char *requester, QByteArray &payload);
    // The message-bus route alone.
    ReplyDevice sendRequest(TornelRequest &header, QByteArray &payload);
    ReplyDevice sendMessageRequest(TornelRequest header, const google::protobuf::Message &message,
                                   const char *requester);
    bool sendRequestAndReadResponse(qint32 requestCode, const google::protobuf::Message &request,
                                    google::protobuf::Message &response, const char *requester);
    bool sendHeaderAndReadResponse(const TornelRequest &header, google::protobuf::Message &response,
                                   const char *requester);

    bool readResponse(QIODevice *device, google::protobuf::Message &response);
    bool readResponse(QIODevice *device, char *buffer, quint32 &length);
    bool readResponse(QIODevice *device, ServerReply &reply);
    bool readResponse(QIODevice *device, QByteArray &bytes, qint32 length);
    bool readReplyHeader(QIODevice *device, TornelReply &reply);

    // After a failed attempt: whether to try the same upstream again. Sleeps
    // by the policy first (through VT::TransferSleeper) and emits
    // connectionLost.
    bool handleRetry(quint32 attempt, const RetryPolicy &policy, const QString &requester, const QString &reason,
                     bool retryable);

    // Logs the client on; true when the server answered with a user ID
    // other than 0.
    bool logonToServer(const QString &clientName, quint64 *userIdOut = nullptr);
    // 0 sent and applied, 1 busy with another request, 2 failed, 3 not
    // logged on.
    qint32 sendTickle();
    enum TickleResult : qint32 {
        TickleSent = 0,
        TickleBusy = 1,
        TickleFailed = 2,
        TickleNotLoggedOn = 3,
    };

    // The HTTPS port of the imaging appliance on this machine, read once
    // from the web server's configuration (20444 when it says none).
    qint32 imagingAppliancePort();
    // Imaging mode only: hands the inventory settings to the appliance.
    void pushInventorySettingsToAppliance();

    // Hands a delivered policy's payload dictionaries to the policy manager,
    // which the daemon top connects (the transfer code does not know it).
    using PolicyReceiver = std::function<void(const QVariantList &payloads)>;
    void setPolicyReceiver(PolicyReceiver receiver) { m_policyReceiver = std::move(receiver); }
    void applyPolicy(const QVariantList &payloads);

    // The blocker-script policy: given whether a cached verdict may not be
    // reused, true when it blocks the client. Without one, nothing blocks.
    using BlockerPolicy = std::function<bool(bool withoutCache)>;
    void setBlockerPolicy(BlockerPolicy policy) { m_blockerPolicy = std::move(policy); }

    // Sends again the fileset statuses whose sending failed; each one sent
    // leaves the queue.
    void resendPendingFilesetStatuses();
    int pendingFilesetStatuses() const { return m_pendingStatuses; }

    // The web server configuration that names the appliance's port.
    static QString apacheConfigPath();
    void setApacheConfigPathForTest(const QString &path) { m_apacheConfigPath = path; }
    void setBusyForTest(bool on) { m_busy = on; }
    void setUserIdForTest(quint64 id);
    void setPendingFilesetStatusesForTest(int count) { m_pendingStatuses = count; }
    int resendCallsForTest() const { return m_resendCalls; }

public slots:
    void runBlockerScriptWithoutCache();
    void onPrefsChanged(VT::PrefManager *manager);

signals:
    void inventorySettingsChanged(gpb_server::DjangoServerData newSettings);
    void mdmSettingsChanged(gpb_server::DjangoServerData newSettings);
    void lockStatusChanged(bool locked);
    void allowedUserDataCollectionChanged(bool allowed);
    void userIdChanged(quint64 userId);
    void serverContacted();
    void serverConnectionAttempted();
    void currentUpstreamChanged();
    void connectionLost();

private:
    // The logon request once; false when it failed.
    bool sendLogon(const google::protobuf::Message &login, google::protobuf::Message &reply);
    void storeUserId(quint64 userId);
    void applyStateAndMode(bool hasState, quint32 state, bool hasMode, quint32 mode, bool hasName,
                           const std::string &name);

    bool m_userAllowed = false;
    bool m_blockedByLocalRestriction = false;
    bool m_archived = false;
    bool m_imagingMode = false;
    quint64 m_userId = 0;
    qint32 m_serverModelVersion = 0;
    gpb_server::DjangoServerData m_inventorySettings;
    gpb_server::DjangoServerData m_mdmSettings;
    gpb_server::FeatureFlags m_featureFlags;
    bool m_allowUserDataCollection = true;
    qint32 m_imagingAppliancePortCache = 0;
    Security *m_security;
    std::unique_ptr<RequestRouting> m_routing;
    client::Connector m_connector;
    std::unique_ptr<FilesetSyncProcessor> m_filesetSyncProcessor;
    msg::MessagingControllerBase *m_messagingController = nullptr;
    CatalogLink *m_catalog = nullptr;
    StatusDisplay *m_statusDisplay = nullptr;
    bool m_busy = false;
    int m_pendingStatuses = 0;
    int m_resendCalls = 0;
    BlockerPolicy m_blockerPolicy;
    PolicyReceiver m_policyReceiver;
    QString m_apacheConfigPath;
};

} // namespace VT
