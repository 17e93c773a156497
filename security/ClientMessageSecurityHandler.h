#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"

#include <QObject>

namespace msg::nats {

class MessagingController;

// Secures the payloads of the client's bus requests and replies. The
// controller it is made for owns it. Until the payload security is built,
// every operation fails with a logged error, so no payload goes in clear.
class ClientMessageSecurityHandler
    : public QObject
    , public ClientMessageSecurityHandlerBase
{
    Q_OBJECT
public:
    explicit ClientMessageSecurityHandler(MessagingController *controller);

    SecuredRequest prepareClientRequest(const Message &request) override;
    Message decryptRequest(const Message &request) override;
    Message encryptReply(const Message &request, const QByteArray &payload) override;
    Message decryptReply(const Message &reply, const QByteArray &replyIv) override;

private:
    MessagingController *m_controller; // not owned
};

} // namespace msg::nats
