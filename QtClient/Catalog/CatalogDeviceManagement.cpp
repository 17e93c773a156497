// The catalog's device-management information.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/Clock.h"
#include "core/ClientConstants.h"
#include "core/FilesetPropertyKeys.h"
#include "core/JsonHelpers.h"
#include "core/Log.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "network/DjangoService.h"
#include "network/NetworkReply.h"
#include "security/ClientFingerprint.h"
#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace VT {

namespace {

// Reports to the MDM service which profiles, OS updates, App Store applications and DDM
// configurations the inventory holds, and applies the statuses that come back. A document is built
// from m_inventory and the manifest records, compared with the last one accepted, and posted when
// it differs or when a send is asked for. The manifest records must have been set before anything
// is sent. A failed post blocks further sends until a timer ends the wait, while a reply reporting
// missing licenses schedules a forced resend. Both timers go through the same arm and fire pair,
// which checks the wall clock before acting.
const QString kSendFunction = QStringLiteral("void VT::Catalog::updateMacMDMInformation(bool, bool)");
constexpr quint32 kSubTypeProfile = 22;
constexpr quint32 kSubTypeAppStoreApplication = 25;
constexpr quint32 kSubTypeOsUpdate = 40;
constexpr quint32 kSubTypeDdmConfiguration = 46;
constexpr int kServiceUnavailable = 503;
constexpr int kNotFound = 404;
// Caps the growth of the wait after repeated errors other than 503: from the tenth failure in a
// row on, the wait is ten times the server's value.
constexpr int kMaxRetryMultiplier = 10;
// Stands in for the status code when a reply entry carries none, so such an entry is still applied
// to its container.
constexpr int kStatusWhenNotReported = 21;
constexpr int kInstalledByCommand = 1;

// Turns the message into plain variant data by way of JSON, so that the whole document can be
// compared with the last one sent using ==.
QVariantMap associationJson(const vt_rest_server::Association &association)
{
    return QJsonDocument::fromJson(messageToJsonBytes(association)).object().toVariantMap();
}

// What the manifests said of the revision; an empty record, logged, when
// they said nothing.
gpb_client::UserManifestFileset manifestRecordOf(const ManifestRecordTable &records, quint32 revisionId,
                                                 const char *kind)
{
    // Looks up without inserting, so a missing revision leaves the table as it was. The caller
    // still lists the item, with the default values of an empty record.
    const auto found = records.constFind(revisionId);
    if (found != records.cend())
        return found.value();
    VT_LOG(Log::Fatal, QStringLiteral("%1: %2 (fileset %3) not in manifests but in _inventory. Data sent to "
                                      "inventory will be default")
                           .arg(kSendFunction, QLatin1String(kind))
                           .arg(revisionId));
    return {};
}

} // namespace

void Catalog::setManifestFilesetRevisionRecords(const ManifestRecordTable &records)
{
    m_manifestFilesetRevisionRecords = records;
    // Set even when the table is empty. The flag records that manifests were processed, not that
    // they held anything, so a device without filesets can still report an empty document.
    m_manifestRecordsPopulated = true;
}

QStringList Catalog::profileUsers(const FilesetContainerPtr &container, int installationType)
{
    return container->profileGroupsWithInstallationType(*m_settings, installationType);
}

void Catalog::removeSettingForUsers(const QString &key, int mode)
{
    removeProfileInstallationTypes(*m_settings, key, mode);
}

// Builds the document and, beside it, name lists that updateMacMDMInformation uses in its log
// line. Profiles and DDM configurations are listed once their container is active, whereas OS
// updates and applications are listed whatever their state.
QVariantMap Catalog::mdmInformationDocument(QStringList &profileKeys, QStringList &updateNames,
                                            QStringList &applicationNames)
{
    QVariantMap profiles;
    QVariantList updates;
    QVariantList applications;
    QVariantList configurations;
    // The lists follow the iteration order of the inventory. Order counts when the document is
    // compared with the last one, so a different order alone makes it a changed document.
    for (auto it = m_inventory.begin(); it != m_inventory.end(); ++it) {
        const FilesetContainerPtr &container = it.value();
        const QVariantMap &properties = container->properties();
        const quint32 subType = filesetSubType(properties);
        if (subType == kSubTypeProfile) {
            if (!container->isActive()) {
                VT_LOG(Log::Trace, QStringLiteral("Profile from fileset %1 is not added to MDM information, because "
                                                  "fileset is not active yet")
                                       .arg(it.key()));
                continue;
            }
            // The key the installation types are stored under, so that the
            // groups listed are those of this very key.
            const QString key = container->profileIdentifier();
            // Profiles are keyed by identifier, so two active filesets with the same identifier
            // leave one entry, that of the later one, while profileKeys names both.
            profiles.insert(key, profileUsers(container, kInstalledByCommand));
            profileKeys.append(key);
        } else if (subType == kSubTypeOsUpdate) {
            const gpb_client::UserManifestFileset record =
                manifestRecordOf(m_manifestFilesetRevisionRecords, it.key(), "Update");
            vt_rest_server::Association association;
            association.set_type(vt_rest_server::Association::OS_UPDATE);
            association.set_item_pk(it.key());
            association.set_is_kiosk(record.kiosk());
            association.set_version(record.version());
            association.set_distance_to_target(record.distance_to_target());
            association.set_association_id(record.association_id());
            // A time of zero means that the manifest gave none. The field is then left unset
            // instead of being sent as a date at the start of the epoch.
            if (record.download_time() != 0)
                association.set_download_date(record.download_time());
            if (record.activate_time() != 0)
                association.set_active_date(record.activate_time());
            updates.append(associationJson(association));
            updateNames.append(container->name());
        } else if (subType == kSubTypeAppStoreApplication) {
            // Applications of other types are left out of the report altogether, before their
            // manifest record is looked up, so they cause no message about a missing record.
            const qint32 type = filesetIosApplicationType(properties);
            if (type != 3 && type != 4)
                continue;
            const gpb_client::UserManifestFileset record =
                manifestRecordOf(m_manifestFilesetRevisionRecords, it.key(), "ItunesAPP");
            vt_rest_server::Association association;
            association.set_type(vt_rest_server::Association::ITUNES_APP);
            // Applications are identified by their application ID, unlike OS updates, which use
            // the fileset revision ID.
            association.set_item_pk(filesetIosApplicationId(properties));
            association.set_is_kiosk(record.kiosk());
            association.set_version(record.version());
            association.set_distance_to_target(record.distance_to_target());
            association.set_association_id(record.association_id());
            if (record.activate_time() != 0)
                association.set_active_date(record.activate_time());
            if (record.delete_time() != 0)
                association.set_delete_date(record.delete_time());
            association.set_license_assignment(record.license_assignment());
            applications.append(associationJson(association));
            applicationNames.append(container->name());
        } else if (subType == kSubTypeDdmConfiguration && container->isActive()) {
            configurations.append(container->filesetId());
        }
    }
    return {{QStringLiteral("profiles"), profiles},
            {QStringLiteral("software_updates"), updates},
            {QStringLiteral("iTunes_apps"), applications},
            {QStringLiteral("ddm_configurations"), configurations}};
}

void Catalog::updateMacMDMInformation(bool requestInvInfo, bool forceSend)
{
    // A call made during the wait sends nothing. Changes in the inventory are not lost by this,
    // because the document is built afresh on the next call that gets through.
    if (m_mdmRetryPending) {
        VT_LOG(Log::Debug, QStringLiteral("%1 : Waiting retry time to send profiles/OS updates to MDM").arg(kSendFunction));
        return;
    }
    // Without manifest records each update and application would go out with default values, so
    // nothing is sent until they have been set.
    if (!m_manifestRecordsPopulated) {
        VT_LOG(Log::Debug, QStringLiteral("%1 : _manifestFilesetRevisionRecords has not been populated yet (manifests "
                                          "not processed at this point), skip sending data to MDM, would be invalid.")
                               .arg(kSendFunction));
        return;
    }
    QStringList profileKeys;
    QStringList updateNames;
    QStringList applicationNames;
    const QVariantMap document = mdmInformationDocument(profileKeys, updateNames, applicationNames);
    // A verify-only run counts as a request for inventory information, which makes the call send
    // even an unchanged document.
    const bool request = requestInvInfo || PrefManager::instance()->verifyOnlyRun;
    // forceSend plays no part here: it sets the priority of a send but does not cause one. With an
    // unchanged document, no forced resend pending and no request, the call ends without network
    // traffic.
    if (document == m_lastMdmInformation && !m_mdmForceResend && !request)
        return;
    VT_LOG(Log::Debug, QStringLiteral("Send %1 profile(s), %2 OS update(s), %3 iTunes app(s) to MDM [%4]")
                           .arg(profileKeys.join(QStringLiteral(", ")), updateNames.join(QStringLiteral(", ")),
                                applicationNames.join(QStringLiteral(", ")),
                                request ? QStringLiteral("verify") : QStringLiteral("update")));
    // The priority is the reverse of the flag: forceSend gives 0 and a normal send gives 1. A
    // plain forced update therefore ends in request_inv_info=0&priority=0. The fingerprint is
    // encoded because it forms part of the path.
    const QString endpoint = QStringLiteral("api/osx_mdm_information/%1?request_inv_info=%2&priority=%3")
                                 .arg(RestClient::encodeComponent(ClientFingerprint::instance()->fingerprint()))
                                 .arg(request ? 1 : 0)
                                 .arg(forceSend ? 0 : 1);
    const NetworkReply reply = DjangoService::instance()->blockingPostJson(endpoint, document);
    handleMdmInformationReply(document, reply, request, forceSend);
}

void Catalog::handleMdmInformationReply(const QVariantMap &document, const NetworkReply &reply, bool requestInvInfo,
                                        bool forceSend)
{
    const QString suffix = requestInvInfo ? QStringLiteral(" and request for inventory information") : QString();
    // The failure branch leaves m_lastMdmInformation and m_mdmForceResend untouched, so a changed
    // document or a forced resend still counts as unsent when the wait is over.
    if (reply.networkError != 0 || !reply.errorString.isEmpty()) {
        ++m_mdmRetryCount;
        m_mdmRetryPending = true;
        int wait = parseRetryAfter(reply); // seconds
        if (reply.statusCode == kServiceUnavailable) {
            VT_LOG(Log::Info, QStringLiteral("Error %1 while sending MDM Information; will retry sending list of "
                                             "profiles/OS updates/iTunes apps to be installed%2 via MDM in %3 seconds.")
                                  .arg(reply.statusCode)
                                  .arg(suffix)
                                  .arg(wait));
            // On 503 the call is repeated by the timer itself with the same flags, after the plain
            // wait without a multiplier. Other errors only lift the block and leave the next send
            // to a later caller.
            armMdmTimer(m_mdmRetryTimer, wait, [this, requestInvInfo, forceSend] {
                // Must be cleared before the call, which would otherwise return at its first
                // check.
                m_mdmRetryPending = false;
                updateMacMDMInformation(requestInvInfo, forceSend);
            });
        } else {
            // Example: with a wait of 30 seconds, the third failure in a row waits 90 seconds and
            // the twelfth 300, because the multiplier stops at 10. Failures with 503 raise the
            // count as well.
            wait *= std::min(m_mdmRetryCount, kMaxRetryMultiplier);
            const QString detail = reply.statusCode == kNotFound
                ? QStringLiteral("(It could be that MDM profile is still on device while it has been unenrolled on "
                                 "the server side)")
                : QString();
            VT_LOG(Log::Fatal, QStringLiteral("Error %1 while sending MDM Information %2; waiting %3 seconds before "
                                              "allowing sending mdm info via MDM.")
                                   .arg(reply.statusCode)
                                   .arg(detail)
                                   .arg(wait));
            armMdmTimer(m_mdmRetryTimer, wait, [this] { m_mdmRetryPending = false; });
        }
        return;
    }

    VT_LOG(Log::Debug, QStringLiteral("List of profiles/OS updates/iTunes apps%1 successfully sent to MDM, parsing "
                                      "report about creation of license associations")
                           .arg(suffix));
    m_mdmForceResend = false;
    m_mdmRetryCount = 0;
    // Stored only after a successful post, so that the comparison in updateMacMDMInformation is
    // always against something the server accepted.
    m_lastMdmInformation = document;
    bool notEnoughLicences = false;
    // A reply that is not a JSON list gives an empty list here: no status changes, yet the send
    // still counts as successful.
    for (const QVariant &item : reply.json.toList()) {
        const QVariantMap entry = item.toMap();
        const quint32 revision = entry.value(QStringLiteral("fileset_revision_id")).toUInt();
        const QVariant reported = entry.value(QStringLiteral("fileset_status_code"));
        const FilesetStatusValue code = reported.isValid() ? reported.toInt() : kStatusWhenNotReported;
        // Recorded for each reported revision, even one that the inventory does not hold. The
        // container checks that follow concern just the status update.
        m_licenseAssociations[revision].status = code;
        if (code == kStatusNotEnoughLicenses)
            notEnoughLicences = true;
        // Skipping a container that already has this status keeps a repeated report from sending
        // the same status to the server again.
        const FilesetContainerPtr container = m_inventory.value(revision);
        if (!container || container->status() == code)
            continue;
        container->setStatus(code, 0);
        sendFilesetStatus(code, revision, container->version(), 0, container->associationId(), __FILE__, __LINE__);
        VT_LOG(Log::Info, QStringLiteral("Fileset revision ID %1 status set to %2")
                              .arg(revision)
                              .arg(filesetStatusText(code, installOrigin(container->filesetId()), false)));
    }
    m_mdmInformationUpdated = true;
    // Licenses may become available without any change on the device, and an unchanged document
    // would not be sent. The timer therefore sets m_mdmForceResend first, which gets the next call
    // past the comparison. If that call is held back by a retry wait, the flag stays set for a
    // later one.
    if (notEnoughLicences)
        armMdmTimer(m_mdmResendTimer, PrefManager::instance()->tickleInterval, [this] {
            m_mdmForceResend = true;
            updateMacMDMInformation(false, false);
        });
}

// Arming again replaces the due time and the action and restarts the same QTimer, so one MdmTimer
// holds at most one pending action. The struct is captured by reference in the connection and must
// stay in place as long as the timer can fire, as the catalog's own members do.
void Catalog::armMdmTimer(MdmTimer &timer, int seconds, std::function<void()> action)
{
    // The timer is created and connected on first use only. Connecting on each call would run
    // fireMdmTimer several times per timeout.
    if (!timer.timer) {
        timer.timer = new QTimer(this);
        timer.timer->setSingleShot(true);
        connect(timer.timer, &QTimer::timeout, this, [this, &timer] { fireMdmTimer(timer); });
    }
    timer.due = Clock::current().nowUtc().addSecs(seconds);
    timer.action = std::move(action);
    timer.timer->start(seconds * 1000);
}

void Catalog::fireMdmTimer(MdmTimer &timer)
{
    // The wall clock decides: a timer that fired early waits for the rest.
    const qint64 remainingMs = Clock::current().nowUtc().msecsTo(timer.due);
    if (remainingMs > 0) {
        // QTimer takes an int of milliseconds, about 24.8 days at most. A longer remainder is cut
        // to that, and the next timeout checks the due time again.
        timer.timer->start(int(std::min<qint64>(remainingMs, std::numeric_limits<int>::max())));
        return;
    }
    // Taken out before it runs, because the action may send again and arm this same timer.
    // Clearing the member afterwards would wipe out the newly stored action.
    const std::function<void()> action = std::move(timer.action);
    timer.action = {};
    if (action)
        action();
}

} // namespace VT
