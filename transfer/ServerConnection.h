#pragma once

#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"

#include <QObject>

#include <functional>
#include <memory>

class FilesetSyncProcessor;

namespace msg {
class MessagingControllerBase;
}

namespace VT {

class PrefManager;

// The connection to the management server over the binary request protocol,
// as the catalog and the main controller see it: the client's archived,
// blocked and busy state, the settings the server delivers, and the fileset
// statuses still to be sent. Created by the catalog; lives on the main
// thread.
class ServerConnection : public QObject
{
    Q_OBJECT
public:
    explicit ServerConnection(QObject *parent = nullptr);
    ~ServerConnection() override;

    // Marks the client as not allowed until the next reply, keeps the three,
    // hands the messaging controller (not owned) to the HTTPS-fileset
    // processor, clears the archived flag and runs the blocker-script policy
    // once.
    void start(bool imagingMode, quint64 modelNumber, msg::MessagingControllerBase *messagingController);

    bool isArchived() const { return m_archived; }
    bool isBlocked() const { return m_blocked; }
    bool isBusy() const { return m_busy; }
    bool isAllowed() const { return m_allowed; }
    quint64 modelNumber() const { return m_model; }
    msg::MessagingControllerBase *messagingController() const { return m_messaging; }
    // Created and owned by the connection for its whole life.
    FilesetSyncProcessor *filesetSyncProcessor() const { return m_syncProcessor.get(); }

    // What a login or tickle reply tells: the archived state and the
    // settings of the inventory and MDM services (the default message when
    // the reply lacks them). Each settings signal fires only on a change.
    void applyReply(bool userArchived, const gpb_server::DjangoServerData &inventorySettings,
                    const gpb_server::DjangoServerData &mdmSettings);
    void setUserId(quint64 userId);

    // Sends again the fileset statuses whose sending failed; each one sent
    // leaves the queue.
    void resendPendingFilesetStatuses();
    int pendingFilesetStatuses() const { return m_pendingStatuses; }

    // The blocker-script policy: true when it blocks the client. Without
    // one, nothing blocks.
    using BlockerPolicy = std::function<bool()>;
    void setBlockerPolicy(BlockerPolicy policy) { m_blockerPolicy = std::move(policy); }

    void setBusyForTest(bool on) { m_busy = on; }
    void setPendingFilesetStatusesForTest(int count) { m_pendingStatuses = count; }
    int resendCallsForTest() const { return m_resendCalls; }

public slots:
    void runBlockerScriptWithoutCache();
    void onPrefsChanged(VT::PrefManager *manager);

signals:
    void inventorySettingsChanged(const gpb_server::DjangoServerData &settings);
    void mdmSettingsChanged(const gpb_server::DjangoServerData &settings);
    void userIdChanged(quint64 userId);

private:
    bool m_imaging = false;
    quint64 m_model = 0;
    msg::MessagingControllerBase *m_messaging = nullptr;
    std::unique_ptr<FilesetSyncProcessor> m_syncProcessor;
    bool m_allowed = true;
    bool m_archived = false;
    bool m_blocked = false;
    bool m_busy = false;
    quint64 m_userId = 0;
    int m_pendingStatuses = 0;
    int m_resendCalls = 0;
    BlockerPolicy m_blockerPolicy;
    gpb_server::DjangoServerData m_inventorySettings;
    gpb_server::DjangoServerData m_mdmSettings;
};

} // namespace VT
