// The catalog's licence assignment.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/LicenceRules.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "network/NetworkReply.h"
#include "network/VPPRestClient.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"

#include <QJsonDocument>
#include <QTimer>

#include <array>
#include <limits>

namespace VT {

namespace {

// Returned by licenseStatusOf when the table holds nothing for a revision. It shares the type of a
// real status, so a caller has to compare against it before treating the result as one.
constexpr qint32 kNoLicenseRecord = std::numeric_limits<qint32>::max();
// On a delete this answer means the association is already gone, so deleteLicenseAssociation does
// not report it as an error.
constexpr int kHttpNotFound = 404;

// Membership here steers several decisions: installVPPFileset asks for a licence again,
// activateVPPFileset refuses to activate, and the manifest intake keeps a kiosk fileset in the
// inventory. Adding or removing a status changes them together.
constexpr std::array kLicenseFailureStatuses{
    qint32(kStatusLicenseFatalError),
    qint32(kStatusNotEnoughLicenses),
    qint32(kStatusUserMustAcceptInvite),
    qint32(kStatusNoLicenseAssociated),
    qint32(kStatusNoLicenseUser),
    qint32(kStatusNoLicenseToken),
    qint32(kStatusLicenseNotAssignableToDevice),
};

// Either sign is enough: a network error code or an error text. The HTTP status is not looked at,
// so a caller that tolerates a certain status must test it separately.
bool failed(const NetworkReply &reply)
{
    return reply.networkError != 0 || !reply.errorString.isEmpty();
}

// Uses the JSON already parsed in the reply and falls back to parsing the raw body. A body that is
// not a JSON object gives an empty map, so lookups in the result yield invalid values instead of
// failing.
QVariantMap jsonObjectOf(const NetworkReply &reply)
{
    if (reply.json.isValid())
        return reply.json.toMap();
    return QJsonDocument::fromJson(reply.body).toVariant().toMap();
}

QString statusText(qint32 status)
{
    return filesetStatusText(status, 0, false);
}

// Books and the application types whose licence the catalog manages.
bool isLicensedType(qint32 applicationType)
{
    // iOS applications are not in this list, although needsLicenseAssociation does know them. For
    // them activateVPPFileset gives no decision and slotLicenseReportComplete passes over the
    // container.
    return applicationType == kAppStoreBook || applicationType == kAppStoreMacApplication
           || applicationType == kAppStoreUniversalApplication;
}

void scheduleLicenseStatusRequest(const FilesetContainerPtr &container)
{
    // The zero timer defers the request to the event loop, so the calling method finishes its own
    // status changes first. The container is the timer's context object: the timer holds no shared
    // reference, and if the container is destroyed in the meantime the call is dropped.
    QTimer::singleShot(0, container.data(), &FilesetContainer::requestLicenseStatus);
}

} // namespace

bool needsLicenseAssociation(qint32 applicationType)
{
    // Books need an association on every platform. Applications need one from the client only
    // where the platform is not managed through Apple device management; there installVPPFileset
    // sends an install request instead.
    switch (applicationType) {
    case kAppStoreBook:
        return true;
    case kAppStoreIosApplication:
    case kAppStoreMacApplication:
    case kAppStoreUniversalApplication:
        return !isAppleDeviceManagementPlatform();
    default:
        return false;
    }
}

bool isLicenseFailureStatus(qint32 status)
{
    return std::find(kLicenseFailureStatuses.begin(), kLicenseFailureStatuses.end(), status)
           != kLicenseFailureStatuses.end();
}

qint32 Catalog::createLicenseAssociation(quint32 revisionId, quint32 applinkId, const QString &deviceId, bool kiosk,
                                         qint32 licenseAssignment)
{
    // The reply is returned directly, so the result is known when this method ends. The status is
    // handed back and not written to m_licenseAssociations; storing it is the caller's job.
    const NetworkReply reply =
        VPPRestClient::instance()->createLicenseAssociation(int(applinkId), deviceId, kiosk, licenseAssignment);
    qint32 status = kStatusLicenseAssociated;
    if (failed(reply)) {
        VT_LOG(Log::Fatal, QStringLiteral("License association creation failed with: %1").arg(reply.errorMessage()));
        const QVariantMap answer = jsonObjectOf(reply);
        // A failed reply can carry the precise reason as a number under "code", and that number
        // becomes the status as it stands. If the key is missing or its value is not a number, ok
        // stays false and the general fatal licence status is used.
        const QVariant code = answer.value(QStringLiteral("code"));
        bool ok = false;
        const int value = code.toInt(&ok);
        status = ok ? value : qint32(kStatusLicenseFatalError);
    }
    VT_LOG(Log::Info,
           QStringLiteral("Fileset revision ID %1 status set to %2").arg(revisionId).arg(statusText(status)));
    return status;
}

void Catalog::deleteLicenseAssociation(quint32 revisionId, const QString &deviceId)
{
    // The record supplies the applink ID for the request, so it must still be in the table when
    // this method is called. It is not removed here; processManifestFiles does that afterwards.
    const auto record = m_licenseAssociations.constFind(revisionId);
    if (record == m_licenseAssociations.cend()) {
        // Nothing was associated for it: there is nothing to delete.
        VT_LOG(Log::Debug, QStringLiteral("[%1] no license association recorded for fileset revision ID %2")
                               .arg(QStringLiteral("deleteLicenseAssociation"))
                               .arg(revisionId));
        return;
    }
    const NetworkReply reply = VPPRestClient::instance()->deleteLicenseAssociation(int(record->applinkId), deviceId);
    if (failed(reply) && reply.statusCode != kHttpNotFound)
        VT_LOG(Log::Fatal, QStringLiteral("Error while deleting fileset revision ID %1 license association: %2")
                               .arg(revisionId)
                               .arg(reply.errorMessage()));
}

void Catalog::uninstallLicenseAssociation(quint32 applinkId, const QString &deviceId)
{
    // The applink ID comes from the caller and the table is not consulted, so this also works for
    // a fileset without a licence record. A failure is logged and goes no further.
    const NetworkReply reply = VPPRestClient::instance()->uninstallLicenseAssociation(int(applinkId), deviceId);
    if (failed(reply))
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Error Uninstalling License Association (applink:%2): %3")
                               .arg(QStringLiteral("uninstallLicenseAssociation"))
                               .arg(applinkId)
                               .arg(reply.errorMessage()));
}

qint32 Catalog::licenseStatusOf(quint32 revisionId) const
{
    const auto record = m_licenseAssociations.constFind(revisionId);
    return record == m_licenseAssociations.cend() ? kNoLicenseRecord : record->status;
}

bool Catalog::installVPPFileset(const FilesetContainerPtr &container, qint32 applicationType)
{
    // The return value tells only whether the attempt was made: false means postponed, true means
    // it ran, even when the licence was refused. The outcome itself is in the container's status,
    // which is sent to the server at the end.
    const QString function = QStringLiteral("installVPPFileset");
    const QString description = container->displayName(true);
    // Filesets whose association the client requests itself go on at once. The others wait until
    // the server has current MDM information, and nothing about the container changes until then.
    if (!m_mdmInformationUpdated && !needsLicenseAssociation(applicationType)) {
        VT_LOG(Log::Debug, QStringLiteral("[%1] Activating of VPP fileset %2 is postponed, because MDM information on "
                                          "server is not updated yet")
                               .arg(function, description));
        return false;
    }
    const QString device = ClientFingerprint::instance()->fingerprint();
    const quint32 applicationId = filesetIosApplicationId(container->properties());
    const auto record = m_licenseAssociations.find(container->revisionId());
    if (record != m_licenseAssociations.end()) {
        VT_LOG(Log::Debug,
               QStringLiteral("[%1] %2 fsInfo->appLinkType: %3").arg(function, description).arg(applicationType));
        // A book asks for a licence each time, even if its record already says associated; an
        // application asks only after a recorded failure. Without a record no request is made, and
        // for the licensed types activateVPPFileset then turns the missing record into a fatal
        // licence error.
        if ((applicationType == kAppStoreBook || isLicenseFailureStatus(record->status))
            && needsLicenseAssociation(applicationType)) {
            VT_LOG(Log::Info, QStringLiteral("[%1] %2 is a BOOK or has VPP error (%3), trying to get a license")
                                  .arg(function, description)
                                  .arg(record->status));
            const qint32 status = createLicenseAssociation(container->revisionId(), applicationId, device,
                                                           record->kiosk, record->licenseAssignment);
            // The call above may not have changed the table, but look the
            // record up again rather than trust an iterator across it.
            m_licenseAssociations[container->revisionId()].status = status;
        }
    }
    // A failure of this request is logged but does not stop the method, because the status is
    // decided below from the licence record.
    if (isAppleDeviceManagementPlatform()) {
        const NetworkReply reply = VPPRestClient::instance()->installLicenseAssociation(int(applicationId), device);
        if (failed(reply))
            VT_LOG(Log::Fatal, QStringLiteral("[%1] Error Installing License Association (applink:%2): %3")
                                   .arg(function)
                                   .arg(applicationId)
                                   .arg(reply.errorMessage()));
    }
    // A valid value is a failure status to show; an invalid one means there is no objection. The
    // call has to come after the new status was stored above, since it reads the same record.
    const QVariant decision = activateVPPFileset(container, applicationType);
    if (decision.isValid()) {
        const qint32 status = decision.toInt();
        if (status == kStatusUserMustAcceptInvite) {
            VT_LOG(Log::Info, QStringLiteral("No associated VPP user for %1").arg(description));
            const NetworkReply reply = VPPRestClient::instance()->inviteUrl(device, int(applicationId));
            // Both texts stay empty when the invite request fails, and the kiosk controller is
            // still given them, which replaces what an earlier call passed.
            QString url;
            QString organisation;
            if (failed(reply)) {
                VT_LOG(Log::Fatal, QStringLiteral("A VPP fileset should have been installed, but VPP user is not "
                                                  "associated. Error while fetching user invite url: %1")
                                       .arg(reply.errorMessage()));
            } else {
                const QVariantMap answer = jsonObjectOf(reply);
                url = answer.value(QStringLiteral("url")).toString();
                organisation = answer.value(QStringLiteral("organization")).toString();
                VT_LOG(Log::Debug, QStringLiteral("A VPP fileset should have been installed, but VPP user for "
                                                  "organization %1 is not associated. Sending invite url to vtGUI: %2")
                                       .arg(organisation, url));
            }
            if (m_kioskServer)
                m_kioskServer->controller()->setInviteUrl(url, organisation);
        }
        // A failure status is shown as it is. Without one, the container moves to the installing
        // status only under Apple device management; on other platforms it keeps its status here,
        // and for licensed types a licence status request is already scheduled.
        container->setStatus(status, 0);
    } else if (isAppleDeviceManagementPlatform()) {
        container->setStatus(kStatusInstallingViaAppStore, 0);
    }
    sendFilesetStatus(container->status(), container->revisionId(), container->version(), qint32(0),
                      container->associationId(), __FILE__, __LINE__);
    return true;
}

QVariant Catalog::activateVPPFileset(const FilesetContainerPtr &container, qint32 applicationType)
{
    // An invalid QVariant stands for "no decision", which the caller must keep apart from a
    // status. Types outside isLicensedType leave the container untouched.
    if (!isLicensedType(applicationType))
        return QVariant();
    const auto record = m_licenseAssociations.constFind(container->revisionId());
    const bool recorded = record != m_licenseAssociations.cend();
    // A missing record is treated like a fatal licence error, so a licensed fileset is not taken
    // further without one.
    const qint32 status = recorded ? record->status : qint32(kStatusLicenseFatalError);
    if (!recorded || isLicenseFailureStatus(status)) {
        // The active flag is cleared and the revision marked as changed before the status is
        // returned. The caller sets the status on the container.
        container->setActiveFlag(false);
        markFilesetChanged(container->revisionId());
        VT_LOG(Log::Fatal,
               QStringLiteral("[%1] Fileset %2 status set to %3")
                   .arg(QStringLiteral("activateVPPFileset"), container->displayName(true), statusText(status)));
        return status;
    }
    VT_LOG(Log::Info, QStringLiteral("[%1] Verify the license status").arg(QStringLiteral("activateVPPFileset")));
    scheduleLicenseStatusRequest(container);
    return QVariant();
}

void Catalog::slotLicenseReportComplete(const NetworkReply &reply)
{
    // A failed report changes nothing. Going on would give an empty map, and each licensed fileset
    // would then look as if its licence were gone.
    if (failed(reply)) {
        VT_LOG(Log::Fatal, QStringLiteral("%1: error while getting the VPP license report - %2")
                               .arg(QStringLiteral("void VT::Catalog::slotLicenseReportComplete(const NetworkReply&)"),
                                    reply.errorMessage()));
        return;
    }
    const QVariantMap report = jsonObjectOf(reply);
    // A copy: installVPPFileset and makeAllFilesPassive may change the
    // inventory while it is walked.
    QList<FilesetContainerPtr> containers;
    for (auto it = m_inventory.begin(); it != m_inventory.end(); ++it)
        if (it.value())
            containers.append(it.value());
    for (const FilesetContainerPtr &container : containers) {
        const QVariantMap properties = container->properties();
        const qint32 type = filesetIosApplicationType(properties);
        const qint32 current = container->status();
        // Containers already known to lack licences or a licence user are left alone, so a report
        // does not start another attempt for them.
        if (!isLicensedType(type) || current == kStatusNotEnoughLicenses || current == kStatusNoLicenseUser)
            continue;
        const quint32 revision = container->revisionId();
        const bool kiosk = m_kioskFilesets.contains(revision);
        // The report is keyed by the application ID written as decimal text, so ID 1234 is looked
        // up as "1234".
        const QString key = QString::number(filesetIosApplicationId(properties));
        const QVariant reported = report.value(key);
        // An application missing from the report counts as available again in the kiosk, or as
        // passive outside it. A value in the report replaces this default.
        qint32 found = kiosk ? qint32(kStatusAvailableInKiosk) : qint32(kStatusPassive);
        if (reported.isValid())
            found = reported.toInt();
        // The report knows about the licence but not about the installation. Lifting the found
        // status to the installed one makes it equal to the current status, so the comparison
        // below does not install the fileset again.
        if (found == kStatusLicenseAssociated && current == kStatusInstalledViaAppStore)
            found = kStatusInstalledViaAppStore;
        const QString description = container->displayName(true);
        VT_LOG(Log::Trace, QStringLiteral("Verification found AppStore license for %1 to be : %2, container status "
                                          "of this fileset is %3")
                               .arg(description, statusText(found), statusText(current)));
        // A kiosk fileset the report no longer lists loses its files on the client and is not
        // reassociated.
        if (kiosk && found == kStatusAvailableInKiosk) {
            container->makeAllFilesPassive(true);
            VT_LOG(Log::Trace, QStringLiteral("App Store Kiosk Fileset has been forcefully removed from the client: %1")
                                   .arg(description));
            continue;
        }
        // A kiosk fileset is reconsidered only while its container says associated; any other is
        // reconsidered when the report does not say so. For example, a non-kiosk container that is
        // activating but missing from the report has found passive, which differs from its status,
        // so installation is tried again. If it were already passive, both would match and nothing
        // would happen.
        const bool wanted = kiosk ? current == kStatusLicenseAssociated : found != kStatusLicenseAssociated;
        if (wanted) {
            if (current != found) {
                VT_LOG(Log::Info, QStringLiteral("Verification found App Store fileset %1 to be not associated. "
                                                 "Attempting to reassociate...")
                                      .arg(description));
                // False here means the attempt was postponed, not that the licence was refused.
                if (!installVPPFileset(container, type))
                    VT_LOG(Log::Warn, QStringLiteral("Reassociating of App Store fileset %1 failed").arg(description));
            }
            continue;
        }
        // The licence is there but the installation has not been seen to finish, so the status is
        // asked for once more. Each report that finds this state schedules the next request.
        if (found == kStatusLicenseAssociated && current == kStatusActivating) {
            VT_LOG(Log::Trace, QStringLiteral("[%1] Restarting the loop that verifies whether macOS VPP application "
                                              "from %2 already got installed")
                                   .arg(QStringLiteral("slotLicenseReportComplete"), description));
            scheduleLicenseStatusRequest(container);
        }
    }
}

} // namespace VT
