/*
 * Carries the client's requests to the server or a Tornel and applies what logon and tickle
 * replies say to the local state. A typed request is serialized, tried on the messaging bus where
 * its code allows, and otherwise written to a socket picked by the routing; the reply comes back
 * as a device that the readResponse() overloads consume. Failures go through handleRetry(), which
 * sleeps between attempts, and the connector then moves to the next upstream. initialize() resets
 * the user id, so a tickle is refused until logonToServer() has stored a new one.
 */
#include "transfer/ServerConnection.h"

#include "QtClient/Catalog/CatalogLink.h"
#include "core/ClientState.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "core/StatusDisplay.h"
#include "core/Termination.h"
#include "core/TextHelpers.h"
#include "core/VersionInfo.h"
#include "messaging/Message.h"
#include "messaging/MessagingControllerBase.h"
#include "network/InventoryClient.h"
#include "network/NetworkManager.h"
#include "security/ClientFingerprint.h"
#include "security/ClientSecurity.h"
#include "transfer/FileDownload.h"
#include "transfer/FilesetSyncProcessor.h"
#include "transfer/TmpDataFolder.h"
#include "transfer/RequestRouting.h"
#include "transfer/ServerReply.h"
#include "transfer/SslSocket.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"
#include "transfer/TransferSleeper.h"
#include "transfer/ServerRequestMock.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QBuffer>
#include <QDir>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QNetworkRequest>
#include <QScopedValueRollback>
#include <QTextStream>
#include <QUrl>
#include <QVariantMap>

#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <exception>
#include <limits>

namespace VT {

namespace {

const char *const kBusSubject = "client.server.client_request";

QString codeText(qint32 code)
{
    return fourCharCode(quint32(code));
}

// Texts of the main controller, shown through the status service.
QString mainControllerText(const char *text)
{
    return QCoreApplication::translate("VT::MainController", text);
}

// Wraps a finished answer in a device, so that bus replies and mock answers are read through the
// same calls as a socket. The data must be set before open(), because QBuffer ignores setData()
// while it is open.
ReplyDevice bufferWith(const QByteArray &bytes)
{
    auto *buffer = new QBuffer;
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return ReplyDevice(buffer);
}

// Generated protobuf messages have no operator==, so the comparison goes field by field through
// reflection. The setters use it to stay silent when a reply repeats known settings.
bool equalMessages(const google::protobuf::Message &a, const google::protobuf::Message &b)
{
    return google::protobuf::util::MessageDifferencer::Equals(a, b);
}

} // namespace

void ReplyDeviceDeleter::operator()(QIODevice *device) const
{
    if (!device)
        return;
    // The device is closed at once but destroyed later by the event loop, so it may be released
    // even from a slot that one of its own signals called.
    device->close();
    device->deleteLater();
}

// A null security falls back to the shared ClientSecurity instance. The connector and the fileset
// processor are both built from m_security, so it has to be initialized before them.
ServerConnection::ServerConnection(QObject *parent, Security *security)
    : QObject(parent)
    , m_security(security ? security : ClientSecurity::instance())
    , m_routing(std::make_unique<RequestRouting>())
    , m_connector(m_security, this)
    , m_filesetSyncProcessor(std::make_unique<FilesetSyncProcessor>(m_security))
    , m_apacheConfigPath(apacheConfigPath())
{
    // Registered so that the settings signals can also cross queued connections, which copy their
    // arguments by meta type.
    qRegisterMetaType<gpb_server::DjangoServerData>("gpb_server::DjangoServerData");
    // Without a connector the routing would answer every request with a null socket.
    m_routing->setConnector(&m_connector);
    PrefManager *prefs = PrefManager::instance();
    connect(prefs, &PrefManager::preferencesChanged, this, &ServerConnection::onPrefsChanged);
    connect(&m_connector, &client::Connector::currentUpstreamChanged, this, &ServerConnection::currentUpstreamChanged);
    // The signal reports later changes only, so the current preferences are applied once by hand.
    onPrefsChanged(prefs);
    // Temporary download files that an earlier run left behind belong to no
    // download any more.
    recreateTmpDataFolder();
}

// Defined here because deleting the objects held by the unique_ptr members needs their complete
// types.
ServerConnection::~ServerConnection() = default;

QString ServerConnection::apacheConfigPath()
{
    return QStringLiteral("/etc/httpd/conf.d/ssl.conf");
}

// Runs on each change of the preferences, and is also called directly by logonToServer() after it
// has altered the port itself.
void ServerConnection::onPrefsChanged(VT::PrefManager *manager)
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Preferences have changed").arg(QLatin1String("onPrefsChanged")));
    if (!manager)
        return;
    m_routing->setTornelRoutingActive(manager->tornelRouting);
    m_connector.reconfigure(*manager);
}

// Returns the connection to the state before a logon. The user id and the model version are
// assigned directly, so userIdChanged is not emitted and no restriction check starts; only a
// change of the lock state is signalled.
void ServerConnection::initialize(bool imaging, qint32 modelNumber, msg::MessagingControllerBase *messagingController)
{
    setUserAllowed(false);
    m_imagingMode = imaging;
    m_serverModelVersion = modelNumber;
    m_messagingController = messagingController;
    m_userId = 0;
    m_archived = false;
    m_filesetSyncProcessor->setMessagingController(messagingController);
    runBlockerScript(false);
}

bool ServerConnection::runBlockerScript(bool withoutCache)
{
    // Without a policy callback nothing is blocked. The stored result is what logonToServer()
    // later uses to choose the status text.
    m_blockedByLocalRestriction = m_blockerPolicy && m_blockerPolicy(withoutCache);
    return m_blockedByLocalRestriction;
}

void ServerConnection::runBlockerScriptWithoutCache()
{
    runBlockerScript(true);
}

void ServerConnection::applyPolicy(const QVariantList &payloads)
{
    if (m_policyReceiver)
        m_policyReceiver(payloads);
}

// The display and the signal speak of "locked", the inverse of the argument. The early return
// keeps repeated replies with the same answer from signalling again.
void ServerConnection::setUserAllowed(bool allowed)
{
    if (allowed == m_userAllowed)
        return;
    m_userAllowed = allowed;
    if (m_statusDisplay)
        m_statusDisplay->setClientLocked(!allowed);
    emit lockStatusChanged(!allowed);
}

void ServerConnection::setServerModelVersion(qint32 version)
{
    // A version that arrives while the user is locked is not stored, so it still counts as new
    // later. With 7 stored, a locked tickle carrying 8 leaves 7 in place, and the next unlocked
    // tickle carrying 8 runs the restriction check.
    if (!m_userAllowed || version == m_serverModelVersion)
        return;
    if (!m_imagingMode && m_catalog)
        m_catalog->checkRestrictions();
    m_serverModelVersion = version;
}

void ServerConnection::setAllowUserDataCollection(bool allowed)
{
    if (allowed == m_allowUserDataCollection)
        return;
    VT_LOG(Log::Info, QStringLiteral("turned user data collection %1").arg(allowed ? "on" : "off"));
    m_allowUserDataCollection = allowed;
    emit allowedUserDataCollectionChanged(allowed);
}

// A logon or tickle may bring the same settings each time; only a difference is stored, signalled
// and pushed. The member is assigned first because the push reads it, not the argument.
void ServerConnection::setInventorySettings(const gpb_server::DjangoServerData &settings)
{
    if (equalMessages(settings, m_inventorySettings))
        return;
    m_inventorySettings = settings;
    emit inventorySettingsChanged(m_inventorySettings);
    pushInventorySettingsToAppliance();
}

void ServerConnection::setMdmSettings(const gpb_server::DjangoServerData &settings)
{
    if (equalMessages(settings, m_mdmSettings))
        return;
    m_mdmSettings = settings;
    emit mdmSettingsChanged(m_mdmSettings);
}

// Applies the parts of a reply directly, without a request. The user counts as allowed in any
// case, and the model version is left alone.
void ServerConnection::applyReply(bool userArchived, const gpb_server::DjangoServerData &inventory,
                                  const gpb_server::DjangoServerData &mdm)
{
    setUserAllowed(true);
    m_archived = userArchived;
    setInventorySettings(inventory);
    setMdmSettings(mdm);
}

void ServerConnection::setUserIdForTest(quint64 id)
{
    storeUserId(id);
}

// The id is stored before the signal goes out, so a slot that asks this object for it gets the new
// one.
void ServerConnection::storeUserId(quint64 id)
{
    if (id == m_userId)
        return;
    m_userId = id;
    emit userIdChanged(m_userId);
}

void ServerConnection::resendPendingFilesetStatuses()
{
    ++m_resendCalls;
    resendPendingStatuses();
}

QString ServerConnection::requestStatusText(int status) const
{
    return requestStatusName(status);
}

// --- The request path ------------------------------------------------------

ReplyDevice ServerConnection::sendRawRequest(TornelRequest &header, const char *requester, QByteArray &payload)
{
    // The result is a device positioned for reading the reply, or null when nothing could be sent.
    // The busy flag covers only the sending: it is cleared on every return path, before the caller
    // reads the answer.
    const QString tag = QStringLiteral("sendRequest");
    // handleRetry() processes events while a request waits, so another request can be started from
    // there. It is turned away here instead of being mixed into the running one.
    if (m_busy) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Could not send request %2, already busy sending a request.")
                              .arg(tag, header.description()));
        return {};
    }
    const QScopedValueRollback<bool> busy(m_busy, true);
    VT_LOG(Log::Trace, QStringLiteral("[%1] Send request %2 (requester=%3).")
                           .arg(tag, header.description(), QString::fromLatin1(requester)));

    // QA runs answer from the canned mocks and never reach the network.
    if (qaMockModeEnabled()) {
        // The first mock that matches answers, so the order of the registry decides between
        // overlapping mocks.
        for (ServerRequestAbstractMock *mock : qaMockRegistry()) {
            if (!mock->matches(header, payload))
                continue;
            const QByteArray answer = mock->answer(header);
            mock->onMatched(header, answer);
            return bufferWith(answer);
        }
        countUnmatchedMockRequest();
        qWarning().noquote() << "Request" << fourCharCode(quint32(header.requestType))
                             << "was attempted, but no mocks matched it. You might want to create the corresponding "
                                "ServerRequestMock. Tip: add a breakpoint in ServerConnection, line"
                             << 256;
        return {};
    }

    // Checked ahead of the retry loop, so a client without a certificate fails at once instead of
    // sleeping through all its retries.
    if (m_security->loadCertAndPKey().certificate().isNull()) {
        VT_LOG(Log::Info,
               QStringLiteral("[%1] Could not send request %2, no certificate yet, server will reject connection.")
                   .arg(tag, header.description()));
        return {};
    }

    // Must be read before the guard below is made, so that it reports an enclosing request and not
    // this one. A nested request gets a single attempt: it neither sleeps nor switches the
    // upstream that the outer request is using.
    const bool outermost = !m_connector.isInRequest();
    const client::Connector::RequestGuard scope(m_connector);
    SslSocketPtr socket;
    // One round of this loop is one upstream, and the attempt count starts again at 0 in each.
    // Under the connection policy an upstream gets 21 attempts with 20 sleeps between them: 1 to
    // 10 s for the first ten, then 10 s each, 155 s in all.
    for (;;) {
        const RetryPolicy policy = kConnectionRetryPolicy;
        quint32 attempt = 0;
        bool failed = false;
        bool retry = false;
        do {
            // The bus is tried again before every direct attempt, so a bus that recovers during
            // the sleeps is used.
            if (ReplyDevice overBus = sendRequest(header, payload))
                return overBus;
            // Asked anew for each attempt, because handleRetry() rereads the settings and a
            // changed routing or upstream list must take effect. The assignment also drops the
            // socket of the failed attempt.
            socket = m_routing->connectionFor(header);
            QString reason;
            if (!socket) {
                reason = QStringLiteral("could not connect");
            } else {
                const int written = socket->write(header);
                VT_LOG(Log::Trace, QStringLiteral("[%1] Send request %2. nBytesWritten = %3")
                                       .arg(tag, codeText(header.requestType))
                                       .arg(written));
                // The receiver needs the whole fixed-size header before the payload, so a short
                // write of either part counts as a failed attempt.
                if (written != TornelRequest::kSize)
                    reason = QStringLiteral("Could not write complete message");
                else if (!payload.isEmpty()
                         && socket->writeRawData(payload.constData(), payload.size()) < payload.size())
                    reason = QStringLiteral("could not write complete request payload");
            }
            // An empty reason stands for success; each failing branch above has to set one.
            failed = !reason.isEmpty();
            if (failed) {
                retry = handleRetry(attempt, policy, tag, reason, outermost);
            } else if (m_messagingController && isMessagingBusRequest(header.requestType)) {
                VT_LOG(Log::Info, QStringLiteral("[%1] Sent request %2 over direct connection worked.")
                                      .arg(tag, codeText(header.requestType)));
            }
            // On success retry may still be true from an earlier failure, so the loop condition
            // tests failed as well. Without that test the request would be sent a second time.
            ++attempt;
        } while (!isTerminationRequested() && outermost && retry && failed);

        // Success leaves the loop here, and so does a nested request whatever its outcome.
        if (!(failed && outermost))
            break;
        // The termination test comes first, so a client that is shutting down does not switch
        // upstreams any more.
        if (!isTerminationRequested() && m_connector.forceNext())
            continue;
        // No upstream is left or the client is ending; the list is reset so that the next request
        // does not start from its exhausted end.
        m_connector.resetUpstreamList(tag);
        return {};
    }
    // Ownership passes to the caller, whose ReplyDevice closes the socket when it goes out of
    // scope.
    return ReplyDevice(socket.release());
}

// Tries the messaging bus alone. A null result is no final failure: it means that there is no
// controller, that the code does not travel by bus, or that the bus threw, and sendRawRequest()
// then goes on to a socket.
ReplyDevice ServerConnection::sendRequest(TornelRequest &header, QByteArray &payload)
{
    if (!m_messagingController || !isMessagingBusRequest(header.requestType))
        return {};
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // The stream version fixes how QDataStream encodes values, so it is set before the header
        // is written; readReplyHeader() uses the same one.
        stream.setVersion(HeaderWait::kStreamVersion);
        header.toStream(stream);
    }
    // Header first, payload directly after it, the same order as on a socket.
    bytes.append(payload);
    try {
        const msg::Message reply = m_messagingController->request(msg::Message(QByteArray(kBusSubject), bytes),
                                                                  std::int64_t(kBusRequestTimeoutMs), msg::Headers());
        // Even an empty answer becomes a non-null device, so it ends the sending; reading it is
        // then what fails.
        return bufferWith(reply.data);
    } catch (const std::exception &error) {
        // Whatever went wrong on the bus, the direct connection is tried.
        VT_LOG(Log::Info, QStringLiteral("ServerConnection::sendRequest failing to send request of type %1: %2.. "
                                         "Continuing with direct connections.")
                              .arg(codeText(header.requestType), QString::fromUtf8(error.what())));
    } catch (...) {
        VT_LOG(Log::Info, QStringLiteral("ServerConnection::sendRequest failing to send request of type %1: %2.. "
                                         "Continuing with direct connections.")
                              .arg(codeText(header.requestType), QStringLiteral("unknown exception")));
    }
    return {};
}

// The header is taken by value, because the payload size is written into it here and the caller's
// copy must not change.
ReplyDevice ServerConnection::sendMessageRequest(TornelRequest header, const google::protobuf::Message &message,
                                                 const char *requester)
{
    const size_t size = message.ByteSizeLong();
    QByteArray payload(qsizetype(size), Qt::Uninitialized);
    // SerializeToArray() takes its size as an int, so a larger message is refused before the cast
    // could cut the number. The buffer starts uninitialized because serializing fills it
    // completely.
    if (size > size_t(std::numeric_limits<int>::max()) || !message.SerializeToArray(payload.data(), int(size))) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Send request %2. Could not get serialize message, doing nothing")
                               .arg(QLatin1String("sendRequest"), codeText(header.requestType)));
        return {};
    }
    // Tells the receiver how many payload bytes follow the header.
    header.param3 = qint32(size);
    return sendRawRequest(header, requester, payload);
}

bool ServerConnection::sendRequestAndReadResponse(qint32 requestCode, const google::protobuf::Message &request,
                                                  google::protobuf::Message &response, const char *requester)
{
    TornelRequest header;
    header.requestType = requestCode;
    header.platform = quint8(platformCode());
    // The header field has 32 bits, so the low half of the user id is sent.
    header.param4 = qint32(quint32(m_userId));
    ReplyDevice device = sendMessageRequest(header, request, requester);
    // The device lives until the end of this function, so the reply has to be read completely
    // here.
    return device && readResponse(device.get(), response);
}

bool ServerConnection::sendHeaderAndReadResponse(const TornelRequest &header, google::protobuf::Message &response,
                                                 const char *requester)
{
    // sendRawRequest() takes a header it may modify, hence the copy. With the payload empty,
    // nothing is written after the header.
    TornelRequest copy = header;
    QByteArray payload;
    ReplyDevice device = sendRawRequest(copy, requester, payload);
    return device && readResponse(device.get(), response);
}

// Reads one length-prefixed protobuf message, bounded by a wait time and a maximum size.
// serverContacted is emitted only after a complete message; a timeout, an oversized reply or a
// broken one gives false.
bool ServerConnection::readResponse(QIODevice *device, google::protobuf::Message &response)
{
    const int status = readLengthPrefixedMessage(device, response, true, kReplyWaitMs, kMaxReplyBytes);
    if (status == FrameRead) {
        emit serverContacted();
        return true;
    }
    VT_LOG(Log::Fatal, QStringLiteral("[%1] Couldn't read gpb response from server, status = %2")
                           .arg(QLatin1String("readResponse"))
                           .arg(status));
    return false;
}

// length goes both ways: on entry the bytes wanted, after a failure the bytes that did arrive. The
// caller provides a buffer of at least the entry value.
bool ServerConnection::readResponse(QIODevice *device, char *buffer, quint32 &length)
{
    qint64 count = 0;
    // A socket is read through its own raw call. Other devices here are buffers that already hold
    // the whole answer, so one plain read() is enough.
    if (auto *socket = qobject_cast<SslSocket *>(device))
        count = socket->readRawData(buffer, qint64(length));
    else
        count = device->read(buffer, qint64(length));
    if (count == qint64(length)) {
        emit serverContacted();
        return true;
    }
    VT_LOG(Log::Info, QStringLiteral("[%1] reading response. nBytesRead (%2) incorrect (%3 expected).")
                          .arg(QLatin1String("readResponse"))
                          .arg(count)
                          .arg(length));
    // A read error is reported as a negative count, which would turn into a huge unsigned length;
    // it becomes 0.
    length = quint32(qMax<qint64>(count, 0));
    return false;
}

bool ServerConnection::readResponse(QIODevice *device, ServerReply &reply)
{
    quint32 length = ServerReply::kSize;
    if (!readResponse(device, reinterpret_cast<char *>(reply.words.data()), length))
        return false;
    // The words arrive in the byte order of the wire and are swapped only once all of them are
    // there. After a failure the reply must not be used, since it may be partly filled and
    // unswapped.
    reply.swapByteOrder();
    return true;
}

bool ServerConnection::readResponse(QIODevice *device, QByteArray &bytes, qint32 length)
{
    if (length < 0)
        length = 0;
    bytes.resize(length);
    quint32 count = quint32(length);
    const bool ok = readResponse(device, bytes.data(), count);
    // Cuts the array to what was read: if 100 bytes are wanted and 40 arrive, the caller gets
    // those 40 together with false.
    if (!ok)
        bytes.resize(qsizetype(count));
    return ok;
}

bool ServerConnection::readReplyHeader(QIODevice *device, TornelReply &reply)
{
    QDataStream stream(device);
    stream.setVersion(HeaderWait::kStreamVersion);
    const int read = reply.fromStream(stream);
    // The two header versions differ in size, so the expected size follows the version the reply
    // holds after reading.
    const int expected = reply.version == 1 ? TornelReply::kSizeVersion1 : TornelReply::kSizeVersion2;
    if (read != expected) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Failed to read TornelReply. Received size doesn't match expected size.")
                               .arg(QLatin1String("readResponse")));
        return false;
    }
    return true;
}

// Decides whether the caller may try the same upstream again, and does the waiting itself before
// it answers true. attempt counts from 0 and belongs to the caller, who raises it after each call.
bool ServerConnection::handleRetry(quint32 attempt, const RetryPolicy &policy, const QString &requester,
                                   const QString &reason, bool retryable)
{
    if (!retryable) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Operation failed (reason = %2) - %3")
                              .arg(requester, reason, m_connector.currentUpstreamText()));
        return false;
    }
    // A changed server or Tornel list is applied before the next attempt.
    PrefManager::instance()->readSettings(true, true);
    // With the connection policy, attempt 0 gives 1000 ms and attempt 12 gives min(13000, 10000) =
    // 10000 ms.
    const qint64 sleep = policy.sleepBeforeRetryMs(attempt);
    // With 20 retries allowed, attempts 0 to 19 sleep and attempt 20 ends the series. QA runs end
    // it at once, so that they never wait.
    if (attempt >= policy.maxRetries || qaMockModeEnabled()) {
        VT_LOG(Log::Info, QStringLiteral("[%1] reached max retry count - try next tornel if possible").arg(requester));
        return false;
    }
    const QString sleepText = QStringLiteral("%1ms").arg(sleep);
    VT_LOG(Log::Info, QStringLiteral("[%1] Operation failed (reason = %2) - sleep %3 and retry (%4/%5) - %6")
                          .arg(requester, reason, sleepText)
                          .arg(attempt + 1)
                          .arg(policy.maxRetries)
                          .arg(m_connector.currentUpstreamText()));
    TransferSleeper &sleeper = TransferSleeper::current();
    // Pending events get their turn before the sleep. Slots can therefore run in the middle of a
    // request, which is why the busy flag exists.
    sleeper.processEventsFor(kRetryEventsMs);
    sleeper.sleepMs(sleep);
    VT_LOG(Log::Info, QStringLiteral("[%1] slept %2 - retrying.").arg(requester, sleepText));
    // Emitted once for each retry, after the sleep; the failure that ends the series does not emit
    // it.
    emit connectionLost();
    return true;
}

// --- Logon and tickle ------------------------------------------------------

bool ServerConnection::sendLogon(const google::protobuf::Message &login, google::protobuf::Message &reply)
{
    // The two modes differ in the request code only; the login message and the reply stay the
    // same.
    const qint32 code = m_imagingMode ? BR_SERVER_IMAGING_LOGON : BR_SERVER_LOGON_2;
    return sendRequestAndReadResponse(code, login, reply, "logonToServer");
}

// True means that the server answered, not that the client is logged on: for a client missing from
// the model the result is true with a user id of 0. Callers have to look at the id as well.
bool ServerConnection::logonToServer(const QString &clientName, quint64 *userIdOut)
{
    ClientFingerprint *fingerprints = ClientFingerprint::instance();
    // Handled before the fingerprint is read, so that a requested clearing already counts for this
    // logon.
    fingerprints->handleClearFingerprintMarker();
    const QString fingerprint = fingerprints->fingerprint();

    gpb_client::Login login;
    login.set_client_name(clientName.toStdString());
    login.set_fingerprint(fingerprint.toStdString());
    login.set_root_free_space(rootFreeSpace());
    login.set_client_version(VersionInfo().toString(3).toStdString());
    if (m_messagingController)
        login.set_ipaddress(m_messagingController->getLocalIP().toStdString());

    gpb_client::LoginResponse reply;
    bool ok = sendLogon(login, reply);
    PrefManager *prefs = PrefManager::instance();
    // A client configured with the admin port gets a second chance on the server port. Any other
    // port fails after the first logon.
    if (!ok && prefs->server.port == kDefaultAdminPort) {
        VT_LOG(Log::Info,
               QStringLiteral("[%1]: port matches default admin port: %2, changing to default server port: %3")
                   .arg(QLatin1String("logonToServer"))
                   .arg(kDefaultAdminPort)
                   .arg(kDefaultServerPort));
        prefs->server.port = kDefaultServerPort;
        // The port was assigned directly to the preferences object, so the connector has to be
        // reconfigured by hand before the second logon.
        onPrefsChanged(prefs);
        // Removes whatever the failed first read may have left in the message.
        reply.Clear();
        ok = sendLogon(login, reply);
    }
    if (!ok) {
        emit serverConnectionAttempted();
        return false;
    }

    storeUserId(reply.last_user_id());
    if (userIdOut)
        *userIdOut = m_userId;
    if (m_userId == 0) {
        if (m_statusDisplay)
            m_statusDisplay->setClientLoggedOn(false);
        // Locks the client without touching its settings or stored fingerprint, since the rest of
        // the reply is not applied.
        setUserAllowed(false);
        VT_LOG(Log::Info, QStringLiteral("Could connect to server, but received userID = 0. Client is not in the "
                                         "model yet/anymore. Doing nothing."));
        return true;
    }

    if (m_statusDisplay)
        m_statusDisplay->setClientLoggedOn(true);
    VT_LOG(Log::Info, QStringLiteral("Login succeeded, userID is now %1.").arg(m_userId));
    m_archived = reply.user_archived();
    // Optional fields are applied only when present; an absent one leaves the preference as it
    // was.
    if (reply.has_state())
        prefs->setState(clientStateFromCode(reply.state()));
    if (reply.has_management_mode())
        prefs->setManagementMode(managementModeFromCode(reply.management_mode()));
    setInventorySettings(reply.inventory_settings());
    // Has to come before the model version, because setServerModelVersion() ignores its argument
    // while the user is locked, as initialize() leaves it.
    setUserAllowed(reply.user_allowed());
    setServerModelVersion(reply.last_model_version());
    if (reply.has_current_client_name())
        prefs->setServerUser(QString::fromStdString(reply.current_client_name()));
    // Stored only now that the server has accepted it with a valid id. It is the value sent in the
    // login, not a freshly computed one.
    fingerprints->storeFingerprint(fingerprint);

    if (m_statusDisplay) {
        // Being archived takes precedence over a local restriction, so a client to which both
        // apply shows the archived text.
        if (m_archived)
            m_statusDisplay->setStatusText(mainControllerText("Client is archived."));
        else if (m_blockedByLocalRestriction)
            m_statusDisplay->setStatusText(mainControllerText("Blocked by local restriction"));
        else
            m_statusDisplay->setStatusText(mainControllerText("Running..."));
    }
    emit serverConnectionAttempted();
    return true;
}

// Reports the local model version to the server and applies the state that comes back. After a
// failed exchange nothing is changed, and the caller may simply tickle again later.
qint32 ServerConnection::sendTickle()
{
    // A request in progress would make sendRawRequest() return null, which would look like a
    // failed tickle; the separate code lets the caller tell the two apart.
    if (m_busy)
        return TickleBusy;
    if (m_userId == 0)
        return TickleNotLoggedOn;

    gpb_client::Tickle tickle;
    tickle.set_user_id(m_userId);
    // Without a catalog the version is sent as 0.
    tickle.set_model_version(m_catalog ? qint32(m_catalog->modelNumber()) : 0);
    tickle.set_imaging_client(m_imagingMode);
    if (m_messagingController)
        tickle.set_ipaddress(m_messagingController->getLocalIP().toStdString());

    gpb_client::TickleResponse reply;
    if (!sendRequestAndReadResponse(BR_SERVER_SEND_TICKLE, tickle, reply, "sendTickle")) {
        VT_LOG(Log::Fatal, QStringLiteral("Could not send tickle to server - doing nothing, will retry later."));
        return TickleFailed;
    }

    // The reply says "locked", so the value is inverted. As at logon, this precedes the model
    // version, which a locked client would ignore.
    setUserAllowed(!reply.user_locked());
    m_archived = reply.user_archived();
    setServerModelVersion(reply.last_model_version());
    setInventorySettings(reply.inventory_settings());
    setMdmSettings(reply.mdm_settings());
    setAllowUserDataCollection(reply.allow_user_data_collection());
    PrefManager *prefs = PrefManager::instance();
    if (reply.has_state())
        prefs->setState(clientStateFromCode(reply.state()));
    if (reply.has_management_mode())
        prefs->setManagementMode(managementModeFromCode(reply.management_mode()));
    if (reply.has_current_client_name())
        prefs->setServerUser(QString::fromStdString(reply.current_client_name()));

    if (m_catalog) {
        // Each entry names one top fileset and its dependencies; the set removes ids listed twice.
        // Without a catalog the reinstall orders of this reply are dropped.
        for (const gpb_client::FilesetIdList &entry : reply.reinstall_filesets_with_dependencies_list()) {
            const QSet<quint32> dependencies(entry.dependencies().begin(), entry.dependencies().end());
            m_catalog->requestReinstall(entry.top_fs(), dependencies);
        }
    }
    if (!equalMessages(reply.feature_flags(), m_featureFlags))
        m_featureFlags = reply.feature_flags();
    return TickleSent;
}

// Finds the port once and keeps it; 0 in the cache means that it has not been looked up yet.
qint32 ServerConnection::imagingAppliancePort()
{
    if (m_imagingAppliancePortCache != 0)
        return m_imagingAppliancePortCache;
    QFile file(m_apacheConfigPath);
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream lines(&file);
        QString line;
        while (lines.readLineInto(&line)) {
            // Exactly two parts separated by one space are accepted. "Listen 8443" passes, while
            // "Listen 8443 https" has three parts and an indented line has leading empty ones, so
            // both are skipped.
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() != 2 || parts.at(0) != QLatin1String("Listen"))
                continue;
            VT_LOG(Log::Trace, QStringLiteral("Get a line with Listen:|%1|").arg(line));
            const int port = parts.at(1).trimmed().toInt();
            // toInt() gives 0 for text that is no plain number, such as "*:8443"; the search then
            // goes on with the next line. The first usable port wins.
            if (port != 0) {
                m_imagingAppliancePortCache = port;
                return port;
            }
        }
        VT_LOG(
            Log::Trace,
            QStringLiteral("Could not find line starting with 'Listen' in %1 to read config.").arg(m_apacheConfigPath));
    } else {
        VT_LOG(Log::Trace, QStringLiteral("Could not open %1 to read config.").arg(m_apacheConfigPath));
    }
    VT_LOG(Log::Fatal, QStringLiteral("Could not read apache config, fall back to %1").arg(kFallbackAppliancePort));
    // The fallback is cached too, so a configuration file that appears later is not read by this
    // object.
    m_imagingAppliancePortCache = kFallbackAppliancePort;
    return m_imagingAppliancePortCache;
}

// Hands the inventory address and key to the imaging service on this machine. It runs in imaging
// mode only, and the blocking post holds up the logon or tickle that brought the settings.
void ServerConnection::pushInventorySettingsToAppliance()
{
    if (!m_imagingMode)
        return;
    const QString inventoryUrl = QStringLiteral("https://%1:%2/%3")
                                     .arg(QString::fromStdString(m_inventorySettings.host()))
                                     .arg(m_inventorySettings.server_ssl_port())
                                     .arg(InventoryClient::instance()->basePath());
    QVariantMap body;
    body.insert(QStringLiteral("url"), inventoryUrl);
    body.insert(QStringLiteral("shared_key"), QString::fromStdString(m_inventorySettings.shared_secret()));

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("localhost"));
    url.setPort(imagingAppliancePort());
    url.setPath(QStringLiteral("/imaging/set_inventory_settings/"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const NetworkReply reply = NetworkManager::blockingPost(request, variantToJsonBytes(body));
    // A failure is logged and goes no further, so the rest of the reply is still applied.
    if (reply.networkError != 0 || !reply.errorString.isEmpty())
        VT_LOG(Log::Fatal, QStringLiteral("Could not update Inventory settings into Appliance: %1 (url = %2)")
                               .arg(reply.errorMessage(), url.toString()));
}

// --- Single-fork downloads and presence checks ------------------------------

int ServerConnection::downloadFile(quint64 fileNumber, qint32 version, char fork, const QString &targetPath)
{
    FileDownloadRequest request(fileNumber, version, fork);
    request.targetFilePath = targetPath;
    return downloadFile(request);
}

// Shared retry loop: attempt() does one try and says how to go on. True means that an attempt
// ended with Done, which may also be a final error, so callers keep the actual result in a
// variable captured by the lambda.
bool ServerConnection::tryUpstreams(const QString &tag, const std::function<UpstreamAttempt()> &attempt)
{
    for (;;) {
        quint32 n = 0;
        bool retry = false;
        do {
            const UpstreamAttempt outcome = attempt();
            if (outcome.next == UpstreamAttempt::Next::Done)
                return true;
            // Leaves this upstream without a sleep, because asking it again would not help.
            if (outcome.next == UpstreamAttempt::Next::NextUpstream)
                break;
            retry = handleRetry(n, outcome.policy, tag, outcome.reason, true);
            ++n;
        } while (retry && !isTerminationRequested());
        // The retry count starts again at 0 for the next upstream. forceNext() returning false
        // means that there is none left.
        if (isTerminationRequested() || !m_connector.forceNext())
            break;
    }
    m_connector.resetUpstreamList(tag);
    return false;
}

// The guard is held over all attempts, so a request sent meanwhile through sendRawRequest() counts
// as nested and does not move the upstream. The same FileDownload object serves every attempt.
int ServerConnection::downloadFile(const FileDownloadRequest &request)
{
    const QString tag = QStringLiteral("downloadFile");
    FileDownload download(request, *m_routing, &m_connector);
    const client::Connector::RequestGuard scope(m_connector);
    int result = 0;
    const bool done = tryUpstreams(tag, [&] {
        result = download.execute();
        VT_LOG(Log::Trace, QStringLiteral("[%1] - download attempt (%2, %3) result = %4")
                               .arg(tag)
                               .arg(request.fileNumber)
                               .arg(request.version)
                               .arg(requestStatusName(result)));
        UpstreamAttempt outcome;
        outcome.next = UpstreamAttempt::Next::Retry;
        switch (result) {
        case 129:
            outcome.reason =
                QStringLiteral("upstream answered 'Ask Again' (tornel downloading or max client limit hit)");
            // Sleeps grow by 750 ms: 9750 ms before retry 12, counted from 0, then the cap of
            // 10000 ms from retry 13 on.
            outcome.policy = kAskAgainRetryPolicy;
            break;
        case 132:
            outcome.reason = QStringLiteral("CRC error while downloading");
            outcome.policy = kAskAgainRetryPolicy;
            break;
        case -10:
            outcome.reason = QStringLiteral("Connection closed by upstream - could be overloaded upstream or tornel "
                                            "is downloading requested files");
            outcome.policy = kAskAgainRetryPolicy;
            break;
        case 130:
        case 131:
            // Sets no policy, so the one UpstreamAttempt starts with applies.
            outcome.reason = QStringLiteral("Communication error");
            break;
        default:
            // Success and errors that a retry cannot mend end the loop alike, and the code is
            // returned unchanged.
            outcome.next = UpstreamAttempt::Next::Done;
        }
        return outcome;
    });
    // Once the upstreams run out or the client is ending, the last attempt's code is replaced by
    // kNotStarted.
    return done ? result : FileDownload::kNotStarted;
}

// Asks once over the given socket, which stays with the caller. kNoAnswer covers a null socket, a
// short write and an incomplete reply; otherwise the result is the one the upstream sent.
qint16 ServerConnection::fileOnTornel(SslSocket *socket, quint64 fileNumber, char fork, qint32 version)
{
    qint16 result = kNoAnswer;
    TornelRequest header;
    header.requestType = BR_REQUEST_FILE_INFO_2;
    header.platform = quint8(platformCode());
    header.fork = quint8(fork);
    header.param1 = qint32(quint32(fileNumber));
    header.param2 = version;
    TornelReply reply(2);
    header.makeReply(reply);
    VT_LOG(Log::Debug,
           QStringLiteral("ServerConnection::fileOnTornel(). Checking for file: %1%2 version %3 on Tornel/Server %4")
               .arg(fileNumber)
               .arg(QLatin1Char(fork))
               .arg(version)
               .arg(describeSocket(socket)));
    // Kept for the trace line only, where it stays 0 if no reply came.
    qint16 replyResult = 0;
    if (socket && socket->write(header) == TornelRequest::kSize) {
        if (readTornelReply(socket, reply) == reply.size()) {
            emit serverContacted();
            replyResult = reply.result;
            result = reply.result;
        } else {
            VT_LOG(Log::Debug, QStringLiteral("BR_REQUEST_FILE_INFO_2 timed out or did not return expected data"));
        }
    }
    VT_LOG(Log::Trace,
           QStringLiteral("ServerConnection::fileOnTornel(): result=%1 replyResult=%2").arg(result).arg(replyResult));
    return result;
}

qint16 ServerConnection::fileOnTornelWithRetries(quint64 fileNumber, char fork, qint32 version)
{
    const client::Connector::RequestGuard scope(m_connector);
    // Returned as it stands if no connection is ever made, so "not found" can also mean that
    // nobody could be asked. Otherwise the last answer counts, even when a later upstream could
    // not be reached.
    qint16 result = TornelReply::kNotFound;
    tryUpstreams(QStringLiteral("fileOnTornel"), [&] {
        UpstreamAttempt outcome;
        outcome.next = UpstreamAttempt::Next::Retry;
        // Goes to the Tornel directly instead of through the routing rules, which could choose the
        // server.
        SslSocketPtr socket = m_connector.getSocket(RequestRouting::Tornel);
        if (!socket) {
            outcome.reason = QStringLiteral("could not connect");
            return outcome;
        }
        result = fileOnTornel(socket.get(), fileNumber, fork, version);
        // A clear yes or no is final; a file missing on this upstream is not looked for on the
        // next one.
        if (result == TornelReply::kSuccess || result == TornelReply::kNotFound) {
            outcome.next = UpstreamAttempt::Next::Done;
        } else if (result == TornelReply::kUpstreamBusy) {
            outcome.reason = QStringLiteral("upstream answered 'Ask Again'");
            // The most patient policy: 60 sleeps rising by 0.5 s to 20 s add up to 810 s before
            // the next upstream is tried.
            outcome.policy = kBusyUpstreamRetryPolicy;
        } else if (result == kNoAnswer) {
            outcome.reason = QStringLiteral("Network error");
        } else {
            // Any other result is treated as a lasting refusal by this upstream, so the next one
            // is asked without waiting.
            outcome.next = UpstreamAttempt::Next::NextUpstream;
        }
        return outcome;
    });
    return result;
}

} // namespace VT
