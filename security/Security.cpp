#include "security/Security.h"

Security::Security() = default;

Security::~Security() = default;

VT::ClientSecurityContext &Security::clientSecurityContext()
{
    if (!securityContext)
        securityContext = std::make_unique<VT::ClientSecurityContext>(true);
    return *securityContext;
}

void Security::onTrustStoreUpdated(const QSslConfiguration &configuration)
{
    clientSecurityContext().configuration.setCaCertificates(configuration.caCertificates());
    emit caUpdated();
}
