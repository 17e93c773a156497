#pragma once

#include "servers/StatusProtocol.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace VT {

class PrefManager;
class StatusServer;

// Where a status request came from. The imaging-mode listener is plain TCP
// without any authentication: over it the preference documents never show
// the password and never change the server or the password.
struct StatusRequestOrigin
{
    enum class Kind {
        UpdateController, // the outgoing TLS connection, peer verified
        Listener,         // the imaging-mode status port
    };
    Kind kind = Kind::UpdateController;
    QString peerAddress; // named in the log lines of refused changes
};

class StatusServerRequestExecutorInterface
{
public:
    virtual ~StatusServerRequestExecutorInterface();
    // False when the request is not to be answered at all.
    virtual bool execute() = 0;
    virtual StatusReplyHeader replyHeader() const = 0;
    virtual QByteArray replyData() const = 0;
};

// Carries out one request of the status protocol in the status thread.
class StatusServerRequestExecutor : public StatusServerRequestExecutorInterface
{
public:
    static constexpr qint64 kMaxLogTailBytes = 2097152;

    StatusServerRequestExecutor(StatusServer *status, PrefManager *prefs, const StatusRequestHeader &header,
                                const QByteArray &payload, const StatusRequestOrigin &origin);

    bool execute() override;
    StatusReplyHeader replyHeader() const override { return m_replyHeader; }
    QByteArray replyData() const override { return m_replyData; }

    // The reply payload: compact JSON for format 1, miniXML otherwise.
    void setReplyMap(const QVariantMap &map);
    void replyStatus();
    void replyPreferences();
    void applyPreferences();

private:
    void requestVerification();
    void replyLog();
    void replyScriptLog();
    void replyLogTail(const QString &path, const char *failureText);

    StatusServer *m_status;
    PrefManager *m_prefs;
    StatusRequestHeader m_header;
    QByteArray m_payload;
    StatusRequestOrigin m_origin;
    StatusReplyHeader m_replyHeader;
    QByteArray m_replyData;
};

// The executor of one request against the process-wide status server and
// preference manager; the caller owns it.
std::unique_ptr<StatusServerRequestExecutorInterface> makeStatusRequestExecutor(const StatusRequestHeader &header,
                                                                                const QByteArray &payload,
                                                                                const StatusRequestOrigin &origin);

} // namespace VT
