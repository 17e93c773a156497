#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"
#include "messaging/KeyValueReaderBase.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>
#include <shared_mutex>

class PrivateKeySigner;
class Security;

namespace msg::nats {

class MessagingController;

// Secures the payloads of the client's bus requests and replies: AES-256-GCM
// under the key agreed between the client's private key and the server's
// public key of the bucket "VantrellServer", or, until that key exists, a
// signature of the payload. Every request names the client certificate's
// serial number; a reply saying the certificate is revoked starts a new
// enrolment.
//
// The controller it is made for owns it. The four message operations may run
// on any thread and report failures as std::logic_error; the key and the
// signer are swapped under an exclusive lock that the operations share.
// Keys and payloads never reach the log.
class ClientMessageSecurityHandler
    : public QObject
    , public ClientMessageSecurityHandlerBase
{
public:
    // The certificate keeper of the process (ClientSecurity::instance()).
    explicit ClientMessageSecurityHandler(MessagingController *controller);
    // `security` gives the bus configurations and takes re-enrolments; it
    // lives on the main thread and outlives the handler. Construct on the
    // main thread.
    ClientMessageSecurityHandler(MessagingController *controller, Security *security);
    ~ClientMessageSecurityHandler() override;

    SecuredRequest prepareClientRequest(const Message &request) override;
    Message decryptRequest(const Message &request) override;
    Message encryptReply(const Message &request, const QByteArray &payload) override;
    Message decryptReply(const Message &reply, const QByteArray &replyIv) override;

    // Takes the signer and serial of the configuration's client identity and
    // agrees the AES key with the server's current public key. Failures are
    // logged; what was set before stays.
    void updateEncryption();
    // The same after a new bus configuration.
    void onConfigurationChanged(const gpb_server::NatsConfiguration &configuration);

    // Requests leave encrypted.
    bool isEncrypting() const;

private:
    gpb_server::NatsConfiguration currentConfiguration() const;
    void requestReEnrolment();

    QByteArray aesKey;
    std::unique_ptr<KeyValueReaderBase> keyValueReader;
    mutable std::shared_mutex lock;
    MessagingController *controller; // not owned
    std::unique_ptr<PrivateKeySigner> signer;
    qint64 certificateSerial = 0;

    Security *m_security; // not owned
    // One update at a time, so an older key read never replaces a newer one;
    // requests do not wait for it.
    QMutex m_updateMutex;
    mutable QMutex m_configurationMutex;
    gpb_server::NatsConfiguration m_configuration;
    // A re-enrolment queued to the main thread and not yet run; shared with
    // the queued call, which may outlive the handler.
    std::shared_ptr<std::atomic<bool>> m_enrolmentPending;
};

} // namespace msg::nats
