#pragma once

#include "network/DjangoRestClient.h"

// The client of the management server's App Store service (base path
// "api/vppv2"), configured from the server-delivered settings.
// Process-wide singleton in the main thread.
//
// The licence-association calls are blocking and return the NetworkReply as
// it came; the caller logs and decides. The fingerprint is percent-encoded
// into the path.
class VPPRestClient : public DjangoRestClient
{
    Q_OBJECT
public:
    static VPPRestClient *instance();

    // PUT "license_association/<fingerprint>/<application>/<1|0>
    // ?license_assignment=<assignment>" with an empty JSON body.
    NetworkReply createLicenseAssociation(int applicationId, const QString &fingerprint, bool flag,
                                          int assignment) const;
    // DELETE "license_association/<fingerprint>/<application>/".
    NetworkReply deleteLicenseAssociation(int applicationId, const QString &fingerprint) const;
    // PATCH "license_association/<fingerprint>/<application>/" with true.
    NetworkReply installLicenseAssociation(int applicationId, const QString &fingerprint) const;
    // The same with false.
    NetworkReply uninstallLicenseAssociation(int applicationId, const QString &fingerprint) const;
    // GET "invite_url/<fingerprint>/<application>": the JSON keys "url" and
    // "organization".
    NetworkReply inviteUrl(const QString &fingerprint, int applicationId) const;

private:
    VPPRestClient();

    QString associationEndpoint(int applicationId, const QString &fingerprint) const;
};
