#include "security/Security.h"

#include <QFile>

namespace {
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

Security::Security(const QString &dataRoot_, const QString &privateKeyFileName_, const QString &certificateFileName_)
    : dataRoot(dataRoot_)
    , privateKeyFileName(privateKeyFileName_)
    , certificateFileName(certificateFileName_)
{ }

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

QString Security::privateKeyFilePath() const
{
    return dataRoot.filePath(privateKeyFileName);
}

QString Security::certificateFilePath() const
{
    return dataRoot.filePath(certificateFileName);
}

CertAndPKey Security::loadCertAndPKey() const
{
    return CertAndPKey(QSslCertificate(fileContent(certificateFilePath()), QSsl::Pem),
                       QSslKey(fileContent(privateKeyFilePath()), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey));
}
