#pragma once

#include "QtClient/FilesetContainer/ContainerFetcher.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetFileFetcher.h"
#include "transfer/Connector.h"
#include "transfer/FileDownloadRequest.h"
#include "transfer/RetryPolicy.h"
#include "transfer/ServerWorkItemNetwork.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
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

// One smart filter that the logged-in users' identities match, as the
// server reported it.
struct SmartFilterMatch
{
    qint32 smartFilterId = 0;
    quint32 date = 0; // seconds since the epoch
    qint64 ucgId = 0;

    bool operator==(const SmartFilterMatch &other) const
    {
        return smartFilterId == other.smartFilterId && date == other.date && ucgId == other.ucgId;
    }
    bool operator!=(const SmartFilterMatch &other) const { return !(*this == other); }
};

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
class ServerConnection
    : public QObject
    , public ContainerFetcher
    , public FilesetFileFetcher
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

    // What one attempt of a request to the upstreams asks for next.
    struct UpstreamAttempt
    {
        enum class Next {
            Done,         // finished, well or for good
            Retry,        // again on the same upstream, by the policy
            NextUpstream, // on the next upstream at once
        };
        Next next = Next::Done;
        RetryPolicy policy = kConnectionRetryPolicy;
        QString reason;
    };
    // Runs the attempt on the current upstream, again while it asks to
    // retry and the policy allows, then on the next upstream and finally
    // the server. True when an attempt was done; false when every upstream
    // failed (the upstream list is then reset) or termination was requested.
    bool tryUpstreams(const QString &tag, const std::function<UpstreamAttempt()> &attempt);

    // One file fork (a container, a manifest) with FileDownload, retried on
    // the same upstream by the policy its failure calls for and then on the
    // next Tornel and finally the server: the download's result, or -11
    // when every upstream failed.
    int downloadFile(const FileDownloadRequest &request);
    int downloadFile(quint64 fileNumber, qint32 version, char fork, const QString &targetPath) override;
    QString requestStatusText(int status) const override;

    // --- HTTPS filesets (when the server's feature flag is set) ---
    // Answers "not published yet" that a revision may get before its
    // download goes the binary way instead.
    static constexpr qint32 kHttpsMetadataWaits = 3;
    // The container from the URL its revision metadata names, through the
    // bus's Tornel or directly, unpacked into containerPath. A Queued
    // answer is TryLater for the first kHttpsMetadataWaits times.
    HttpsContainerOutcome fetchContainerOverHttps(quint32 revisionId, quint32 version,
                                                  const QString &containerPath) override;
    // Revision ID to the Queued metadata answers seen by the file and the
    // container downloads; a download that succeeds over HTTPS clears it.
    const QMap<quint32, qint32> &httpMetadataMisses() const { return m_httpMetadataMisses; }
    const QMap<quint32, qint32> &containerMetadataPendingCounts() const { return m_containerMetadataPendingCounts; }

    // Whether the upstream holds a fork of a version ("gFIN"): 0 present,
    // -1 not present, -5 ask again, kNoAnswer when no answer arrived.
    static constexpr qint16 kNoAnswer = -7;
    qint16 fileOnTornel(SslSocket *socket, quint64 fileNumber, char fork, qint32 version);
    // fileOnTornel on the current upstream with retries and fall-over; the
    // last answer (-1 when no upstream ever answered).
    qint16 fileOnTornelWithRetries(quint64 fileNumber, char fork, qint32 version);
    // Whether a fileset revision's container is on the upstream; result
    // receives the upstream's answer. With HTTPS filesets on, a revision the
    // server publishes that way counts as present (result untouched); one it
    // does not publish, or a failed metadata request, is asked of the
    // upstream.
    bool filesetOnTornel(quint32 revisionId, quint32 version, qint32 &result);

    // --- The files of a fileset revision ("dLAF") ---
    // Results (fileset status values or error codes) of the two downloads.
    enum FilesetFilesResult : qint32 {
        FilesDone = 0,
        FilesDiskFull = 9,
        FilesNotFound = 12,
        FilesShuttingDown = 30,
        FilesUpstreamBusy = -5,
        FilesTryLater = -32,
    };
    // How a failed attempt of the binary path goes on.
    enum DownloadErrorClass : int {
        ErrorNone = 0,   // done
        ErrorRetry = 1,  // retry by the connection policy (CRC failures: only those forks)
        ErrorBusy = 2,   // retry by the busy-upstream policy
        ErrorGiveUp = 3, // no retries
    };
    using WorkItems = QList<ServerWorkItemNetwork>;

    // The data forks of every file that are not stored whole yet, from the
    // offset of a partly stored fork with a CRC; in ascending file-ID order.
    // total gets every listed file's size, toDownload what is still missing.
    void buildDownloadList(WorkItems &list, const FilesetContainer::FileTable &files, qint64 &total,
                           qint64 &toDownload);
    void addFileToDownloadList(WorkItems &list, const File &file, qint64 &total, qint64 &toDownload);
    // One "dLAF" exchange: sends the list, receives every fork in list order
    // into the data store and checks each one's CRC-32.
    qint16 _downloadFilesetFiles(quint32 revisionId, WorkItems &files, const FilesetContainer::FileTable &map,
                                 qint64 total, qint64 toDownload, int &errorClass, WorkItems &crcFailed);
    // The disk-space check, then _downloadFilesetFiles with retries and
    // fall-over; a FilesetFilesResult.
    qint32 downloadFilesetFiles(quint32 revisionId, const WorkItems &list, const FilesetContainer::FileTable &map,
                                qint64 total, qint64 toDownload, quint32 version);
    // Every file of the catalog's container of the revision, skipping those
    // whose target already holds them (linked into the store instead).
    virtual qint32 downloadAllFilesetFiles(quint32 revisionId);
    qint32 downloadSubsetofFilesetFiles(quint32 revisionId, quint32 version,
                                        const FilesetContainer::FileTable &files) override;

    // --- Manifests, kiosk lists, properties and statuses ---
    // A manifest (kind 'M', 'I' or 'S') into targetPath: over the message
    // bus when it answers whole, else downloadFile. The file at targetPath
    // is replaced only by a complete, checked manifest.
    qint32 downloadManifestFile(const QString &targetPath, quint64 id, char kind, qint32 option);
    bool getKioskFilesetInfoList(gpb_client::KioskFilesetInfoList &out);
    bool getKioskCategoryResponse(gpb_kiosk::KioskCategoryResponse &out);
    // True when the server acknowledged the status, or nothing had to be
    // sent (imaging mode, the same status as last sent). A status that did
    // not reach the server, or whose reply was not read whole and valid,
    // stays pending and is sent again by resendPendingStatuses.
    bool sendFilesetStatusImpl(qint32 status, quint32 revisionId, quint32 version, qint32 percentage,
                               quint32 triggerAssociationId, bool isResend);
    // Sends every pending status again, in ascending revision order; those
    // the server acknowledged leave the queue.
    void resendPendingStatuses();
    bool sendFullStatus(gpb_client::FilesetStatusList &list);
    // Fills plist_data, found and askAgainLater of each wanted revision.
    virtual bool getFilesetPropertiesList(gpb_server::FilesetPropertiesList &list);

    const QMap<quint32, gpb_client::FilesetStatus> &pendingStatuses() const { return m_pendingStatuses; }
    const QMap<quint32, gpb_client::FilesetStatus> &lastSentStatuses() const { return m_lastSentStatuses; }

    // Logs the client on; true when the server answered. The user ID is 0
    // when the client is in no model (then it is not allowed either).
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

    // --- Identities ("FSsi") ---
    // Sends the identities of the logged-in users and keeps the smart-filter
    // matches of the reply; true when the server answered "FSsi". On any
    // failure the stored matches stay as they were.
    bool fetchAndSendIdentities();
    // The match payload of an "FSsi" reply: a count N, then N records of
    // 16 bytes (ID, 64-bit ucgID, date) or of 12 bytes (ID, 32-bit ucgID,
    // date), the form chosen by the payload's size. False, with the list
    // untouched, when the payload is shorter than 4 bytes or the count does
    // not fit it.
    static bool readSmartFilterMatches(const QByteArray &payload, QList<SmartFilterMatch> &matches);
    const QList<SmartFilterMatch> &smartFilterMatches() const { return m_smartFilterMatches; }
    // Set when a reply brought other matches; the model check reads and
    // clears it.
    bool smartFilterMatchesChanged() const { return m_smartFilterMatchesChanged; }
    void setSmartFilterMatchesChanged(bool changed) { m_smartFilterMatchesChanged = changed; }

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

    // resendPendingStatuses, as the main controller's verification step
    // calls it.
    void resendPendingFilesetStatuses();
    int pendingFilesetStatuses() const { return int(m_pendingStatuses.size()); }

    // The web server configuration that names the appliance's port.
    static QString apacheConfigPath();
    void setApacheConfigPathForTest(const QString &path) { m_apacheConfigPath = path; }
    void setBusyForTest(bool on) { m_busy = on; }
    void setFeatureFlagsForTest(const gpb_server::FeatureFlags &flags) { m_featureFlags = flags; }
    void setUserIdForTest(quint64 id);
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
    // The catalog's container of the revision, or null.
    FilesetContainerPtr containerOf(quint32 revisionId) const;
    // Reports the download's progress to the server as status 2.
    void reportDownloading(quint32 revisionId, const FilesetContainerPtr &container, qint32 percentage);
    void showStatus(const QString &text);
    void showDetail(const QString &text);
    void showProgress(qint32 value, qint32 maximum = -1);
    // What the HTTPS step of a file download decided.
    enum class HttpsFilesOutcome {
        Done,      // every listed file is stored and checked
        TryLater,  // the revision is not published yet
        UseBinary, // go on with the binary protocol
    };
    HttpsFilesOutcome downloadFilesetFilesOverHttps(quint32 revisionId, quint32 version, const WorkItems &list);
    // The properties of revisions whose containers are on disk or arrive
    // over HTTPS. Throws when the metadata request fails.
    void getFilesetPropertiesOverHttps(gpb_server::FilesetPropertiesList &list);
    // The binary way of getFilesetPropertiesList.
    bool getFilesetPropertiesListLegacy(gpb_server::FilesetPropertiesList &list);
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
    QMap<quint32, gpb_client::FilesetStatus> m_pendingStatuses;
    QMap<quint32, gpb_client::FilesetStatus> m_lastSentStatuses;
    QMap<quint32, qint32> m_httpMetadataMisses;
    QMap<quint32, qint32> m_containerMetadataPendingCounts;
    int m_resendCalls = 0;
    BlockerPolicy m_blockerPolicy;
    PolicyReceiver m_policyReceiver;
    QString m_apacheConfigPath;
    QList<SmartFilterMatch> m_smartFilterMatches;
    bool m_smartFilterMatchesChanged = false;
};

} // namespace VT
