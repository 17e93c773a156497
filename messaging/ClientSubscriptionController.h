#pragma once

#include "messaging/Message.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace msg {
class MessagingControllerBase;
class Subscription;
} // namespace msg

namespace VT::client {

class RemoteCommandSources;

// The receiver of remote commands: subscribes client.<user id>.> and
// "light_crl_changed", takes the message type from the last element of the
// subject and runs its handler. Lives in the messaging thread; every handler
// runs there, one message at a time.
//
// Only subjects "client.<own id>.<type>" are dispatched. The commands that
// answer with data travel encrypted and run only on a message that arrived
// decrypted; one in clear (or on a longer subject) is logged and ignored.
//
// Log and file commands read only files under the allowed log folders, or
// files whose name ends in ".log", after links are resolved.
class ClientSubscriptionController : public QObject
{
    Q_OBJECT
public:
    // Replies carry at most the last this many bytes of a file.
    static constexpr qint64 kMaxLogReplyBytes = 2097152;

    // The bus controller is not owned and may be null (no subscriptions);
    // the sources may be null (no status document, no user logins, no
    // script logs).
    ClientSubscriptionController(msg::MessagingControllerBase *messagingController,
                                 std::shared_ptr<RemoteCommandSources> sources, QObject *parent = nullptr);
    ~ClientSubscriptionController() override;

    // "client.<id>.>".
    static QByteArray clientSubject(quint64 userId);
    // The session link that start_tv_session relays to the kiosk.
    static QString tvSessionUrlText(const QString &sessionId);

    void onUserIdChanged(quint64 userId);
    void onClientMsg(const msg::Message &message);

    // The path with a leading "~" resolved against the home folder of the
    // user who logged in first (or logged out last); null when no such user
    // or home is known.
    QString userHomePath(const QString &path) const;

    // Folders whose files the log commands may read: the system log folder,
    // the folder of the daemon's log file and the installer log folder.
    static QStringList defaultLogFolders();
    void setLogFoldersForTest(const QStringList &folders) { m_logFolders = folders; }
    quint64 userIdForTest() const { return m_userId; }
    bool hasClientSubscriptionForTest() const { return m_clientSubscription != nullptr; }

signals:
    void prkChanged();
    void onConnectUpdateController(const QString &hostName, ushort port);
    void crlChanged();
    void verifyRequested();
    void newTvSessionRequested(const QUrl &url);
    void tvRolloutKeyRequested();

private:
    using Handler = void (ClientSubscriptionController::*)(const msg::Message &);
    struct Command
    {
        Handler handler;
        bool encrypted;
    };

    void onConnectClientMonitorService(const msg::Message &message);
    void onPrkChanged(const msg::Message &message);
    void onVerify(const msg::Message &message);
    void onStartTeamViewerSession(const msg::Message &message);
    void onGetTvRolloutKey(const msg::Message &message);
    void onGetPreferences(const msg::Message &message);
    void onSetPreferences(const msg::Message &message);
    void onGetStatus(const msg::Message &message);
    void onGetLogContents(const msg::Message &message);
    void onGetFilesetLogContents(const msg::Message &message);
    void onGetFilesetScriptLogContents(const msg::Message &message);
    void onGetLogList(const msg::Message &message);

    void replyFileContent(const msg::Message &message, const QString &path);
    // The resolved path when the log commands may read it; empty otherwise.
    QString allowedLogPath(const QString &path) const;
    void reply(const msg::Message &message, const QByteArray &payload);
    void replyError(const msg::Message &message, int code, const char *text);

    msg::MessagingControllerBase *m_messagingController; // not owned
    std::shared_ptr<RemoteCommandSources> m_sources;
    msg::Subscription *m_clientSubscription = nullptr; // child; none while the user id is 0
    quint64 m_userId = 0;
    QHash<QByteArray, Command> m_handlers;
    QStringList m_logFolders;
};

} // namespace VT::client
