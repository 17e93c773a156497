#include "network/AuthRestClient.h"

#include "core/Singleton.h"
#include "network/DjangoService.h"

AuthRestClient *AuthRestClient::instance()
{
    static AuthRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

AuthRestClient::AuthRestClient()
    : DjangoRestClient(QString(), 0, QStringLiteral("auth"), true)
{
    VT::DjangoService *service = VT::DjangoService::instance();
    connect(
        service, &VT::DjangoService::configurationChanged, this,
        [this, service] { configure(service->host(), service->port(), service->sharedSecret(), false); },
        Qt::DirectConnection);
}

NetworkReply AuthRestClient::clearCertificates(const QStringList &identifiers) const
{
    return blockingPostJson(QStringLiteral("client/clear_certificates?identifier=device_id"), identifiers);
}

NetworkReply AuthRestClient::clearCertificate(const CertAndPKey &current) const
{
    return blockingPostWithCertificate(QStringLiteral("client/clear_certificate"), current, QByteArray(), QByteArray());
}
