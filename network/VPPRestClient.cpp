/*
 * Maps each licence operation to one blocking HTTP call on a shared client and returns the reply
 * unexamined. Deleting, installing and uninstalling share one path builder and differ only in verb
 * and payload. Creating an association and asking for the invite link build their own paths, which
 * have no trailing slash.
 */
#include "network/VPPRestClient.h"

#include "core/Singleton.h"

VPPRestClient *VPPRestClient::instance()
{
    // Constructed on the first call; the language guarantees a single construction even when
    // threads race here.
    static VPPRestClient client;
    moveSingletonToMainThread(&client);
    return &client;
}

// Host and port start empty and zero, so the client has to be configured before its calls can
// reach a server.
VPPRestClient::VPPRestClient()
    : DjangoRestClient(QString(), 0, QStringLiteral("api/vppv2"), true)
{ }

QString VPPRestClient::associationEndpoint(int applicationId, const QString &fingerprint) const
{
    // The device comes first, as in the creating call's path.
    return QStringLiteral("license_association/") + encodeComponent(fingerprint) + QLatin1Char('/')
           + QString::number(applicationId) + QLatin1Char('/');
}

// Fingerprint "ab", application 7, a true flag and assignment 3 give
// "license_association/ab/7/1?license_assignment=3".
NetworkReply VPPRestClient::createLicenseAssociation(int applicationId, const QString &fingerprint, bool flag,
                                                     int assignment) const
{
    // One arg() call: an encoded value holds "%" and must not be read as a
    // placeholder.
    const QString endpoint = QStringLiteral("license_association/%1/%2/%3?license_assignment=%4")
                                 .arg(encodeComponent(fingerprint), QString::number(applicationId),
                                      QString::number(flag ? 1 : 0), QString::number(assignment));
    return blockingPutJson(endpoint, QVariant());
}

NetworkReply VPPRestClient::deleteLicenseAssociation(int applicationId, const QString &fingerprint) const
{
    return blockingDelete(associationEndpoint(applicationId, fingerprint));
}

NetworkReply VPPRestClient::installLicenseAssociation(int applicationId, const QString &fingerprint) const
{
    return blockingPatch(associationEndpoint(applicationId, fingerprint), QVariant(true));
}

NetworkReply VPPRestClient::uninstallLicenseAssociation(int applicationId, const QString &fingerprint) const
{
    return blockingPatch(associationEndpoint(applicationId, fingerprint), QVariant(false));
}

NetworkReply VPPRestClient::inviteUrl(const QString &fingerprint, int applicationId) const
{
    return blockingGet(
        QStringLiteral("invite_url/%1/%2").arg(encodeComponent(fingerprint), QString::number(applicationId)));
}
