#include "security/ClientMessageSecurityHandler.h"

#include "core/Log.h"

#include <stdexcept>

namespace msg::nats {

namespace {
[[noreturn]] void unavailable(const char *operation)
{
    VT_LOG(
        VT::Log::Fatal,
        QStringLiteral("[ClientMessageSecurityHandler] %1: bus payload security is not available yet").arg(operation));
    throw std::logic_error(std::string(operation) + ": bus payload security is not available yet");
}
} // namespace

ClientMessageSecurityHandler::ClientMessageSecurityHandler(MessagingController *controller)
    : m_controller(controller)
{ }

SecuredRequest ClientMessageSecurityHandler::prepareClientRequest(const Message &)
{
    unavailable("prepareClientRequest");
}

Message ClientMessageSecurityHandler::decryptRequest(const Message &)
{
    unavailable("decryptRequest");
}

Message ClientMessageSecurityHandler::encryptReply(const Message &, const QByteArray &)
{
    unavailable("encryptReply");
}

Message ClientMessageSecurityHandler::decryptReply(const Message &, const QByteArray &)
{
    unavailable("decryptReply");
}

} // namespace msg::nats
