/*
 * Wraps single HTTP endpoints of the management server in free functions that keep no state of
 * their own. A function builds a path and, where needed, a body, passes both to the caller's
 * RestClient, and either hands back the reply untouched or reduces it to a plain value. The
 * reduction usually goes through failed() first and then converts the reply's JSON with QVariant,
 * whose conversions give empty or false for data of another shape. A neutral result can therefore
 * mean a failed request as well as an empty answer, unless the function logs, sets an error flag
 * or returns an optional.
 */
#include "network/ServerAdministration.h"

#include "core/Log.h"
#include "network/RestClient.h"

#include <google/protobuf/message.h>

#include <algorithm>

namespace {

const QByteArray kProtobufContentType = QByteArrayLiteral("application/x-protobuf");

// Only the error text decides here; the status code is not looked at. Callers that depend on a
// particular status test statusCode themselves, as getPendingChromebookMoves and
// hasChromeServiceAccount do.
bool failed(const NetworkReply &reply)
{
    return !reply.errorString.isEmpty();
}

void logFailure(const char *operation, const QString &what, const NetworkReply &reply)
{
    // The three texts go into one arg() call, which replaces all markers in a single pass, so a
    // "%1" inside an error message is printed as it is and not filled in again.
    VT_LOG(VT::Log::Fatal, QStringLiteral("[%1] %2: %3").arg(QLatin1String(operation), what, reply.errorMessage()));
}

// Protobuf returns an empty string for a message without set fields and also when it cannot
// serialize, so the size of the result does not tell the two apart.
QByteArray serialized(const google::protobuf::Message &message)
{
    return QByteArray::fromStdString(message.SerializeAsString());
}

// Callback for the asynchronous posts whose outcome nobody waits for: a failure of such a post is
// neither logged nor reported here.
void ignoreReply(const NetworkReply &) { }

// An element of a JSON list as an unsigned number; no number gives nothing.
std::optional<quint32> unsignedNumber(const QVariant &value)
{
    // The flag is what separates a real 0 from an element that is no number: 0 gives 0, the text
    // "17" gives 17, and "abc" gives nothing.
    bool ok = false;
    const quint32 number = value.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

} // namespace

// The interval is passed as a bare number, not wrapped in a map under a key.
NetworkReply setLdapSyncInterval(const RestClient &client, int interval)
{
    return client.blockingPutJson(QStringLiteral("api/ldap_sync_interval"), QVariant(interval));
}

NetworkReply putKeyValuePreferences(const RestClient &client, const QVariantMap &preferences)
{
    return client.blockingPutJson(QStringLiteral("api/key_value_preferences"), preferences);
}

NetworkReply putOrganizationInfo(const RestClient &client, const QVariantMap &organization)
{
    return client.blockingPutJson(QStringLiteral("api/organization_info"), organization);
}

NetworkReply putAdminLockoutParams(const RestClient &client, const QVariantMap &parameters)
{
    return client.blockingPutJson(QStringLiteral("auth/admin-lockout-params"), parameters);
}

NetworkReply getAdminLockoutParams(const RestClient &client)
{
    return client.blockingGet(QStringLiteral("auth/admin-lockout-params"));
}

void setMdmHostAndPort(const RestClient &client, const QString &host, int port)
{
    // The reply is dropped, so a caller cannot learn from this function whether the server took
    // the new host and port.
    client.blockingPutJson(
        QStringLiteral("api/set_mdm_host_and_port"),
        QVariantMap{{QStringLiteral("mdm_server_host"), host}, {QStringLiteral("mdm_server_port"), port}});
}

void setIgnoreNotification(const RestClient &client, bool ignore)
{
    client.blockingPostJson(QStringLiteral("api/set_ignore_notification"),
                            QVariantMap{{QStringLiteral("mdm_apn"), ignore}});
}

// Test the optional and its value separately: an optional holding false is itself true in a
// condition, so a bare "if" on the result would accept a fingerprint that the server rejected.
std::optional<bool> isFingerprintValid(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("api/valid_fingerprint"));
    if (failed(reply)) {
        VT_LOG(VT::Log::Fatal,
               QStringLiteral("Unable to check the fingerprint validity. Error was: %1").arg(reply.errorMessage()));
        return std::nullopt;
    }
    // An answer without usable JSON converts to false, so it counts as not valid.
    return reply.json.toBool();
}

// An empty map stands for a failed request and for an answer that is no JSON object; neither is
// logged.
QVariantMap getOrganizationInfo(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("api/organization_info"));
    return failed(reply) ? QVariantMap() : reply.json.toMap();
}

// Sends a whole blocking request on each call, so a caller that needs several members does better
// to keep the map from getOrganizationInfo. A failed request or an absent member gives an empty
// text.
QString getOrganizationPhone(const RestClient &client)
{
    return getOrganizationInfo(client).value(QStringLiteral("OrganizationPhone")).toString();
}

// Does not check for failure, so it can also read the details the server put into the body of an
// error reply. A body that is no object, or has no such member, gives an empty text.
QString replyDetails(const NetworkReply &reply)
{
    return reply.json.toMap().value(QStringLiteral("details")).toString();
}

NetworkReply uploadIosIcon(const RestClient &client, const google::protobuf::Message &icon)
{
    return client.blockingPost(QStringLiteral("api/ios_icon/upload"), serialized(icon), kProtobufContentType);
}

NetworkReply postWindowsMdmInformation(const RestClient &client, const QString &device, const QVariantMap &information)
{
    return client.blockingPostJson(
        QStringLiteral("windows/management/mdm_information/") + RestClient::encodeComponent(device), information);
}

void refreshDashboardAssociation(RestClient &client, const QString &message)
{
    client.postJsonAsync(QStringLiteral("dashboard_datasource/refresh_dashboard_association"), &client, ignoreReply,
                         QVariantMap{{QStringLiteral("msg"), message}});
}

QSet<quint32> blockingGetDeviceAssignables(const RestClient &client, const QList<quint32> &ids)
{
    // Each id is wrapped as a QVariant to form a JSON array. An empty list of ids is still sent.
    QVariantList list;
    for (quint32 id : ids)
        list.append(id);
    const NetworkReply reply = client.blockingPostJson(QStringLiteral("api/vppv2/device_assignables"), QVariant(list));
    if (failed(reply)) {
        logFailure("blockingGetDeviceAssignables", QStringLiteral("Error getting DeviceAssignable status"), reply);
        return {};
    }
    // An element that is no number enters the set as 0, so the answer 5, "x", 7 gives the set 0,
    // 5, 7. getFilesetSoftwareUpdateAutomationGroups skips such elements instead.
    QSet<quint32> assignable;
    for (const QVariant &element : reply.json.toList())
        assignable.insert(unsignedNumber(element).value_or(0));
    return assignable;
}

void triggerVppLdapSync(const RestClient &client)
{
    client.blockingPostJson(QStringLiteral("api/vppv2/trigger_sync_ldap"), QVariant());
}

NetworkReply buildVppPayloads(const RestClient &client)
{
    return client.blockingGet(QStringLiteral("sources/internal/apple/status/build-vpp-payloads"));
}

QList<VPPTokenSettings> getVppServiceTokens(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("api/fetch_vpp_service_tokens"));
    if (failed(reply))
        return {};
    // An element that is no object becomes an empty map and still yields a token, which keeps the
    // result as long as the server's list.
    QList<VPPTokenSettings> tokens;
    for (const QVariant &element : reply.json.toList())
        tokens.append(VPPTokenSettings(element.toMap()));
    return tokens;
}

// An entry already stored under the number is replaced. An empty set stores an empty list, so the
// key exists afterwards in either case. The list follows the set's iteration order, which is
// unspecified; use sortedByNumber where order matters.
void insertIdSet(QVariantMap &map, qint64 number, const QSet<quint32> &ids)
{
    QVariantList list;
    for (quint32 id : ids)
        list.append(id);
    map.insert(QString::number(number), list);
}

QVariantList sortedByNumber(const QVariantList &list)
{
    // Sorts a copy, so the caller's list keeps its order. The sort is stable: elements of equal
    // value stay in their given order. For 10, "x", 2, 0 the compared values are 10, 0, 2, 0,
    // which gives "x", 0, 2, 10.
    QVariantList sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [](const QVariant &a, const QVariant &b) {
        return unsignedNumber(a).value_or(0) < unsignedNumber(b).value_or(0);
    });
    return sorted;
}

NetworkReply setFrpEmails(const RestClient &client, const QStringList &addresses)
{
    return client.blockingPutJson(QStringLiteral("android/emm/frp_emails"),
                                  QVariantMap{{QStringLiteral("emails_to_verify"), addresses}});
}

NetworkReply deleteFrpEmail(const RestClient &client, const QString &address)
{
    return client.blockingDelete(QStringLiteral("android/emm/frp_emails/") + RestClient::encodeComponent(address));
}

NetworkReply autoEnrollAndroidDevices(const RestClient &client, const google::protobuf::Message &message, quint32 id)
{
    // The id travels in the path as decimal text, while the message is the protobuf body and needs
    // the matching content type.
    return client.blockingPost(QStringLiteral("android/emm/auto_enroll_devices/%1").arg(id), serialized(message),
                               kProtobufContentType);
}

bool hasAndroidEnterprise(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("android/emm/enterprise"));
    // A failed request also gives false, so false does not prove that no enterprise exists.
    return !failed(reply) && !reply.json.toList().isEmpty();
}

bool isAndroidServiceAccountEnabled(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("android/emm/serviceAccount"));
    const QVariantList accounts = reply.json.toList();
    // The emptiness test has to come before first(), which must not be called on an empty list.
    if (failed(reply) || accounts.isEmpty())
        return false;
    // Only the first account decides. An absent "disabled" member converts to false, so such an
    // account counts as enabled.
    return !accounts.first().toMap().value(QStringLiteral("disabled")).toBool();
}

NetworkReply setChromeSyncInterval(const RestClient &client, int interval)
{
    return client.blockingPutJson(QStringLiteral("chrome/sync-interval"), QVariant(interval));
}

NetworkReply patchPendingChromeOrgUnits(const RestClient &client, const QVariantMap &changes)
{
    return client.blockingPatch(QStringLiteral("chrome/manage_ous/pending"), changes);
}

NetworkReply moveChromebooks(const RestClient &client, const QVariantList &chromebooks, const QString &newParent)
{
    return client.blockingPutJson(
        QStringLiteral("chrome/move"),
        QVariantMap{{QStringLiteral("chromebooks"), chromebooks}, {QStringLiteral("newParent"), newParent}});
}

QVariantList getPendingChromebookMoves(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("chrome/move"));
    // Any 2xx status is a success here, whatever the error text says. An empty list is thus also
    // the result of a success without a JSON list; only the log line marks a failure.
    if (reply.statusCode >= 200 && reply.statusCode <= 299)
        return reply.json.toList();
    VT_LOG(VT::Log::Fatal,
           QStringLiteral("Unable to retrieve list of pending Chromebook moves from server.  Server response (%1): %2")
               .arg(reply.statusCode)
               .arg(reply.errorMessage()));
    return {};
}

bool hasChromeServiceAccount(const RestClient &client)
{
    const NetworkReply reply = client.blockingGet(QStringLiteral("chrome/service_account"));
    // Stricter than the other checks: a 204, for example, gives false even without an error text.
    return reply.statusCode == 200 && !failed(reply);
}

NetworkReply putClassroomSettings(const RestClient &client, const QVariantMap &settings)
{
    return client.blockingPutJson(QStringLiteral("apple/classroom/settings"), settings);
}

bool createClassroomOneToOneMapping(const RestClient &client, quint64 deviceId, const QString &sisId)
{
    // A variant made from nullptr becomes a JSON null, whereas the plain number 0 would reach the
    // server as a device id.
    const QVariant device = deviceId == 0 ? QVariant::fromValue(nullptr) : QVariant(deviceId);
    return !failed(client.blockingPostJson(
        QStringLiteral("apple/classroom/create_one_to_one_mapping/"),
        QVariantMap{{QStringLiteral("vantrell_id"), device}, {QStringLiteral("sis_id"), sisId}}));
}

bool createClassroomCartClassMapping(const RestClient &client, const QStringList &carts, const QStringList &classes)
{
    return !failed(
        client.blockingPostJson(QStringLiteral("apple/classroom/create_cart_class_mapping/"),
                                QVariantMap{{QStringLiteral("carts"), carts}, {QStringLiteral("classes"), classes}}));
}

void assignClassroomProfile(RestClient &client)
{
    client.postJsonAsync(QStringLiteral("apple/classroom/assign_profile"), &client, ignoreReply, QVariant());
}

bool supportsActivationLock(const RestClient &client, const QString &device)
{
    const NetworkReply reply =
        client.blockingGet(QStringLiteral("apple/support_activation_lock/") + RestClient::encodeComponent(device));
    // False covers both a device without support and a request that failed.
    return !failed(reply) && reply.json.toBool();
}

NetworkReply setDefaultSoftwareUpdateAutomationGroup(const RestClient &client, quint32 groupId,
                                                     const QString &groupName)
{
    return client.blockingPutJson(
        QStringLiteral("api/default_group_for_software_update_filesets_automation"),
        QVariantMap{{QStringLiteral("default_group_id"), groupId}, {QStringLiteral("default_group_name"), groupName}});
}

// 0 means a failed request, a missing member or a value that is no number; only the failed request
// leaves a log line.
quint32 getBlockingDefaultSoftwareUpdateAutomationGroup(const RestClient &client)
{
    const NetworkReply reply =
        client.blockingGet(QStringLiteral("api/default_group_for_software_update_filesets_automation"));
    if (failed(reply)) {
        logFailure("getBlockingDefaultSoftwareUpdateAutomationGroup",
                   QStringLiteral("Error getting default group for software update automation"), reply);
        return 0;
    }
    return reply.json.toMap().value(QStringLiteral("default_group_id")).toUInt();
}

void retargetSoftwareUpdateAutomationToDefaultGroup(const RestClient &client, const QVariantMap &request, bool *error)
{
    const NetworkReply reply =
        client.blockingPutJson(QStringLiteral("api/fileset-groups-for-software-update-automation"), request);
    if (failed(reply)) {
        // The flag is only ever raised, so the caller must set it to false beforehand. One flag
        // can then collect the failures of several calls.
        if (error)
            *error = true;
        logFailure("retargetSoftwareUpdateAutomationToDefaultGroup",
                   QStringLiteral("Error retargeting software update automation to default group"), reply);
        return;
    }
    VT_LOG(VT::Log::Info, QStringLiteral("[%1] Successfully retargeted software update automation to default group")
                              .arg(QLatin1String("retargetSoftwareUpdateAutomationToDefaultGroup")));
}

QSet<quint32> getFilesetSoftwareUpdateAutomationGroups(const RestClient &client, const QSet<quint32> &groupIds,
                                                       bool *error)
{
    // The ids follow the set's unspecified order. An empty set still sends the request, with
    // nothing after "group_ids=".
    QStringList ids;
    for (quint32 id : groupIds)
        ids.append(QString::number(id));
    const NetworkReply reply =
        client.blockingGet(QStringLiteral("api/fileset-groups-for-software-update-automation?group_ids=")
                           + ids.join(QStringLiteral(", ")));
    if (failed(reply)) {
        logFailure("getFilesetSoftwareUpdateAutomationGroups", QStringLiteral("Error getting FilesetCreationGroups"),
                   reply);
        if (error)
            *error = true;
        // An empty set is also a valid answer, so only the error flag tells a caller that the
        // request failed.
        return {};
    }
    QSet<quint32> groups;
    for (const QVariant &element : reply.json.toList()) {
        // Elements that are no numbers are left out: 4, "x", 9 gives the set 4, 9.
        if (const std::optional<quint32> number = unsignedNumber(element))
            groups.insert(*number);
    }
    return groups;
}
