/*
 * Accepts a server's certificate chain only through the CA certificates of one folder; an empty
 * folder name never matches.
 */
#include "network/CaFolderTrust_p.h"

#include "security/CertificateChecks.h"
#include "security/TrustStoreFolder.h"

namespace NetworkPrivate {

bool chainsToCaFolder(const QList<QSslCertificate> &chain, const QString &folder)
{
    return !folder.isEmpty() && VT::chainVerifiesAgainst(chain, VT::trustStoreCertificates(folder));
}

} // namespace NetworkPrivate
