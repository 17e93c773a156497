#pragma once

#include "model/VPPTokenSettings.h"
#include "network/NetworkReply.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace google::protobuf {
class Message;
}
class RestClient;

// The administration side's operations on the management server's root
// (used with KelvraRestClient, whose base path is empty). The daemon calls
// none of them.
//
// Each is blocking unless said otherwise, sends JSON without administrator
// identity or client certificate, and returns the finished NetworkReply. A
// typed operation maps a failed reply to a neutral value and, where said,
// one FATAL line naming the operation. Texts that go into a path are
// percent-encoded. Blocking operations may run on any thread but the
// network thread; the asynchronous ones deliver their (ignored) reply to the
// client's thread.

// Settings and preferences.
NetworkReply setLdapSyncInterval(const RestClient &client, int interval);
NetworkReply putKeyValuePreferences(const RestClient &client, const QVariantMap &preferences);
NetworkReply putOrganizationInfo(const RestClient &client, const QVariantMap &organization);
NetworkReply putAdminLockoutParams(const RestClient &client, const QVariantMap &parameters);
NetworkReply getAdminLockoutParams(const RestClient &client);
void setMdmHostAndPort(const RestClient &client, const QString &host, int port);
void setIgnoreNotification(const RestClient &client, bool ignore);
// The server's answer; no value when the check itself failed (logged), so a
// caller never takes an unchecked fingerprint for a valid one.
std::optional<bool> isFingerprintValid(const RestClient &client);
QVariantMap getOrganizationInfo(const RestClient &client);
QString getOrganizationPhone(const RestClient &client);
QString replyDetails(const NetworkReply &reply);
NetworkReply uploadIosIcon(const RestClient &client, const google::protobuf::Message &icon);
NetworkReply postWindowsMdmInformation(const RestClient &client, const QString &device, const QVariantMap &information);
void refreshDashboardAssociation(RestClient &client, const QString &message);

// Volume purchase.
QSet<quint32> blockingGetDeviceAssignables(const RestClient &client, const QList<quint32> &ids);
void triggerVppLdapSync(const RestClient &client);
NetworkReply buildVppPayloads(const RestClient &client);
// GET "api/fetch_vpp_service_tokens": one token per element of the answer,
// in order; an empty list when the read failed.
QList<VPPTokenSettings> getVppServiceTokens(const RestClient &client);
// Stores under the decimal text of `number` the set's ids as unsigned numbers.
void insertIdSet(QVariantMap &map, qint64 number, const QSet<quint32> &ids);
// Ascending by each element's unsigned value (no number counts as 0).
QVariantList sortedByNumber(const QVariantList &list);

// Android enterprise management.
NetworkReply setFrpEmails(const RestClient &client, const QStringList &addresses);
NetworkReply deleteFrpEmail(const RestClient &client, const QString &address);
NetworkReply autoEnrollAndroidDevices(const RestClient &client, const google::protobuf::Message &message, quint32 id);
bool hasAndroidEnterprise(const RestClient &client);
bool isAndroidServiceAccountEnabled(const RestClient &client);

// Chrome device management.
NetworkReply setChromeSyncInterval(const RestClient &client, int interval);
NetworkReply patchPendingChromeOrgUnits(const RestClient &client, const QVariantMap &changes);
NetworkReply moveChromebooks(const RestClient &client, const QVariantList &chromebooks, const QString &newParent);
QVariantList getPendingChromebookMoves(const RestClient &client);
bool hasChromeServiceAccount(const RestClient &client);

// Apple classroom and devices.
NetworkReply putClassroomSettings(const RestClient &client, const QVariantMap &settings);
// A device id 0 is sent as null.
bool createClassroomOneToOneMapping(const RestClient &client, quint64 deviceId, const QString &sisId);
bool createClassroomCartClassMapping(const RestClient &client, const QStringList &carts, const QStringList &classes);
void assignClassroomProfile(RestClient &client);
bool supportsActivationLock(const RestClient &client, const QString &device);

// Software-update automation.
NetworkReply setDefaultSoftwareUpdateAutomationGroup(const RestClient &client, quint32 groupId,
                                                     const QString &groupName);
quint32 getBlockingDefaultSoftwareUpdateAutomationGroup(const RestClient &client);
// Sets *error (when given) on failure; leaves it alone on success.
void retargetSoftwareUpdateAutomationToDefaultGroup(const RestClient &client, const QVariantMap &request, bool *error);
QSet<quint32> getFilesetSoftwareUpdateAutomationGroups(const RestClient &client, const QSet<quint32> &groupIds,
                                                       bool *error);
