/*
 * Carries out one request of the status protocol and prepares its reply. execute() checks the
 * magic number, copies the identifying words into the reply header, and picks a member function by
 * request code. That function fills the reply data or acts on the preferences, and the payload
 * length is set last. The factory at the end ties a new executor to the process-wide status server
 * and preference manager.
 */
#include "servers/StatusServerRequestExecutor.h"

#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/MiniXML.h"
#include "core/Paths.h"
#include "core/Platform.h"
#include "core/PrefManager.h"
#include "security/ClientFingerprint.h"
#include "servers/StatusDocuments.h"
#include "servers/StatusServer.h"

#include <QFile>

namespace VT {

StatusServerRequestExecutorInterface::~StatusServerRequestExecutorInterface() = default;

StatusServerRequestExecutor::StatusServerRequestExecutor(StatusServer *status, PrefManager *prefs,
                                                         const StatusRequestHeader &header, const QByteArray &payload,
                                                         const StatusRequestOrigin &origin)
    : m_status(status)
    , m_prefs(prefs)
    , m_header(header)
    , m_payload(payload)
    , m_origin(origin)
{ }

// False means only that the magic number is wrong. An unknown code still returns true, with a
// reply header and no data added.
bool StatusServerRequestExecutor::execute()
{
    if (m_header.magic != StatusCode::kMagic)
        return false;
    m_replyHeader.code = m_header.code;
    m_replyHeader.platform = quint32(quint8(buildPlatformCode()));
    m_replyHeader.echo = m_header.echo;
    m_replyHeader.format = m_header.format;

    // The actions of the request codes; a code without a row does nothing.
    using Action = void (StatusServerRequestExecutor::*)();
    // To support a new request code, add a row here. The codes must stay distinct, because the
    // loop below does not stop at the first match.
    static const struct
    {
        quint32 code;
        Action run;
    } kActions[] = {
        {StatusCode::kExecute, &StatusServerRequestExecutor::requestVerification},
        {StatusCode::kGetPreferences, &StatusServerRequestExecutor::replyPreferences},
        {StatusCode::kSetPreferences, &StatusServerRequestExecutor::applyPreferences},
        {StatusCode::kGetStatus, &StatusServerRequestExecutor::replyStatus},
        {StatusCode::kLogTail, &StatusServerRequestExecutor::replyLog},
        {StatusCode::kScriptLogTail, &StatusServerRequestExecutor::replyScriptLog},
    };
    for (const auto &action : kActions)
        if (action.code == m_header.code)
            (this->*action.run)();
    // Must follow the action, which determines the size of the data.
    m_replyHeader.payloadLength = quint32(m_replyData.size());
    return true;
}

// Only raises a flag and adds no reply data; other arguments are ignored.
void StatusServerRequestExecutor::requestVerification()
{
    if (m_header.argument == StatusCode::kVerifyArgument)
        m_prefs->verifyRequested = true;
}

void StatusServerRequestExecutor::replyLog()
{
    // The request's argument selects the log file, and the path replaces %1 if opening fails.
    replyLogTail(Paths::installerLogFile(m_header.argument), "Cannot open log file: %1");
}

// The payload is the script's name in UTF-8 and the argument selects its directory or file through
// filesetScriptLogPath(). A name with a slash produces no reply data, yet execute() still reports
// success.
void StatusServerRequestExecutor::replyScriptLog()
{
    const QString name = QString::fromUtf8(m_payload);
    // A name is one path component; anything else is not looked up.
    if (!name.contains(QLatin1Char('/')))
        replyLogTail(filesetScriptLogPath(m_header.argument, name), "Cannot open script log file: %1");
}

// The reply header repeats the requested format word unchanged: a request with format 7 gets
// miniXML and a header that says 7.
void StatusServerRequestExecutor::setReplyMap(const QVariantMap &map)
{
    m_replyData = m_header.format == kStatusFormatJson ? variantToJsonBytes(map) : MiniXML::serialize(map);
}

void StatusServerRequestExecutor::replyStatus()
{
    setReplyMap(buildStatusDocument(*m_status, *m_prefs, ClientFingerprint::instance()->fingerprint()));
}

// The password is included only when the request came over the update controller connection.
void StatusServerRequestExecutor::replyPreferences()
{
    setReplyMap(statusPreferenceDocument(*m_prefs, m_origin.kind == StatusRequestOrigin::Kind::UpdateController));
}

// Adds no reply data. Off the preference manager's thread the change is merely queued, so the
// reply may be sent before it takes effect.
void StatusServerRequestExecutor::applyPreferences()
{
    applyStatusPreferenceChange(m_prefs, QByteArray(m_payload), m_origin);
}

// Sends at most the last kMaxLogTailBytes bytes. The cut is made by bytes, so a long log may begin
// in the middle of a line or of a UTF-8 character.
void StatusServerRequestExecutor::replyLogTail(const QString &path, const char *failureText)
{
    QFile file(path);
    const qint64 size = file.size();
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal, QString::fromLatin1(failureText).arg(path));
        return;
    }
    // For a file shorter than the limit the difference is negative, and qMax starts the read at 0.
    file.seek(qMax<qint64>(0, size - kMaxLogTailBytes));
    // Bounded again, as the log may have grown since its size was taken; bytes beyond the limit
    // are left out.
    m_replyData = file.read(kMaxLogTailBytes);
}

// Each request gets its own executor, owned by the caller.
std::unique_ptr<StatusServerRequestExecutorInterface> makeStatusRequestExecutor(const StatusRequestHeader &header,
                                                                                const QByteArray &payload,
                                                                                const StatusRequestOrigin &origin)
{
    return std::make_unique<StatusServerRequestExecutor>(StatusServer::instance(), PrefManager::instance(), header,
                                                         payload, origin);
}

} // namespace VT
