/*
 * Protects bus requests and replies with AES-GCM, or signs requests while no shared key exists.
 * updateEncryption supplies the signer, certificate serial and key; it runs at construction, after
 * a configuration change and when the watched server key entry changes. For an outgoing request,
 * prepareClientRequest returns the reply IV that the caller must hand to decryptReply. For an
 * incoming one, decryptRequest opens the payload and encryptReply takes the IV and subject for the
 * answer from the same message.
 */
#include "security/ClientMessageSecurityHandler.h"

#include "core/BusNames.h"
#include "core/Log.h"
#include "messaging/MessagingController.h"
#include "security/ClientSecurity.h"
#include "security/KeyAgreement.h"
#include "security/KeyConversions.h"
#include "security/OpenSslContext.h"
#include "security/PrivateKeySigner.h"
#include "security/SymmetricCiphers.h"

#include <QSslCertificate>
#include <QSslKey>

#include <mutex>
#include <optional>
#include <stdexcept>

namespace msg::nats {

namespace {

const char kRequestIv[] = "Request-IV";
const char kReplyIv[] = "Reply-IV";
const char kAuthTag[] = "Auth-Tag";
const char kSignature[] = "Signature";
const char kOriginSerial[] = "Origin-SerialNumber";
const char kErrorStatus[] = "Error-Status";
constexpr qint64 kCertificateRevoked = 1;

// Returns a copy, so the result does not depend on the message's lifetime. A header that is
// present but empty gives an empty array, not nullopt.
std::optional<QByteArray> headerOf(const Message &message, const char *name)
{
    const char *value = nullptr;
    if (!message.natsMessage || natsMsgHeader_Get(message.natsMessage.get(), name, &value) != NATS_OK || !value)
        return std::nullopt;
    return QByteArray(value);
}

void check(natsStatus status, const char *what)
{
    if (status != NATS_OK)
        throw std::logic_error(std::string(what) + ": " + natsStatus_GetText(status));
}

std::shared_ptr<natsMsg> newMessage(const QByteArray &subject, const QByteArray &data)
{
    natsMsg *created = nullptr;
    // If creation fails, check throws before the shared pointer is made, so no null message is
    // passed on.
    check(natsMsg_Create(&created, subject.constData(), nullptr, data.constData(), int(data.size())),
          "cannot create a bus message");
    return std::shared_ptr<natsMsg>(created, natsMsg_Destroy);
}

// The value is passed as a C string and would end at its first zero byte, which is why callers
// encode IVs, tags and signatures as base64. An existing header of the same name is replaced.
void setHeader(natsMsg *message, const char *name, const QByteArray &value)
{
    check(natsMsgHeader_Set(message, name, value.constData()), "cannot set a header of a bus message");
}

} // namespace

ClientMessageSecurityHandler::ClientMessageSecurityHandler(MessagingController *controller_)
    : ClientMessageSecurityHandler(controller_, ClientSecurity::instance())
{ }

ClientMessageSecurityHandler::ClientMessageSecurityHandler(MessagingController *controller_, Security *security)
    : controller(controller_)
    , m_security(security)
    , m_enrolmentPending(std::make_shared<std::atomic<bool>>(false))
{
    // Copied before the signal is connected and the watcher started, so the first update already
    // has a configuration to work with.
    if (controller)
        m_configuration = controller->clientConfiguration();
    if (m_security)
        connect(m_security, &Security::onMessagingConfigurationChanged, this,
                &ClientMessageSecurityHandler::onConfigurationChanged);
    if (controller) {
        // A reader that cannot be created does not stop construction: updateEncryption can still
        // set the signer, and requests go out signed.
        try {
            keyValueReader = controller->createKeyValueReader(VT::Bus::kServerBucket);
            if (keyValueReader)
                keyValueReader->watchKey(VT::Bus::kPublicKeyEntry,
                                         [this](const QByteArray &, const QByteArray &) { updateEncryption(); });
        } catch (const std::exception &error) {
            VT_LOG(VT::Log::Fatal, QStringLiteral("ClientMessageSecurityHandler failed to create the value reader: %1")
                                       .arg(QString::fromUtf8(error.what())));
        }
    }
    // Sets up the signer, and the key if the bus is connected, without waiting for a signal or a
    // watcher call.
    updateEncryption();
}

// The explicit reset matters because members are destroyed in reverse order of declaration: the
// mutexes and the signer, declared after the reader, would otherwise be gone while a watcher call
// could still use them.
ClientMessageSecurityHandler::~ClientMessageSecurityHandler()
{
    // The watcher's thread may still call updateEncryption until the reader
    // is gone.
    keyValueReader.reset();
}

// Returns a copy so that the mutex is not held during the slow key work in updateEncryption.
gpb_server::NatsConfiguration ClientMessageSecurityHandler::currentConfiguration() const
{
    QMutexLocker locker(&m_configurationMutex);
    return m_configuration;
}

void ClientMessageSecurityHandler::onConfigurationChanged(const gpb_server::NatsConfiguration &configuration)
{
    {
        // The inner scope must end before updateEncryption is called, since that locks the same
        // non-recursive mutex through currentConfiguration and would deadlock.
        QMutexLocker locker(&m_configurationMutex);
        m_configuration = configuration;
    }
    updateEncryption();
}

// A snapshot only: an update on another thread may change the answer right after the lock is
// released.
bool ClientMessageSecurityHandler::isEncrypting() const
{
    std::shared_lock<std::shared_mutex> shared(lock);
    return !aesKey.isEmpty();
}

// Works in two steps that are committed separately. The signer and serial come from the
// configuration alone and need no connection; the AES key also needs the server's public key from
// the bus. A failure in the second step therefore keeps the new signer beside the earlier key.
void ClientMessageSecurityHandler::updateEncryption()
{
    QMutexLocker serial(&m_updateMutex);
    try {
        const gpb_server::NatsConfiguration configuration = currentConfiguration();
        const QByteArray privateKeyPem = QByteArray::fromStdString(configuration.client_private_key());
        if (!privateKeyPem.isEmpty()) {
            // Built before the exclusive lock is taken, so an exception here leaves the previous
            // signer and serial in place and requests are not held up by key parsing.
            auto newSigner = std::make_unique<PrivateKeySigner>(privateKeyPem);
            const qint64 newSerial = VT::certificateSerialNumber(
                QSslCertificate(QByteArray::fromStdString(configuration.client_certificate()), QSsl::Pem));
            bool serialChanged = false;
            {
                // Signer and serial change under one lock, so a request cannot carry a signature
                // from one identity and the serial of another.
                std::unique_lock<std::shared_mutex> exclusive(lock);
                signer = std::move(newSigner);
                serialChanged = newSerial != certificateSerial;
                certificateSerial = newSerial;
            }
            if (serialChanged)
                VT_LOG(VT::Log::Info,
                       QStringLiteral("ClientMessageSecurityHandler::updateEncryption setup encryption with cert %1")
                           .arg(newSerial));
        }
        // Without a connection an AES key agreed earlier stays in use; it is not cleared.
        if (!controller || !controller->isConnected() || !keyValueReader)
            return;
        // Read and agreed without the lock: requests meanwhile go on with the
        // key they have.
        const QByteArray serverKeyPem = keyValueReader->getValue(VT::Bus::kPublicKeyEntry).value;
        const QSslKey serverKey(serverKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
        const QSslKey ownKey(privateKeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        const QByteArray key = VT::deriveSharedKey(ownKey, serverKey);
        bool changed = false;
        {
            std::unique_lock<std::shared_mutex> exclusive(lock);
            // The watcher may report an entry that leads to the same key; comparing first avoids a
            // needless swap and log line.
            changed = key != aesKey;
            if (changed)
                aesKey = key;
        }
        // Logged after the lock is released. Only the size is given: a key of 32 bytes is reported
        // as 256 bits.
        if (changed)
            VT_LOG(VT::Log::Info, QStringLiteral("ClientMessageSecurityHandler successfully generated an AES KEY (%1 "
                                                 "bits) for request/reply.")
                                      .arg(key.size() * 8));
    } catch (const std::logic_error &error) {
        VT_LOG(VT::Log::Fatal, QStringLiteral("ClientMessageSecurityHandler::updateAESKey error: %1")
                                   .arg(QString::fromUtf8(error.what())));
    }
}

SecuredRequest ClientMessageSecurityHandler::prepareClientRequest(const Message &request)
{
    // Held for the whole method, so the key or signer and the serial all belong to the same state.
    std::shared_lock<std::shared_mutex> shared(lock);
    SecuredRequest secured;
    std::shared_ptr<natsMsg> outgoing;
    QByteArray payload;
    if (!aesKey.isEmpty()) {
        // Request and reply are sealed with the same key, and GCM must not use an IV twice under
        // one key, so each direction gets its own.
        const QByteArray requestIv = VT::randomIv();
        secured.replyIv = VT::randomIv();
        const VT::AeadOutput sealed = VT::aesGcmEncrypt(request.data, aesKey, requestIv);
        payload = sealed.ciphertext;
        outgoing = newMessage(request.subject, payload);
        setHeader(outgoing.get(), kRequestIv, requestIv.toBase64());
        setHeader(outgoing.get(), kReplyIv, secured.replyIv.toBase64());
        setHeader(outgoing.get(), kAuthTag, sealed.tag.toBase64());
    } else {
        VT_LOG(VT::Log::Info,
               QStringLiteral("ClientMessageSecurityHandler: no key-value reader for encryption, fallback to signature "
                              "mode."));
        payload = request.data;
        // An existing bus message is reused, so the signature and serial headers are set on the
        // caller's own message, not on a copy.
        outgoing = request.natsMessage ? request.natsMessage : newMessage(request.subject, payload);
        if (!signer)
            throw std::logic_error("ClientMessageSecurityHandler::prepareClientRequest: signer is not initialized.");
        setHeader(outgoing.get(), kSignature, signer->sign(payload).toBase64());
    }
    // Set in both modes; the serial is 0 until a configuration with a private key has been taken.
    setHeader(outgoing.get(), kOriginSerial, QByteArray::number(certificateSerial));
    secured.message = Message(request.subject, payload, outgoing);
    return secured;
}

// The result holds the plaintext but keeps the original bus message, so encryptReply can still
// read Reply-IV and the reply subject from it.
Message ClientMessageSecurityHandler::decryptRequest(const Message &request)
{
    const std::optional<QByteArray> iv = headerOf(request, kRequestIv);
    const std::optional<QByteArray> tag = headerOf(request, kAuthTag);
    if (!iv || !tag)
        throw std::logic_error("decryptRequest failed because Request-IV or the auth tag is missing from the request");
    QByteArray plaintext;
    {
        std::shared_lock<std::shared_mutex> shared(lock);
        plaintext = VT::aesGcmDecrypt(request.data, aesKey, QByteArray::fromBase64(*iv), QByteArray::fromBase64(*tag));
    }
    return Message(request.subject, plaintext, request.natsMessage);
}

// The requester chose the reply IV and still has it, so the reply carries only the auth tag.
Message ClientMessageSecurityHandler::encryptReply(const Message &request, const QByteArray &payload)
{
    const std::optional<QByteArray> iv = headerOf(request, kReplyIv);
    if (!iv)
        throw std::logic_error("encryptReply failed because Reply-IV is missing from the request");
    VT::AeadOutput sealed;
    {
        std::shared_lock<std::shared_mutex> shared(lock);
        sealed = VT::aesGcmEncrypt(payload, aesKey, QByteArray::fromBase64(*iv));
    }
    // The returned text belongs to the request message and is copied into subject below.
    const char *replySubject = request.natsMessage ? natsMsg_GetReply(request.natsMessage.get()) : nullptr;
    const QByteArray subject(replySubject ? replySubject : "");
    std::shared_ptr<natsMsg> outgoing = newMessage(subject, sealed.ciphertext);
    setHeader(outgoing.get(), kAuthTag, sealed.tag.toBase64());
    return Message(subject, sealed.ciphertext, outgoing);
}

void ClientMessageSecurityHandler::requestReEnrolment()
{
    // Repeats while one waits for the main thread fold into it.
    if (!m_security || m_enrolmentPending->exchange(true))
        return;
    // The lambda captures these copies instead of this, because it may run after the handler has
    // been destroyed.
    std::shared_ptr<std::atomic<bool>> pending = m_enrolmentPending;
    Security *security = m_security;
    QMetaObject::invokeMethod(
        security,
        [security, pending] {
            // Cleared before sending, so a revocation reported while the request is being sent
            // queues another enrolment and is not swallowed.
            pending->store(false);
            security->sendEnrollmentRequest();
        },
        Qt::QueuedConnection);
}

Message ClientMessageSecurityHandler::decryptReply(const Message &reply, const QByteArray &replyIv)
{
    // Checked before the auth tag, so an error reply is reported with its status and not as a
    // missing tag. Status "1" starts re-enrolment; "2" or text that is no number ends in the
    // unknown-error exception.
    if (const std::optional<QByteArray> status = headerOf(reply, kErrorStatus)) {
        bool ok = false;
        const qint64 code = status->toLongLong(&ok, 10);
        if (ok && code == kCertificateRevoked) {
            requestReEnrolment();
            throw std::logic_error("[NATS] decryptReply: The client certificate is revoked. Sending a new CSR...");
        }
        throw std::logic_error("unknown error reported by the server: " + status->toStdString());
    }
    // An empty IV means that the request went out signed, not encrypted, so the reply is passed on
    // unchanged.
    if (replyIv.isEmpty())
        return reply;
    const std::optional<QByteArray> tag = headerOf(reply, kAuthTag);
    if (!tag)
        throw std::logic_error("decryptReply failed because no auth tag was set");
    QByteArray plaintext;
    {
        std::shared_lock<std::shared_mutex> shared(lock);
        // The IV comes from the caller's SecuredRequest, not from a header of the reply, which
        // ties the reply to the request it answers.
        plaintext = VT::aesGcmDecrypt(reply.data, aesKey, replyIv, QByteArray::fromBase64(*tag));
    }
    return Message(reply.subject, plaintext, reply.natsMessage);
}

} // namespace msg::nats
