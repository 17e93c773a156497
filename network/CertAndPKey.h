#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A client certificate with its private key, presented by the REST calls
// that the authorisation service requires. A default-constructed value has a
// null certificate and means that no client certificate is presented.
struct CertAndPKey
{
    QSslCertificate certificate;
    QSslKey privateKey;

    bool isNull() const { return certificate.isNull(); }
};
