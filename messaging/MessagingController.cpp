#include "messaging/MessagingController.h"

#include <stdexcept>

namespace msg::nats {

MessagingController::MessagingController(QObject *parent)
    : MessagingControllerBase(parent)
{ }

MessagingController::~MessagingController() = default;

void MessagingController::addEncryptedSubject(const QByteArray &subject)
{
    encrypted.append(QRegularExpression(QString::fromUtf8(subject)));
}

void MessagingController::setMessageSecurityHandler(ClientMessageSecurityHandlerBase *handler)
{
    securityHandler.reset(handler);
}

Message MessagingController::request(const QByteArray &, const QByteArray &, int)
{
    if (!securityHandler)
        throw std::logic_error("No message security handler set");
    if (!isConnected())
        throw std::logic_error("Nats is not connected.");
    return {};
}

void MessagingController::configureClientConnection(const gpb_server::NatsConfiguration &)
{
    // This build opens no bus connection, so there is nothing to reconfigure.
}

} // namespace msg::nats
