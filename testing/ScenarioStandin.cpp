/*
 * Plays the server side for a client under test: a binary-protocol server, a REST server and, if
 * asked for, a message bus with a responder. start() makes the certificates, writes the container
 * store and scripts the replies; setManifestState() moves from the first set of filesets to the
 * second by rewriting store and script. Bus requests are relayed to the binary server, so one
 * script answers both ways in. record() gathers what the servers received, and converged() and
 * summary() judge the run from it. m_state picks the filesets they expect, and stop() carries the
 * REST counts over a restart.
 */
#include "testing/ScenarioStandin.h"

#include "core/BusNames.h"
#include "core/ProtobufFraming.h"
#include "security/OpenSslContext.h"
#include "testing/ContainerFixture.h"
#include "testing/JetStreamClient.h"
#include "testing/ManifestFiles.h"
#include "testing/NatsResponder.h"
#include "testing/NatsServer.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>

#include <algorithm>

namespace vttest {

namespace {

// Manifest state 1 is announced as model 7 and state 2 as 7 + 2 - 1 = 8, so the second manifest
// has the higher number.
constexpr int kFirstModel = 7;
constexpr qint32 kStatusActive = 4;
constexpr qint32 kStatusDeleted = 6;
// The folder ids form one chain: 200 (srv) hangs below 99, 201 (vt-scenario) below 200, and the
// filesets' own folders 202 and 203 below 201.
constexpr int kRootFolderId = 99;
constexpr int kSrvFolderId = 200;
constexpr int kScenarioFolderId = 201;
// The client's fixed ports on its server host: REST until the server names
// another, the bus always.
constexpr quint16 kClientRestPort = 20443;
constexpr quint16 kClientBusPort = 20022;
constexpr int kRemoteCommandTimeoutMs = 5000;
constexpr int kExecutableFlag = 0x08; // the record's "executable" flag
// Below the client's 3000 ms wait for a bus reply.
constexpr int kRelayTimeoutMs = 2500;
// Requests shorter than this are neither relayed nor counted; the four-character code sits at
// bytes 4 to 7 of the header.
constexpr int kRequestHeaderBytes = 32;
constexpr int kServerReplyBytes = 56;
constexpr int kFileReplyBytes = 44; // reply header of version 2
const QByteArray kBusRequestSubject = QByteArrayLiteral("client.server.client_request");

// How the binary protocol's server answers the requests the client may send
// over the bus, so that the relay knows where a reply ends; other codes are
// read until the server ends the connection.
enum class ReplyForm {
    Message,     // a 4-byte length and the bytes
    ServerReply, // the 56-byte fixed reply
    FileFork,    // a reply header, then the fork's bytes when its result is 0
};

struct BusReply
{
    const char *code;
    ReplyForm form;
};

constexpr BusReply kBusReplies[] = {
    {"F2BL", ReplyForm::Message},     {"VTIL", ReplyForm::Message},     {"VTtk", ReplyForm::Message},
    {"VTgr", ReplyForm::Message},     {"FKCL", ReplyForm::Message},     {"fsV2", ReplyForm::ServerReply},
    {"ssV2", ReplyForm::ServerReply}, {"FSsi", ReplyForm::ServerReply}, {"dlFI", ReplyForm::FileFork},
};

// An unlisted code, or one cut short, gives no form, and relay() then reads until the connection
// ends or its deadline passes.
std::optional<ReplyForm> replyFormOf(const QByteArray &code)
{
    for (const BusReply &r : kBusReplies) {
        if (code == r.code)
            return r.form;
    }
    return std::nullopt;
}

// What a socket wait may take of the deadline (at least a millisecond).
int waitMs(const QDeadlineTimer &deadline)
{
    // remainingTime() is 0 once the deadline has passed. The floor keeps the value positive, as -1
    // would mean to Qt's socket waits that there is no time-out.
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

// Appends up to `count` bytes to `into`; false when the connection ended or
// the deadline passed first.
bool readInto(QSslSocket &socket, QByteArray &into, qsizetype count, const QDeadlineTimer &deadline)
{
    // The goal counts what the buffer already holds: with 44 bytes there and 100 asked for,
    // reading stops at 144. On failure the bytes that came stay in the buffer.
    const qsizetype wanted = into.size() + count;
    while (into.size() < wanted) {
        // Bytes already buffered must be taken before waiting, as waitForReadyRead() waits for new
        // data and would sit out the deadline if the rest had arrived before.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(waitMs(deadline)))
            return false;
        into += socket.read(wanted - into.size());
        // Without this check a peer that sends a few bytes at a time could hold the loop past the
        // deadline, since each single wait succeeds.
        if (deadline.hasExpired() && into.size() < wanted)
            return false;
    }
    return true;
}

// Four bytes must lie at the offset, so relay() calls this only after readInto() has filled the
// header. The bytes 00 00 01 00 read as 256.
quint32 bigEndianWord(const QByteArray &bytes, qsizetype at)
{
    return qFromBigEndian<quint32>(bytes.constData() + at);
}

QJsonObject messageAnswer(const google::protobuf::Message &message)
{
    return BinaryProtocolStandin::messageAnswer(VT::serializeMessage(message));
}

QJsonObject acknowledgement(const QString &code)
{
    return BinaryProtocolStandin::serverReplyAnswer(code, QJsonArray{0, 0, 0, 0, 0});
}

QJsonObject folder(int id, const QString &name, int parent, int uid = 0, int gid = 0, int mode = 0755)
{
    return QJsonObject{{QStringLiteral("folderId"), id}, {QStringLiteral("parentId"), parent},
                       {QStringLiteral("name"), name},   {QStringLiteral("uid"), uid},
                       {QStringLiteral("gid"), gid},     {QStringLiteral("mode"), mode}};
}

// The modification time grows with the id, so a new version of a file gets a different time:
// app.conf has 1700000003 as file 3 and 1700000006 as file 6.
QJsonObject file(int id, const QString &name, int folderId, const QByteArray &data, int uid, int gid, int mode)
{
    return QJsonObject{{QStringLiteral("fileId"), id},
                       {QStringLiteral("folderId"), folderId},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("data"), QString::fromUtf8(data)},
                       {QStringLiteral("uid"), uid},
                       {QStringLiteral("gid"), gid},
                       {QStringLiteral("mode"), mode},
                       {QStringLiteral("created"), 1700000000},
                       {QStringLiteral("modified"), 1700000000 + id}};
}

QJsonObject link(int id, const QString &name, int folderId, const QString &target)
{
    return QJsonObject{{QStringLiteral("fileId"), id},
                       {QStringLiteral("folderId"), folderId},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("symlink"), target}};
}

// A container description whose folders lead from the root to the
// scenario's folder, then its own.
QJsonObject container(quint32 filesetId, quint32 revisionId, quint32 version, QJsonArray folders,
                      const QJsonArray &files, const QJsonObject &properties = {})
{
    // Each prepend puts its folder at the front, so srv goes in last to come first: the list reads
    // 200, 201, then the fileset's own, with each parent ahead of its children.
    folders.prepend(folder(kScenarioFolderId, QStringLiteral("vt-scenario"), kSrvFolderId));
    folders.prepend(folder(kSrvFolderId, QStringLiteral("srv"), kRootFolderId));
    return QJsonObject{{QStringLiteral("revisionId"), int(revisionId)},
                       {QStringLiteral("version"), int(version)},
                       {QStringLiteral("filesetId"), int(filesetId)},
                       {QStringLiteral("folders"), folders},
                       {QStringLiteral("files"), files},
                       {QStringLiteral("properties"), properties}};
}

ScenarioStandin::Fileset fileset(const char *name, quint32 filesetId, quint32 revisionId, quint32 version,
                                 const QJsonObject &description)
{
    return ScenarioStandin::Fileset{QString::fromLatin1(name), filesetId, revisionId, version, description};
}

// This fileset is the same in both states, so the move to state 2 leaves revision 101 in place.
ScenarioStandin::Fileset tools()
{
    constexpr int bin = 202;
    return fileset("Tools", 11, 101, 1,
                   container(11, 101, 1, {folder(bin, QStringLiteral("bin"), kScenarioFolderId)},
                             {file(1, QStringLiteral("tool"), bin, "#!/bin/sh\necho tool 1\n", 0, 0, 0755),
                              link(2, QStringLiteral("latest"), bin, QStringLiteral("tool"))}));
}

// The configuration folder belongs to daemon (1:1) and is closed to others.
ScenarioStandin::Fileset config(int state)
{
    constexpr int conf = 203;
    const QJsonArray folders{folder(conf, QStringLiteral("conf"), kScenarioFolderId, 1, 1, 0750)};
    // State 2 keeps fileset 12 but gives it revision 105 and version 2 with new file ids; app.conf
    // changes and extra.conf is added. Any state other than 1 gets this second version.
    if (state == 1)
        return fileset("Config", 12, 102, 1,
                       container(12, 102, 1, folders, {file(3, QStringLiteral("app.conf"), conf, "level=1\n", 1, 1, 0640)}));
    return fileset("Config", 12, 105, 2,
                   container(12, 105, 2, folders,
                             {file(6, QStringLiteral("app.conf"), conf, "level=2\n", 1, 1, 0640),
                              file(7, QStringLiteral("extra.conf"), conf, "colour=blue\n", 0, 1, 0644)}));
}

// A script run at activation; its exit code goes back with the status.
ScenarioStandin::Fileset setup(int pauseSeconds)
{
    // The list names the script by its file id, so the 4 here has to match the id given to
    // setup.sh below.
    gpb_client::FileToExecuteArray toRun;
    toRun.add_filestoexecute()->set_id(4);
    // JSON cannot hold raw bytes, so the serialized message travels as hex under the $bytes key.
    const QJsonObject properties{
        {QStringLiteral("filesToExecute"),
         QJsonObject{{QStringLiteral("$bytes"),
                      QString::fromLatin1(QByteArray::fromStdString(toRun.SerializeAsString()).toHex())}}}};
    // A pause of 5 puts the line "sleep 5" ahead of the echo, which keeps the script running that
    // much longer; 0 or less adds no line.
    const QByteArray pause = pauseSeconds > 0 ? "sleep " + QByteArray::number(pauseSeconds) + "\n" : QByteArray();
    QJsonObject script = file(4, QStringLiteral("setup.sh"), kScenarioFolderId,
                              "#!/bin/sh\n" + pause + "echo \"setup ran\" >> /srv/vt-scenario/setup.log\nexit 0\n", 0, 0,
                              0700);
    script.insert(QStringLiteral("flags"), kExecutableFlag);
    return fileset("Setup", 13, 104, 1, container(13, 104, 1, {}, {script}, properties));
}

} // namespace

// With the bus the REST server has to sit on the client's fixed port, where it enrols. Without it,
// 0 lets the system choose, and restart() then keeps the chosen port.
ScenarioStandin::ScenarioStandin(const QString &folder, bool withBus)
    : m_folder(folder)
    , m_pki(folder + QStringLiteral("/pki"))
    , m_restPort(withBus ? kClientRestPort : 0)
    , m_withBus(withBus)
{
}

// The bus handlers hold a pointer to this object, so the responder has to end before the members
// do; stop() drops it first.
ScenarioStandin::~ScenarioStandin()
{
    stop();
}

// writeStore(), converged() and summary() read this one list, so a fileset added here is stored,
// expected and reported alike. Setup appears in state 1 only; withdrawn() names it for state 2.
QList<ScenarioStandin::Fileset> ScenarioStandin::filesets(int state) const
{
    if (state == 1)
        return {tools(), config(1), setup(m_setupPause)};
    return {tools(), config(2)};
}

QList<ScenarioStandin::Fileset> ScenarioStandin::withdrawn() const
{
    return {setup(m_setupPause)};
}

// The steps build on each other: the certificates must exist before the servers that use them, the
// store and the script before a client can ask, and restart() settles the ports. The bus comes
// last because relay() needs the binary server's port.
bool ScenarioStandin::start()
{
    if (!QDir().mkpath(m_folder + QStringLiteral("/pki")) || !QDir().mkpath(m_folder + QStringLiteral("/store"))) {
        m_error = QStringLiteral("cannot make the stand-in's folders below ") + m_folder;
        return false;
    }
    // The servers' certificate also names the bus's serving node, which the
    // client expects of the bus.
    if (!m_pki.createStandardSet()
        || !m_pki.issue(QStringLiteral("server"), QStringLiteral("ca"), QStringLiteral("127.0.0.1"),
                        {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:localhost"),
                         QStringLiteral("DNS:") + VT::Bus::servingNodeTlsHostName()},
                        TestPki::Usage::Server)) {
        m_error = m_pki.errorString();
        return false;
    }
    m_binary = std::make_unique<BinaryProtocolStandin>(m_pki.certPath(QStringLiteral("server")),
                                                       m_pki.keyPath(QStringLiteral("server")));
    // The script made by setManifestState() may still hold REST port 0; restart() writes it again
    // once the port is known.
    if (!writeStore(1) || !setManifestState(1) || !restart())
        return false;
    m_binaryPort = m_binary->port();
    return !m_withBus || startBus();
}

// The server's public key goes into the bucket before requests are served, since a client has to
// agree on a key with the server before it can seal a request.
bool ScenarioStandin::startBus()
{
    NatsServer::Options options;
    options.port = kClientBusPort;
    options.pkiFolder = m_pki.folder();
    m_nats = std::make_unique<NatsServer>(options);
    if (!m_nats->start()) {
        m_error = m_nats->error();
        return false;
    }
    JetStreamClient jetStream(*m_nats);
    if (!jetStream.isConnected() || !jetStream.createBucket(VT::Bus::kServerBucket.toUtf8())
        || !jetStream.putKey(VT::Bus::kServerBucket.toUtf8(), VT::Bus::kPublicKeyEntry, m_busSecurity.publicKeyPem())) {
        m_error = QStringLiteral("cannot publish the server's key: ") + jetStream.error();
        return false;
    }
    return serveBus();
}

bool ScenarioStandin::serveBus()
{
    m_busResponder = std::make_unique<NatsResponder>(*m_nats);
    // The certificate is passed as a function, not as a value: the client may enrol only after the
    // bus is up, and a call then reads the newest one. The second function hands an opened request
    // to the binary server and returns its reply.
    if (!m_busResponder->isConnected()
        || !m_busResponder->serve(kBusRequestSubject, m_busSecurity.answering([this] { return clientCertificate(); },
                                                                              [this](const QByteArray &request) {
                                                                                  return relay(request);
                                                                              }))) {
        m_error = QStringLiteral("cannot serve the bus's requests: ") + m_busResponder->error();
        m_busResponder.reset();
        return false;
    }
    return true;
}

// The old responder is dropped first because it is tied to the server about to go down. The key
// bucket is not filled again here, so its content has to outlast the restart.
bool ScenarioStandin::restartBus()
{
    m_busResponder.reset();
    if (!m_nats || !m_nats->restart()) {
        m_error = m_nats ? m_nats->error() : QStringLiteral("no bus");
        return false;
    }
    return serveBus();
}

QByteArray ScenarioStandin::clientCertificate() const
{
    // The lock keeps stop() and restart() from replacing the REST server while its list is read.
    // Certificates carried over from earlier servers come first, so last() is the newest: with A
    // carried over and B issued since, B is returned. The result is empty until a client has
    // enrolled.
    std::lock_guard<std::mutex> lock(m_restMutex);
    const QList<QByteArray> issued = m_issued + (m_rest ? m_rest->issuedCertificates() : QList<QByteArray>());
    return issued.isEmpty() ? QByteArray() : issued.last();
}

// Passes one opened bus request to the binary server over a fresh TLS connection and returns its
// raw reply. There is no value for a request too short for a header, before the first start, or
// when connecting or sending fails; a cut or empty reply still counts as one.
std::optional<QByteArray> ScenarioStandin::relay(const QByteArray &request) const
{
    if (request.size() < kRequestHeaderBytes || m_binaryPort == 0)
        return std::nullopt;
    const QDeadlineTimer deadline(kRelayTimeoutMs);
    QSslSocket socket;
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(m_pki.certPath(QStringLiteral("ca"))));
    socket.setSslConfiguration(configuration);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_binaryPort);
    if (!socket.waitForEncrypted(waitMs(deadline)))
        return std::nullopt;
    socket.write(request);
    // write() only queues the bytes and no event loop runs in this method, so waiting is what
    // pushes them out.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(waitMs(deadline)))
            return std::nullopt;
    }
    QByteArray reply;
    const std::optional<ReplyForm> form = replyFormOf(request.mid(4, 4));
    // For dlFI the 44-byte header holds the result at bytes 16 and 17, the low half of the size at
    // 12 and the high half at 20. High 0 and low 4096 mean 4096 more bytes; high 1 and low 16 mean
    // 4294967312. With a non-zero result nothing more is read, as no fork follows.
    if (form == ReplyForm::ServerReply) {
        readInto(socket, reply, kServerReplyBytes, deadline);
    } else if (form == ReplyForm::FileFork) {
        // The size: the low word in the header's param, the high one in its
        // first extra word; the result is the int16 after param.
        if (readInto(socket, reply, kFileReplyBytes, deadline) && reply.at(16) == 0 && reply.at(17) == 0)
            readInto(socket, reply, qsizetype((quint64(bigEndianWord(reply, 20)) << 32) | bigEndianWord(reply, 12)),
                     deadline);
    } else if (form == ReplyForm::Message) {
        // A length word of 00 00 00 10 means that 16 more bytes follow; a length of 0 ends the
        // reply after the word.
        if (readInto(socket, reply, 4, deadline))
            readInto(socket, reply, qsizetype(bigEndianWord(reply, 0)), deadline);
    } else {
        // Until the server ends the connection (it does when it has no
        // answer) or the deadline.
        while (readInto(socket, reply, 1 << 16, deadline)) { }
    }
    // A reply cut short goes back as it came, as a direct connection would
    // show it.
    return reply;
}

// Sends the client a sealed status command over the bus and keeps the opened answer for record().
// It needs a started bus and a client that has enrolled, as the key is agreed from its
// certificate; a time-out or an answer that does not open gives false.
bool ScenarioStandin::askStatus(int timeoutMs)
{
    const QByteArray certificate = clientCertificate();
    if (!m_nats || certificate.isEmpty())
        return false;
    const QByteArray key = m_busSecurity.agreedKey(certificate);
    NatsResponder server(*m_nats);
    if (key.isEmpty() || !server.isConnected())
        return false;
    // Two IVs are drawn because the same key seals both directions, and GCM must not meet an IV
    // twice under one key. The client learns both from the headers.
    const QByteArray requestIv = VT::randomIv();
    const QByteArray replyIv = VT::randomIv();
    const auto sealed = BusServerSecurity::gcmEncrypt(key, requestIv, "{}");
    const QByteArray subject = "client." + QByteArray::number(kUserId) + ".get_status";
    natsMsg *request = nullptr;
    natsMsg_Create(&request, subject.constData(), nullptr, sealed.first.constData(), int(sealed.first.size()));
    natsMsgHeader_Set(request, "Request-IV", requestIv.toBase64().constData());
    natsMsgHeader_Set(request, "Reply-IV", replyIv.toBase64().constData());
    natsMsgHeader_Set(request, "Auth-Tag", sealed.second.toBase64().constData());
    natsMsg *reply = nullptr;
    // The wait is capped at 5000 ms: 30000 asked for gives 5000, while 2000 stays 2000. The
    // request still belongs to the caller after this and is destroyed below; without an answer the
    // reply pointer stays null.
    natsConnection_RequestMsg(&reply, server.connection(), request, std::min(timeoutMs, kRemoteCommandTimeoutMs));
    natsMsg_Destroy(request);
    if (!reply)
        return false;
    const NatsResponder::HeaderMap headers = NatsResponder::headersOf(reply);
    // The body is copied out before the message is destroyed, since natsMsg_GetData() points into
    // the message.
    const QByteArray body(natsMsg_GetData(reply), natsMsg_GetDataLength(reply));
    natsMsg_Destroy(reply);
    const auto tag = headers.find("Auth-Tag");
    if (tag == headers.end())
        return false;
    // An answer altered on the way, or sealed with another key or IV, fails the tag check and is
    // not recorded.
    const std::optional<QByteArray> opened = BusServerSecurity::gcmDecrypt(
        key, replyIv, body, QByteArray::fromBase64(QByteArray::fromStdString(tag->second)));
    if (!opened)
        return false;
    m_remoteAnswers.append(*opened);
    return true;
}

// Also serves as the first start. The binary server comes back first, then the REST server, then
// the script; the bus server keeps running and only its responder is made anew. On the first call
// there is no bus yet, so startBus() sets up the responder later.
bool ScenarioStandin::restart()
{
    stop();
    if (!m_binary->start()) {
        m_error = m_binary->error();
        return false;
    }
    StandinHttpsServer::Options options;
    options.certificatePath = m_pki.certPath(QStringLiteral("server"));
    options.keyPath = m_pki.keyPath(QStringLiteral("server"));
    options.port = m_restPort;
    // The new server is held locally until it listens, so a failed attempt leaves no REST server
    // in place.
    auto rest = std::make_unique<ManagementServerStandin>(options);
    if (!rest->isListening()) {
        m_error = QStringLiteral("the REST stand-in does not listen");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_restMutex);
        m_rest = std::move(rest);
    }
    // A port the system chose is asked for again at the next restart, so an address the client was
    // given before still holds.
    m_restPort = m_rest->port();
    ManagementServerStandin::Data data;
    data.caForClientsPem = readFile(m_pki.certPath(QStringLiteral("ca")));
    m_rest->setData(data);
    ManagementServerStandin::Issuer issuer;
    issuer.pki = &m_pki;
    issuer.caName = QStringLiteral("ca");
    issuer.options.usage = TestPki::Usage::Client;
    // Far from the client's renewal threshold.
    issuer.options.days = 825;
    m_rest->setIssuer(issuer);
    // The login and tickle replies carry the REST port, so they are scripted again now that it is
    // known. The model follows m_state: 7 for state 1, 8 for state 2.
    script(kFirstModel + m_state - 1);
    return !m_nats || serveBus();
}

void ScenarioStandin::stop()
{
    // The server's side of the bus goes with its servers: the client's bus
    // requests find no responder meanwhile.
    m_busResponder.reset();
    if (m_binary)
        m_binary->stop();
    // A second stop() finds no REST server and so counts nothing twice. Two uploads carried over
    // and one seen by the next server make three in record().
    if (m_rest) {
        // The REST side's record lives in its server: what it got is kept.
        const ScenarioRecord got = restRecord();
        m_carriedUploads += got.inventoryUploads;
        m_carriedEnrolments += got.enrolments;
        std::lock_guard<std::mutex> lock(m_restMutex);
        m_issued += m_rest->issuedCertificates();
        m_rest.reset();
    }
}

// The containers go first and the manifest that lists them last, so a container that cannot be
// written leaves the earlier manifest as it was.
bool ScenarioStandin::writeStore(int state)
{
    const QString store = m_folder + QStringLiteral("/store");
    QList<gpb_client::UserManifestFileset> records;
    for (const Fileset &f : filesets(state)) {
        if (!writeFilesetStore(f.description, store)) {
            m_error = QStringLiteral("cannot write the container of ") + f.name;
            return false;
        }
        gpb_client::UserManifestFileset record;
        record.set_revision_id(f.revisionId);
        record.set_version(f.version);
        record.set_id(f.filesetId);
        // The association ids follow the fileset ids: 11, 12 and 13 give 311, 312 and 313.
        record.set_association_id(300 + f.filesetId);
        record.set_distance_to_target(1);
        record.set_fileset_name(f.name.toStdString());
        records.append(record);
    }
    if (!writeManifestFile(store + QStringLiteral("/M%1").arg(kUserId),
                           userManifest(kFirstModel + state - 1, kUserId, records))) {
        m_error = QStringLiteral("cannot write the user manifest");
        return false;
    }
    return true;
}

// The store is written before the new model is announced, because a client told of model 8 would
// otherwise find the old manifest. m_state changes only after the store is complete, so a failed
// write leaves converged() judging by the earlier state. start() must have made the binary server
// before this is called.
bool ScenarioStandin::setManifestState(int state)
{
    if (state != 1 && state != 2) {
        m_error = QStringLiteral("no manifest state %1").arg(state);
        return false;
    }
    if (!writeStore(state))
        return false;
    m_state = state;
    script(kFirstModel + state - 1);
    return true;
}

// start() has to come first, as the script goes to the binary server it makes. A value of 0 is a
// cut too; a negative one takes the cut out of the script.
void ScenarioStandin::cutNextDownload(int bytes)
{
    m_cutAfter = bytes;
    script(kFirstModel + m_state - 1);
}

// Builds the binary server's script from the current port and cut, so a change to either, or to
// the model, takes effect only when this is called again. Login and tickle share one set of server
// settings and one model number, which keeps them from telling the client different things.
void ScenarioStandin::script(int model)
{
    gpb_server::DjangoServerData settings;
    settings.set_host("127.0.0.1");
    settings.set_server_ssl_port(m_restPort);
    settings.set_shared_secret("scenario-secret");
    gpb_client::LoginResponse login;
    login.set_last_user_id(kUserId);
    login.set_user_allowed(true);
    login.set_last_model_version(model);
    *login.mutable_inventory_settings() = settings;
    gpb_client::TickleResponse tickle;
    tickle.set_last_model_version(model);
    tickle.set_user_locked(false);
    tickle.set_user_archived(false);
    *tickle.mutable_inventory_settings() = settings;
    gpb_client::RestrictionsResponse restrictions;
    restrictions.set_contents("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                              "<key>payloads</key><array/></dict></plist>\n");
    QJsonObject replies{{QStringLiteral("F2BL"), QJsonArray{messageAnswer(login)}},
                     {QStringLiteral("VTIL"), QJsonArray{messageAnswer(login)}},
                     {QStringLiteral("VTtk"), QJsonArray{messageAnswer(tickle)}},
                     {QStringLiteral("FSsi"), QJsonArray{BinaryProtocolStandin::serverReplyAnswer(QStringLiteral("FSsi"))}},
                     {QStringLiteral("VTgr"), QJsonArray{messageAnswer(restrictions)}},
                     {QStringLiteral("ssV2"), QJsonArray{acknowledgement(QStringLiteral("ssV2"))}},
                     {QStringLiteral("fsV2"), QJsonArray{acknowledgement(QStringLiteral("fsV2"))}},
                     {QStringLiteral("FKCL"), QJsonArray{messageAnswer(gpb_kiosk::KioskCategoryResponse())}}};
    // The first dLAF entry carries the cut and the second has no options, so a client that tries
    // again can get the whole download.
    if (m_cutAfter >= 0) {
        const auto serve = [](const QJsonObject &options) { return QJsonObject{{QStringLiteral("serve"), options}}; };
        replies.insert(QStringLiteral("dLAF"),
                       QJsonArray{serve(QJsonObject{{QStringLiteral("cut_after"), m_cutAfter}}), serve(QJsonObject())});
    }
    m_binary->setScript(QJsonObject{{QStringLiteral("store"), m_folder + QStringLiteral("/store")},
                                    {QStringLiteral("replies"), replies}});
}

// The preference holds a port two below the one the binary server listens on: 40002 is written as
// 40000. start() must have run, since the port is asked of that server.
QByteArray ScenarioStandin::preferences() const
{
    return QStringLiteral("[General]\ndebugLevel=99\nserver=127.0.0.1\nprimaryPort=%1\ntickleInterval=1\n"
                          "vtUser=scenario-desk\nsyncComputerName=0\n")
        .arg(m_binary->port() - 2)
        .toUtf8();
}

// Needs a successful start() for the certificates and the port. The mode of the trust store folder
// is set after the CA file is in place, since a folder that does not exist yet has no permissions
// to change.
bool ScenarioStandin::prepareClient(const QString &sandboxRoot) const
{
    const QString dataRoot = sandboxRoot + QStringLiteral("/var/Vantrell");
    // With the bus the client enrols for its certificate.
    const bool identity =
        m_withBus
        || (installPrivateFile(m_pki.certPath(QStringLiteral("client")), dataRoot + QStringLiteral("/client.crt"))
            && installPrivateFile(m_pki.keyPath(QStringLiteral("client")), dataRoot + QStringLiteral("/client.key")));
    const bool ok =
        identity
        && installPrivateFile(m_pki.certPath(QStringLiteral("ca")), dataRoot + QStringLiteral("/trust_store/ca0.crt"))
        && QFile::setPermissions(dataRoot + QStringLiteral("/trust_store"),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return ok && writeFile(sandboxRoot + QStringLiteral("/usr/local/etc/vtcld.plist"), preferences());
}

// Works the figures out anew at each call from what the servers logged and what stop() carried
// over, and changes nothing, so a test may poll it.
ScenarioRecord ScenarioStandin::record() const
{
    ScenarioRecord result;
    for (const BinaryRequestRecord &r : m_binary->requests()) {
        if (r.code == QLatin1String("F2BL")) {
            ++result.logons;
        } else if (r.code == QLatin1String("fsV2")) {
            ++result.fullStatuses;
        } else if (r.code == QLatin1String("ssV2")) {
            gpb_client::FilesetStatus status;
            // A report that does not parse is left out of the statuses and the script codes.
            if (!status.ParseFromString(r.payload.toStdString()))
                continue;
            // Reports are kept per revision in the order they came: 2, 3, 4 for revision 101 means
            // that it was downloading, then downloaded, and is now active.
            result.statuses[status.fs_revision_id()].append(status.status());
            for (const gpb_client::FilesetScriptStatus &s : status.scripts())
                result.scriptCodes[status.fs_revision_id()].append(s.exit_code());
        }
    }
    const ScenarioRecord rest = restRecord();
    result.inventoryUploads = m_carriedUploads + rest.inventoryUploads;
    result.enrolments = m_carriedEnrolments + rest.enrolments;
    result.remoteAnswers = m_remoteAnswers;
    for (const BusServerSecurity::Seen &seen : m_busSecurity.seen()) {
        // A bus request that could not be opened, or is too short for a header, has no code to
        // count under.
        if (seen.opened && seen.plaintext.size() >= kRequestHeaderBytes)
            ++result.busRequests[QString::fromLatin1(seen.plaintext.mid(4, 4))];
    }
    return result;
}

// Counts for the live REST server only and gives zeros when there is none; stop() relies on that
// to carry over just what is new.
ScenarioRecord ScenarioStandin::restRecord() const
{
    ScenarioRecord result;
    if (!m_rest)
        return result;
    for (const RecordedRequest &request : m_rest->http().requests()) {
        if (request.method == "PATCH" && request.target.startsWith("/inv/api/v1/client/"))
            ++result.inventoryUploads;
        else if (ManagementServerStandin::endpointOf(request.method, request.target) == "enrollment_request")
            ++result.enrolments;
    }
    return result;
}

// State 1 needs status 4 for revisions 101, 102 and 104. State 2 needs 4 for 101 and 105 and 6 for
// 104, while the replaced revision 102 is not looked at. The last report decides, so the answer
// can turn false again when a newer one comes in.
bool ScenarioStandin::converged() const
{
    const ScenarioRecord now = record();
    for (const Fileset &f : filesets(m_state)) {
        if (now.lastStatus(f.revisionId) != kStatusActive)
            return false;
    }
    if (m_state == 2) {
        for (const Fileset &f : withdrawn()) {
            if (now.lastStatus(f.revisionId) != kStatusDeleted)
                return false;
        }
    }
    return true;
}

// A number outside the table keeps its value in the text, so 7 gives "status 7".
QString ScenarioStandin::statusName(qint32 status)
{
    struct Name
    {
        qint32 status;
        const char *name;
    };
    static constexpr Name kNames[] = {{-1, "none"},           {1, "idle"},       {2, "downloading"},
                                      {3, "downloaded"},      {4, "active"},     {5, "passive"},
                                      {6, "removed"},         {13, "download error"}, {21, "activating"},
                                      {1024, "requirements met"}};
    for (const Name &n : kNames) {
        if (n.status == status)
            return QString::fromLatin1(n.name);
    }
    return QStringLiteral("status %1").arg(status);
}

QString ScenarioStandin::summary() const
{
    // The text is made from a single record, so its figures agree with each other even while the
    // client goes on reporting.
    const ScenarioRecord now = record();
    QStringList lines;
    lines << QStringLiteral("Filesets given (manifest state %1):").arg(m_state);
    for (const Fileset &f : filesets(m_state))
        lines << QStringLiteral("  %1 (fileset %2, revision %3, version %4): last status %5")
                     .arg(f.name)
                     .arg(f.filesetId)
                     .arg(f.revisionId)
                     .arg(f.version)
                     .arg(statusName(now.lastStatus(f.revisionId)));
    if (m_state == 2) {
        for (const Fileset &f : withdrawn())
            lines << QStringLiteral("  %1 withdrawn (revision %2): last status %3")
                         .arg(f.name)
                         .arg(f.revisionId)
                         .arg(statusName(now.lastStatus(f.revisionId)));
    }
    lines << QStringLiteral("Server received: %1 enrolments, %2 logons, %3 full statuses, %4 fileset statuses, "
                            "%5 inventory uploads, %6 answers to remote commands")
                 .arg(now.enrolments)
                 .arg(now.logons)
                 .arg(now.fullStatuses)
                 .arg([&] {
                     // The statuses are one list per revision, so their lengths are added: two
                     // reports for 101 and three for 102 give 5.
                     qsizetype n = 0;
                     for (const QList<qint32> &l : now.statuses)
                         n += l.size();
                     return n;
                 }())
                 .arg(now.inventoryUploads)
                 .arg(now.remoteAnswers.size());
    if (m_withBus) {
        QStringList overBus;
        for (auto it = now.busRequests.cbegin(); it != now.busRequests.cend(); ++it)
            overBus << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        lines << QStringLiteral("  over the bus: %1")
                     .arg(overBus.isEmpty() ? QStringLiteral("nothing") : overBus.join(QStringLiteral(", ")));
    }
    // An entry exists only once an exit code was appended to it, so last() does not meet an empty
    // list.
    for (auto it = now.scriptCodes.cbegin(); it != now.scriptCodes.cend(); ++it)
        lines << QStringLiteral("  the script of revision %1 reported exit code %2").arg(it.key()).arg(it.value().last());
    return lines.join(QLatin1Char('\n'));
}

} // namespace vttest
