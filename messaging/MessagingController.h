#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"
#include "messaging/MessagingControllerBase.h"

#include <QList>
#include <QRegularExpression>

#include <memory>

namespace gpb_server {
class NatsConfiguration;
}

namespace msg::nats {

// The NATS implementation of the bus controller. Lives on the main thread;
// the start-up creates one with the application object as parent.
class MessagingController : public MessagingControllerBase
{
    Q_OBJECT
public:
    explicit MessagingController(QObject *parent);
    ~MessagingController() override;

    // From now on payloads on this subject (a regular expression) are
    // encrypted and decrypted by the security handler.
    void addEncryptedSubject(const QByteArray &subject);
    QList<QRegularExpression> encryptedSubjects() const { return encrypted; }

    // Takes ownership, deleting any handler held before.
    void setMessageSecurityHandler(ClientMessageSecurityHandlerBase *handler);
    ClientMessageSecurityHandlerBase *messageSecurityHandler() const { return securityHandler.get(); }

    Message request(const QByteArray &subject, const QByteArray &payload, int timeoutMs) override;

    bool isConnected() const { return false; }

public slots:
    // A new bus configuration from the client certificate logic.
    void configureClientConnection(const gpb_server::NatsConfiguration &configuration);

private:
    QList<QRegularExpression> encrypted;
    std::unique_ptr<ClientMessageSecurityHandlerBase> securityHandler;
};

} // namespace msg::nats
