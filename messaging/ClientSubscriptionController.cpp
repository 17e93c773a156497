/*
 * Takes the commands sent to this client over the message bus and either answers them or passes
 * them on as signals. The constructor fills the handler table and registers the encrypted
 * subjects; onUserIdChanged then subscribes to the subjects of the current user id. Each message
 * of that subscription goes through onClientMsg, which checks the subject, the command name and
 * the encryption before it calls a handler. The handlers for log contents all end in
 * replyFileContent, which checks the path with allowedLogPath and sends the end of the file.
 * Without a messaging controller nothing is subscribed.
 */
#include "messaging/ClientSubscriptionController.h"

#include "core/Accounts.h"
#include "core/BusNames.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "messaging/MessagingControllerBase.h"
#include "messaging/RemoteCommandSources.h"
#include "messaging/Subscription.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <optional>

#ifndef VTCLD_TV_SESSION_HOST
#error "VTCLD_TV_SESSION_HOST comes from the build settings"
#endif

namespace VT::client {

namespace {

// A login name that stands for no person; userHomePath passes over it when it looks for a home
// folder.
const QString kUserLoginSystem = QStringLiteral("SYSTEM");
const QString kInstallerLogFolder = QStringLiteral("/usr/local/etc/VantrellInstallerLogfiles");
const QString kSystemLogFolder = QStringLiteral("/var/log");
const QString kLogSuffix = QStringLiteral(".log");

// Ties the last part of a command's subject to its handler. The flag is used twice: to register
// the subject as encrypted, and to refuse such a command when it arrives in clear.
struct CommandRow
{
    const char *type;
    void (ClientSubscriptionController::*handler)(const msg::Message &);
    bool encrypted;
};

// Whether the resolved path is the resolved folder or lies inside it,
// compared by whole components.
bool isInside(const QString &path, const QString &folder)
{
    // An unresolvable folder arrives here as an empty text. Without this check the prefix would
    // become "/" and every absolute path would count as inside.
    if (folder.isEmpty())
        return false;
    // The closing slash makes the comparison stop at whole names: "/var/log" holds "/var/log/a"
    // but not "/var/logs/a". The root folder already ends with one.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path == folder || path.startsWith(prefix);
}

// The integer a JSON value holds; nothing for a fraction or a non-number.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // JSON numbers are held as doubles here. 9.0e15 lies just below 2^53, up to which each integer
    // has an exact double, so the cast cannot overflow or land on a neighbour. 3.0 gives 3, while
    // 3.5 gives nothing.
    if (std::floor(number) != number || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

} // namespace

ClientSubscriptionController::ClientSubscriptionController(msg::MessagingControllerBase *messagingController,
                                                           std::shared_ptr<RemoteCommandSources> sources,
                                                           QObject *parent)
    : QObject(parent)
    , m_messagingController(messagingController)
    , m_sources(std::move(sources))
    , m_logFolders(defaultLogFolders())
{
    // The commands that answer with data travel encrypted both ways.
    static const CommandRow kCommands[] = {
        {"connect_update_controller", &ClientSubscriptionController::onConnectClientMonitorService, false},
        {"prk_changed", &ClientSubscriptionController::onPrkChanged, false},
        {"verify", &ClientSubscriptionController::onVerify, false},
        {"start_tv_session", &ClientSubscriptionController::onStartTeamViewerSession, false},
        {"get_tv_rollout_key", &ClientSubscriptionController::onGetTvRolloutKey, false},
        {"get_preferences", &ClientSubscriptionController::onGetPreferences, true},
        {"set_preferences", &ClientSubscriptionController::onSetPreferences, true},
        {"get_status", &ClientSubscriptionController::onGetStatus, true},
        {"get_log_contents", &ClientSubscriptionController::onGetLogContents, true},
        {"get_fileset_log_contents", &ClientSubscriptionController::onGetFilesetLogContents, true},
        {"get_fileset_script_log_contents", &ClientSubscriptionController::onGetFilesetScriptLogContents, true},
        {"get_log_list", &ClientSubscriptionController::onGetLogList, true},
    };

    if (m_messagingController) {
        auto *crl = new msg::Subscription(msg::Subject(), msg::Subject(), VT::Bus::kLightCrlChangedSubject);
        // Connected before the subscription is made active, so that no early message is lost.
        connect(crl, &msg::Subscription::messageReceived, this, &ClientSubscriptionController::crlChanged);
        m_messagingController->subscribeTo(crl);
        // The order matters: Qt refuses to move an object that has a parent, and a parent must
        // live in the same thread as its child. So the subscription is moved to this object's
        // thread first and only then adopted.
        crl->moveToThread(thread());
        crl->setParent(this);
        // The pattern has \d+ in place of the user id, so a later change of the id needs no new
        // registration.
        for (const CommandRow &row : kCommands)
            if (row.encrypted)
                m_messagingController->addEncryptedSubject(QByteArray("client.\\d+.") + row.type);
    }
    // Filled from the same rows as the encrypted subjects, so a new command needs only a new row
    // in the table.
    for (const CommandRow &row : kCommands)
        m_handlers.insert(QByteArray(row.type), Command{row.handler, row.encrypted});
}

ClientSubscriptionController::~ClientSubscriptionController()
{
    m_handlers.clear();
    // Null while no user id is set, which delete accepts.
    delete m_clientSubscription;
}

QByteArray ClientSubscriptionController::clientSubject(quint64 userId)
{
    // User id 42 gives "client.42.>". In NATS subjects ">" stands for one or more further parts,
    // so one subscription receives all commands; onClientMsg then narrows them down.
    return QStringLiteral("%1.%2.>").arg(QStringLiteral("client")).arg(userId).toUtf8();
}

// An id "a/b" becomes "a%2Fb" in the address. Both values go into a single arg call, because in a
// second call the "%2" of the encoded slash would be taken for a marker.
QString ClientSubscriptionController::tvSessionUrlText(const QString &sessionId)
{
    // The id is one path segment: what it holds cannot reach another path or
    // host.
    return QStringLiteral("https://%1/v15/%2")
        .arg(QLatin1String(VTCLD_TV_SESSION_HOST), QString::fromLatin1(QUrl::toPercentEncoding(sessionId)));
}

QStringList ClientSubscriptionController::defaultLogFolders()
{
    QStringList folders{kSystemLogFolder, kInstallerLogFolder};
    const QString daemonLogFolder = QFileInfo(Paths::settings().logFile).absolutePath();
    // A log file that is configured to lie in /var/log adds no second entry for that folder.
    if (!folders.contains(daemonLogFolder))
        folders.append(daemonLogFolder);
    return folders;
}

// Moves the command subscription to a new user id. An id of 0 means that there is no user, and the
// client then stays without a command subscription.
void ClientSubscriptionController::onUserIdChanged(quint64 userId)
{
    VT_LOG(Log::Info, QStringLiteral("SubscriptionController::Subscriptions: user id changed - userId=%1").arg(userId));
    delete m_clientSubscription;
    // Cleared at once, because the return below would otherwise leave a dangling pointer for the
    // next call or the destructor to delete.
    m_clientSubscription = nullptr;
    // Set before the new subscription is made, since onClientMsg compares each subject with this
    // id and would drop messages that arrive while the old one is still stored.
    m_userId = userId;
    if (userId == 0 || !m_messagingController)
        return;
    m_clientSubscription =
        m_messagingController->subscribe(clientSubject(userId), this, &ClientSubscriptionController::onClientMsg);
}

void ClientSubscriptionController::onClientMsg(const msg::Message &message)
{
    const QString function = QStringLiteral("onClientMsg");
    // "client.42.get_status" gives three parts, the last being the command. split returns at least
    // one part even for an empty subject, so last() is valid before the count is checked.
    const QList<QByteArray> parts = message.subject.split('.');
    const QByteArray type = parts.last();
    // The level is tested first so that the payload is not converted to text when nobody logs it.
    if (Log::isEnabled(Log::Debug)) {
        // A payload that came encrypted stays out of the log.
        const QString payload = message.decrypted
                                    ? QStringLiteral("<encrypted payload of %1 bytes>").arg(message.data.size())
                                    : QString::fromUtf8(message.data);
        VT_LOG(Log::Debug, QStringLiteral("[%1] received message of type %2, topic is %3, %4.")
                               .arg(function, QString::fromUtf8(type), QString::fromUtf8(message.subject), payload));
    }
    const QByteArray own = QByteArray::number(m_userId);
    // The wildcard also lets longer subjects through, such as "client.42.a.b"; these are dropped
    // here, as is a message that carries another user id.
    if (parts.size() != 3 || parts[0] != "client" || parts[1] != own) {
        VT_LOG(Log::Warn, QStringLiteral("[%1] ignoring message on subject %2: not a command to this client")
                              .arg(function, QString::fromUtf8(message.subject)));
        return;
    }
    const auto found = m_handlers.constFind(type);
    if (found == m_handlers.cend()) {
        VT_LOG(Log::Debug,
               QStringLiteral("[%1] Unknown msgType:%2 not handled").arg(function, QString::fromUtf8(type)));
        return;
    }
    // A command from the encrypted group is dropped without a reply when its payload came in
    // clear. The check stands in front of the call, so the handlers need not repeat it.
    if (found->encrypted && !message.decrypted) {
        VT_LOG(Log::Warn, QStringLiteral("[%1] ignoring %2: its payload did not arrive encrypted")
                              .arg(function, QString::fromUtf8(type)));
        return;
    }
    (this->*(found->handler))(message);
}

void ClientSubscriptionController::reply(const msg::Message &message, const QByteArray &payload)
{
    m_messagingController->reply(message, payload, {});
}

// The codes passed in follow HTTP: 400 for a malformed request, 403 for a refused file, 404 for a
// missing one and 500 for a failure on the device.
void ClientSubscriptionController::replyError(const msg::Message &message, int code, const char *text)
{
    m_messagingController->replyWithServiceError(message, code, text, QByteArray(), {});
}

// Passes the address on as a signal and sends no reply in either case. A host that is not a string
// is treated like a missing one.
void ClientSubscriptionController::onConnectClientMonitorService(const msg::Message &message)
{
    const QJsonObject request = payloadJsonObject(message.data);
    const QJsonValue host = request.value(QStringLiteral("hostName"));
    const QString hostName = host.isString() ? host.toString() : QString();
    // A missing, fractional or textual port becomes 0, which the range check accepts. The upper
    // limit is needed because the cast to ushort would wrap: 70000 would turn into 4464.
    const qint64 port = integerOf(request.value(QStringLiteral("port"))).value_or(0);
    if (!hostName.isEmpty() && port >= 0 && port <= 65535) {
        emit onConnectUpdateController(hostName, ushort(port));
        return;
    }
    VT_LOG(Log::Fatal, QStringLiteral("[%1] received invalid ConnectUpdateControllerMsg")
                           .arg(QLatin1String("onConnectClientMonitorService")));
}

// The message is only a trigger here: its payload is not read and no reply is sent.
void ClientSubscriptionController::onPrkChanged(const msg::Message &)
{
    emit prkChanged();
}

void ClientSubscriptionController::onVerify(const msg::Message &)
{
    emit verifyRequested();
}

void ClientSubscriptionController::onGetTvRolloutKey(const msg::Message &)
{
    emit tvRolloutKeyRequested();
}

void ClientSubscriptionController::onStartTeamViewerSession(const msg::Message &message)
{
    const QString function = QStringLiteral("onStartTeamViewerSession");
    VT_LOG(Log::Info, QStringLiteral("[%1] Received Start TV Session Request").arg(function));
    // Going through QVariant accepts the id as a JSON number as well as a string, so 123 and "123"
    // lead to the same address.
    const QString sessionId =
        payloadJsonObject(message.data).value(QStringLiteral("session_id")).toVariant().toString();
    const QString text = tvSessionUrlText(sessionId);
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid()) {
        VT_LOG(Log::Warn,
               QStringLiteral("[%1] Received invalid URL <%2>, ignoring the request ....").arg(function, text));
        return;
    }
    emit newTvSessionRequested(url);
}

void ClientSubscriptionController::onGetStatus(const msg::Message &message)
{
    // Without sources an empty document is sent, so the requester still gets an answer.
    reply(message, variantToJsonBytes(m_sources ? m_sources->statusDocument() : QVariantMap()));
}

void ClientSubscriptionController::onGetPreferences(const msg::Message &message)
{
    reply(message, variantToJsonBytes(PrefManager::instance()->preferencesMap()));
}

// Returns before the change has been made. The continuation therefore keeps its own copy of the
// message, which it needs to address the reply, and answers with the preferences as they are after
// the change.
void ClientSubscriptionController::onSetPreferences(const msg::Message &message)
{
    const QVariantMap change = payloadJsonObject(message.data).toVariantMap();
    // The change is made on the preference manager's thread; the answer goes
    // from this thread once it is done, so neither thread waits on the other.
    PrefManager::instance()->applyPreferencesMapAndNotify(change).then(this, [this, message](const QVariantMap &now) {
        // Nobody looks at the future that then() returns, so an exception leaving the continuation
        // would vanish in it; it is logged here instead.
        try {
            reply(message, variantToJsonBytes(now));
        } catch (const std::exception &e) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("[%1] %2").arg(QLatin1String("onSetPreferences"), QString::fromUtf8(e.what())));
        }
    });
}

// Replaces the leading "~" by the home folder of the first login name that is not SYSTEM. The
// result is null when there is no such name or no home folder is found, and callers test for that
// with isNull.
QString ClientSubscriptionController::userHomePath(const QString &path) const
{
    const QStringList names = m_sources ? m_sources->sortedUserLoginNames() : QStringList();
    const auto user =
        std::find_if(names.cbegin(), names.cend(), [](const QString &name) { return name != kUserLoginSystem; });
    if (user == names.cend())
        return QString();
    const QString home = homeFolderForName(user->toLocal8Bit());
    if (home.isEmpty())
        return QString();
    // Drops the "~/" in front: "~/Library/a.log" leaves "Library/a.log", which is joined to the
    // home folder with a slash.
    const QString rest = path.size() == 1 ? path : path.mid(2);
    return home + QLatin1Char('/') + rest;
}

// Returns the resolved path when the file may be read by the log commands, otherwise an empty
// text. A file passes by the ending of its name or by lying in one of the log folders.
QString ClientSubscriptionController::allowedLogPath(const QString &path) const
{
    // Links and ".." are resolved before anything is compared. The result is empty for a file that
    // does not exist, so absent and refused files look the same to the caller.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return QString();
    // The ending is tested on the resolved name: a link "x.log" that points to "/etc/hosts" is
    // judged as "hosts" and does not pass by its ending.
    if (QFileInfo(resolved).fileName().endsWith(kLogSuffix))
        return resolved;
    for (const QString &folder : m_logFolders) {
        // The folders are resolved as well, because a log folder may itself be reached through a
        // link and the two paths can only be compared in the same form.
        const QString resolvedFolder = QFileInfo(folder).canonicalFilePath();
        if (isInside(resolved, resolvedFolder))
            return resolved;
    }
    return QString();
}

void ClientSubscriptionController::replyFileContent(const msg::Message &message, const QString &path)
{
    const QString function = QStringLiteral("replyFileContent");
    // Asked before allowedLogPath, which returns an empty text for a missing file too; in the
    // other order a missing file would be answered with 403 instead of 404.
    if (!QFileInfo::exists(path)) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] file '%2' does not exist").arg(function, path));
        replyError(message, 404, "The file does not exist");
        return;
    }
    const QString allowed = allowedLogPath(path);
    if (allowed.isEmpty()) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] access to file '%2' is not allowed").arg(function, path));
        replyError(message, 403, "Access to this file is not allowed");
        return;
    }
    // Opens the resolved path that passed the check, not the path as it was requested.
    QFile file(allowed);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] failed to open file '%2' for reading").arg(function, path));
        replyError(message, 500, "Failed to read log file on the device");
        return;
    }
    // Only the end of a long log is sent. A file 10 bytes over the limit is read from offset 10, a
    // shorter one from its start, since the difference is then negative and becomes 0.
    file.seek(qMax<qint64>(0, file.size() - kMaxLogReplyBytes));
    // The read is limited as well, because a log may grow after its size was taken.
    const QByteArray tail = file.read(kMaxLogReplyBytes);
    file.close();
    reply(message, tail);
}

// Answers with those of the requested files that exist and may be read. No file is opened for
// this.
void ClientSubscriptionController::onGetLogList(const msg::Message &message)
{
    const QString function = QStringLiteral("onGetLogList");
    const QVariantMap request = payloadJsonObject(message.data).toVariantMap();
    if (!request.contains(QStringLiteral("log_files"))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Invalid command: 'log_files' field is required").arg(function));
        replyError(message, 400, "Invalid request: 'log_file' field is required");
        return;
    }
    const QVariant files = request.value(QStringLiteral("log_files"));
    // A value that is not a list counts as an empty one, and the reply is then an empty list and
    // no error.
    const QVariantList items = files.typeId() == QMetaType::QVariantList ? files.toList() : QVariantList();
    QVariantList present;
    for (const QVariant &value : items) {
        const QVariantMap item = value.toMap();
        // One item without a path fails the whole request, and the items already accepted are not
        // sent.
        if (!item.contains(QStringLiteral("path"))) {
            VT_LOG(Log::Fatal,
                   QStringLiteral("[%1] Invalid command: 'path' field is required for log_files item").arg(function));
            replyError(message, 400, "Invalid request: 'path' field is required for log_files item");
            return;
        }
        QString path = item.value(QStringLiteral("path")).toString();
        if (path.startsWith(QLatin1Char('~'))) {
            path = userHomePath(path);
            // No home folder was found for "~", so this item is left out like an absent file and
            // the rest are still examined.
            if (path.isNull())
                continue;
        }
        // A file the log commands may not read counts as absent.
        if (!allowedLogPath(path).isEmpty())
            present.append(item);
    }
    reply(message, variantToJsonBytes(QVariantMap{{QStringLiteral("log_files"), present}}));
}

void ClientSubscriptionController::onGetLogContents(const msg::Message &message)
{
    const QString function = QStringLiteral("onGetLogContents");
    const QJsonObject request = payloadJsonObject(message.data);
    if (!request.contains(QStringLiteral("path"))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Invalid command: 'path' parameter is required").arg(function));
        replyError(message, 400, "Invalid request: 'path' parameter is required");
        return;
    }
    QString path = request.value(QStringLiteral("path")).toVariant().toString();
    if (path.startsWith(QLatin1Char('~'))) {
        path = userHomePath(path);
        // Here a single file was asked for, so a missing home folder is reported as an error,
        // while onGetLogList just skips the item.
        if (path.isNull()) {
            replyError(message, 500, "Error getting log file from last logged-in user");
            return;
        }
        VT_LOG(Log::Info, QStringLiteral("[%1] User-specific logs path: %2").arg(function, path));
    }
    replyFileContent(message, path);
}

void ClientSubscriptionController::onGetFilesetLogContents(const msg::Message &message)
{
    const QJsonObject request = payloadJsonObject(message.data);
    if (!request.contains(QStringLiteral("fileset_id"))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Invalid command: 'fileset_id' parameter is required")
                               .arg(QLatin1String("onGetFilesetLogContents")));
        replyError(message, 400, "Invalid request: 'fileset_id' parameter is required");
        return;
    }
    // The id may come as a number or as a string of digits; text that is no number becomes 0.
    const auto id = quint32(request.value(QStringLiteral("fileset_id")).toVariant().toLongLong());
    // The request supplies only a number, from which the path is built, yet the file still passes
    // the same checks as a path sent by the requester.
    replyFileContent(message, Paths::installerLogFile(id));
}

void ClientSubscriptionController::onGetFilesetScriptLogContents(const msg::Message &message)
{
    const QString function = QStringLiteral("onGetFilesetScriptLogContents");
    const QJsonObject request = payloadJsonObject(message.data);
    if (!request.contains(QStringLiteral("fileset_id"))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Invalid command: 'fileset_id' parameter is required").arg(function));
        replyError(message, 400, "Invalid request: 'fileset_id' parameter is required");
        return;
    }
    // Each missing field has its own message, and fileset_id is tested first, so a request lacking
    // both is told about that one.
    if (!request.contains(QStringLiteral("script_name"))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Invalid command: 'script_name' parameter is required").arg(function));
        replyError(message, 400, "Invalid request: 'script_name' parameter is required");
        return;
    }
    const auto id = quint32(request.value(QStringLiteral("fileset_id")).toVariant().toLongLong());
    const QString name = request.value(QStringLiteral("script_name")).toVariant().toString();
    // A script name is a file name in the fileset's log folder, nothing more.
    if (name.contains(QLatin1Char('/')) || name.contains(QStringLiteral("..")) || !m_sources) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] access to the script log '%2' is not allowed").arg(function, name));
        replyError(message, 403, "Access to this file is not allowed");
        return;
    }
    // m_sources is not null here, because the condition above has already refused the request
    // without it. The path it returns is checked again like any other.
    replyFileContent(message, m_sources->filesetScriptLogPath(id, name));
}

} // namespace VT::client
