#include "security/ClientMessageSecurityHandler.h"

namespace msg::nats {

ClientMessageSecurityHandler::ClientMessageSecurityHandler(MessagingController *controller)
    : controller(controller)
{ }

} // namespace msg::nats
