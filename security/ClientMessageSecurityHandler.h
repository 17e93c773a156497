#pragma once

#include "messaging/ClientMessageSecurityHandlerBase.h"

#include <QObject>

namespace msg::nats {

class MessagingController;

// Secures the payloads of the client's bus requests and replies. The
// controller it is made for owns it.
class ClientMessageSecurityHandler
    : public QObject
    , public ClientMessageSecurityHandlerBase
{
    Q_OBJECT
public:
    explicit ClientMessageSecurityHandler(MessagingController *controller);

private:
    MessagingController *controller; // not owned
};

} // namespace msg::nats
