// Records shaped as the server sends them (JSON objects), read back through
// the generated readers of the class tables: nested objects and object lists
// holding nulls or texts, subclasses reading their bases' fields from the one
// map, and the re-declared fields that hide their base's.
#include "model/VTIActivationLockByPassCode.h"
#include "model/VTIAndroidClient.h"
#include "model/VTIAndroidEnterprise.h"
#include "model/VTIAndroidPolicy.h"
#include "model/VTIAssociationStatus.h"
#include "model/VTIAxMDevice.h"
#include "model/VTIBackgroundTask.h"
#include "model/VTIChromebookClient.h"
#include "model/VTIClient.h"
#include "model/VTIClientAvailablePublicPackage.h"
#include "model/VTICommands.h"
#include "model/VTIContentCachingInfo.h"
#include "model/VTIDEPAccount.h"
#include "model/VTIDesktopClient.h"
#include "model/VTIFileset.h"
#include "model/VTIFilesetDeploymentStatus.h"
#include "model/VTIGoogleServiceAccount.h"
#include "model/VTIIOSSecurity.h"
#include "model/VTIIdentityProviderGroup.h"
#include "model/VTIMDMClient.h"
#include "model/VTIMDMUser.h"
#include "model/VTIMacOSAutoSetupAdminAccount.h"
#include "model/VTIMacOSClient.h"
#include "model/VTINetworkAddress.h"
#include "model/VTINetworkInterface.h"
#include "model/VTIOperatingSystem.h"
#include "model/VTIOrganization.h"
#include "model/VTIOrganizationAsset.h"
#include "model/VTIOrganizationLicense.h"
#include "model/VTIPolicy.h"
#include "model/VTIReportDefinition.h"
#include "model/VTITornel.h"
#include "model/VTIUser.h"
#include "model/VTIUserAppToken.h"
#include "model/VTIWindowsUpdate.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace {

// Builds a record of class T from JSON text by way of a QVariantMap. Text that does not parse to
// an object is reported as a failure but does not stop the test: the record is then built from an
// empty map, so later expectations may fail as well. ASSERT_TRUE cannot be used here, since it
// needs a function returning void.
template<typename T>
T fromJson(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_TRUE(document.isObject()) << error.errorString().toStdString();
    return T(document.object().toVariantMap());
}

// The four nested records whose class the tables leave open.
static_assert(std::is_same_v<decltype(std::declval<VTIActivationLockByPassCode>().device()), VTIClient>);
static_assert(std::is_same_v<decltype(std::declval<VTIBackgroundTask>().device()), VTIMacOSClient>);
static_assert(std::is_same_v<decltype(std::declval<VTICommands>().user()), VTIMDMUser>);
static_assert(std::is_same_v<decltype(std::declval<VTIReportDefinition>().user()), VTIUser>);
// The package readers build the public-package class, the only one with fields.
static_assert(
    std::is_same_v<decltype(std::declval<VTIDesktopClient>().availableBetaPackage()), VTIClientAvailablePublicPackage>);
// The list reader returns the objects by value, in a vector of the same class that the
// single-package reader gives.
static_assert(std::is_same_v<decltype(std::declval<VTIDesktopClient>().availableCustomPackages()),
                             std::vector<VTIClientAvailablePublicPackage>>);
// Re-declarations hide their base's members in the derived class only.
static_assert(
    std::is_same_v<decltype(std::declval<VTIWindowsUpdate>().msrcSeverity()), VTIWindowsUpdate::EMsrcSeverity>);
static_assert(std::is_same_v<decltype(std::declval<VTIUpdate>().msrcSeverity()), VTIUpdate::EMsrcSeverity>);

// Tells at compile time whether T has a callable hasSupportUrl(). This general form answers false;
// the specialization below is chosen only when the call is well-formed. A missing member therefore
// gives false instead of a compile error. The second parameter must default to void, because that
// is what std::void_t yields.
template<typename T, typename = void>
struct HasSupportUrlTest : std::false_type
{ };
template<typename T>
struct HasSupportUrlTest<T, std::void_t<decltype(std::declval<T>().hasSupportUrl())>> : std::true_type
{ };
// Checks both directions: the derived class offers the member, and its base does not gain it.
static_assert(HasSupportUrlTest<VTIWindowsUpdate>::value && !HasSupportUrlTest<VTIUpdate>::value);

// One Mac record that mixes ordinary values with the irregular ones the readers must survive:
// nulls for fields of several kinds, texts where an object or a list belongs, a number where a
// stored text belongs, and a code without an enumerator (9 for "scheduled_for_upgrade"). The test
// below relies on these exact values and on the order of the list entries, so change both
// together.
const char kMacRecord[] = R"({
    "device_id": "F1C2-77", "device_name": "lab-07", "cpu_count": 8, "ram_size": 17179869184,
    "battery_level": 0.87, "state": 2, "management_mode": 1, "unenrolled": false,
    "last_check_in": "2024-05-01T10:00:00Z", "archived": null,
    "operating_system": {"name": "macOS", "type": "OSX", "version": "14.5", "build": "23F79",
                         "version_major": 14, "supplemental_build_version": null,
                         "unique_hash": "2-0123456789abcdef0123456789abcdef"},
    "network_interfaces": [
        {"interface_name": "en0", "mac_address": "a4:83:e7:01:02:03", "network_name": null, "current": true,
         "network_addresses": [{"ip_address": "192.168.1.7", "ip_version": 4}, null,
                               {"ip_address": "fe80::1", "ip_version": 6}, "10.0.0.1"]},
        {"interface_name": "lo0", "network_addresses": "none"},
        null],
    "filesets": [{"fileset_id": 12, "revision_id": 3, "name": "Office", "version": 7, "comment": null,
                  "install_date": "2024-05-01T10:00:00Z", "kiosk": true, "type": 17, "install_size": 4096}],
    "policies": [{"policy_type": "Configuration", "payload": "Kiosk policy", "is_active": true,
                  "fileset_id": 12, "last_update": null},
                 {"policy_type": "restriction", "payload": 3}],
    "security": "not reported", "content_caching_info": null,
    "vantrell_model_number": 41, "vantrell_client_version": "16.4.2", "remote_access_policy": 2,
    "upgrade_status": 0, "scheduled_for_upgrade": 9, "available_public_package": null,
    "available_beta_package": {"vantrell_client_version": "17.0b1", "is_beta": true},
    "available_custom_packages": [{"vantrell_client_version": "16.5", "is_custom": true}, "x"],
    "su_via_mdm": true, "is_apple_silicon": true, "mdm_enrollment_state": 3, "host_name": null,
    "auto_setup_admin_accounts": [{"guid": "5E1F", "short_name": "admin"}]
})";

// Reads one record at three class levels and then through its nested objects and lists. The
// irregular entries must neither stop the reading nor shift their neighbours.
TEST(ClassTables, AClientRecordReadsBackWithItsSystemInterfacesFilesetsAndPolicies)
{
    const VTIMacOSClient mac = fromJson<VTIMacOSClient>(kMacRecord);

    // The desktop and client readers answer from the one map, also through
    // a reference of the base class.
    const VTIClient &client = mac;
    const VTIDesktopClient &desktop = mac;
    EXPECT_EQ(client.deviceId(), QStringLiteral("F1C2-77"));
    // 17179869184 is 2 to the power of 34, so a reader that passed through 32 bits would lose it.
    EXPECT_EQ(client.ramSize(), 17179869184LL);
    EXPECT_DOUBLE_EQ(client.batteryLevel(), 0.87);
    // Numeric enumerations go by the stored code: 2 is Missing here, and the 1 of
    // "management_mode" is InventoryOnly.
    EXPECT_EQ(client.state(), VTIClient::EState::Missing);
    EXPECT_EQ(client.managementMode(), VTIClient::EManagementMode::InventoryOnly);
    // The "Z" in the stored text means UTC, so the expected time is built in UTC and the result
    // does not depend on the machine's time zone.
    EXPECT_EQ(client.lastCheckIn(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_TRUE(client.hasLastCheckIn());
    // The key is present but holds null, which counts as having no value; the reader then returns
    // an invalid date and time.
    EXPECT_FALSE(client.hasArchived());
    EXPECT_FALSE(client.archived().isValid());
    EXPECT_EQ(desktop.vantrellModelNumber(), 41);
    EXPECT_EQ(desktop.vantrellClientVersion(), QStringLiteral("16.4.2"));
    EXPECT_EQ(desktop.remoteAccessPolicy(), VTIDesktopClient::ERemoteAccessPolicy::UnattendedAccess);
    EXPECT_EQ(desktop.upgradeStatus(), VTIDesktopClient::EUpgradeStatus::NoUpgradeInProgress);
    // The stored 9 matches no enumerator, and Count is the answer for that. Code that switches
    // over such a value has to expect Count beside the real states.
    EXPECT_EQ(desktop.scheduledForUpgrade(), VTIDesktopClient::EScheduledForUpgrade::Count);
    EXPECT_EQ(mac.mdmEnrollmentState(), VTIMacOSClient::EMdmEnrollmentState::FullyEnrolled);
    EXPECT_TRUE(mac.isAppleSilicon());
    EXPECT_FALSE(mac.hasHostName());
    // Fatal, as are the other size checks, because the next line indexes the list.
    ASSERT_EQ(mac.autoSetupAdminAccounts().size(), 1u);
    EXPECT_EQ(mac.autoSetupAdminAccounts()[0].shortName(), QStringLiteral("admin"));

    const VTIOperatingSystem system = client.operatingSystem();
    EXPECT_TRUE(client.hasOperatingSystem());
    // The stored text is "OSX" while the enumerator is MacOS: the match goes by the server's text,
    // not by the enumerator's name.
    EXPECT_EQ(system.type(), VTIOperatingSystem::EType::MacOS);
    EXPECT_EQ(system.build(), QStringLiteral("23F79"));
    EXPECT_EQ(system.versionMajor(), 14);
    // A nested record treats a stored null as its owner does: the field counts as absent.
    EXPECT_FALSE(system.hasSupplementalBuildVersion());
    // The server's hash travels with the nested map; reading does not redo it.
    EXPECT_EQ(system.value(QStringLiteral("unique_hash")).toString(),
              QStringLiteral("2-0123456789abcdef0123456789abcdef"));

    // Nulls and texts inside object lists become objects with empty maps;
    // a list field holding a text reads as no list at all.
    const std::vector<VTINetworkInterface> interfaces = client.networkInterfaces();
    // The trailing null is counted too. Entries keep the server's positions, so an index here is
    // the index in the JSON list.
    ASSERT_EQ(interfaces.size(), 3u);
    EXPECT_TRUE(interfaces[0].current());
    EXPECT_FALSE(interfaces[0].hasNetworkName());
    const std::vector<VTINetworkAddress> addresses = interfaces[0].networkAddresses();
    // Four entries: two objects with a null between them, and a bare text at the end. The null at
    // index 1 must not move the IPv6 address away from index 2.
    ASSERT_EQ(addresses.size(), 4u);
    EXPECT_EQ(addresses[0].ipAddress(), QStringLiteral("192.168.1.7"));
    // The codes are the protocol numbers themselves, 4 and 6, so the enumeration does not simply
    // count up from 0.
    EXPECT_EQ(addresses[0].ipVersion(), VTINetworkAddress::EIpVersion::IPv4);
    EXPECT_TRUE(addresses[1].data().isEmpty());
    EXPECT_EQ(addresses[2].ipVersion(), VTINetworkAddress::EIpVersion::IPv6);
    EXPECT_TRUE(addresses[3].data().isEmpty());
    EXPECT_EQ(interfaces[1].interfaceName(), QStringLiteral("lo0"));
    // The field holds the text "none". It must not turn into a list with one entry, as a lone text
    // inside a list does.
    EXPECT_TRUE(interfaces[1].networkAddresses().empty());
    EXPECT_TRUE(interfaces[2].data().isEmpty());

    const std::vector<VTIFileset> filesets = client.filesets();
    ASSERT_EQ(filesets.size(), 1u);
    EXPECT_EQ(filesets[0].filesetId(), 12);
    // The stored code is 17; the enumerator has to be found by that value.
    EXPECT_EQ(filesets[0].type(), VTIFileset::EType::DefaultFileset);
    EXPECT_EQ(filesets[0].installDate(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_FALSE(filesets[0].hasComment());
    EXPECT_TRUE(filesets[0].kiosk());

    const std::vector<VTIPolicy> policies = client.policies();
    ASSERT_EQ(policies.size(), 2u);
    // The stored text "Kiosk policy" contains a space and a small "p", so it cannot be derived
    // from the enumerator's name.
    EXPECT_EQ(policies[0].payload(), VTIPolicy::EPayload::KioskPolicy);
    EXPECT_EQ(policies[0].policyType(), VTIPolicy::EPolicyType::Configuration);
    EXPECT_FALSE(policies[0].hasLastUpdate());
    // Stored texts match exactly; a number is no stored text.
    EXPECT_EQ(policies[1].policyType(), VTIPolicy::EPolicyType::Count);
    // The payload is the number 3. It is neither taken as an enumerator's position nor compared as
    // the text "3".
    EXPECT_EQ(policies[1].payload(), VTIPolicy::EPayload::Count);

    // Nested objects holding a text or null read as empty objects.
    EXPECT_TRUE(client.security().data().isEmpty());
    EXPECT_TRUE(client.contentCachingInfo().data().isEmpty());
    // The check for a value and the reader agree on null: the first says there is none, and the
    // second still returns a usable object with an empty map.
    EXPECT_FALSE(desktop.hasAvailablePublicPackage());
    EXPECT_TRUE(desktop.availablePublicPackage().data().isEmpty());
    EXPECT_TRUE(desktop.availableBetaPackage().isBeta());
    const std::vector<VTIClientAvailablePublicPackage> custom = desktop.availableCustomPackages();
    // The text "x" still takes the second place in the list, as an object without fields.
    ASSERT_EQ(custom.size(), 2u);
    EXPECT_TRUE(custom[0].isCustom());
    EXPECT_TRUE(custom[1].data().isEmpty());
}

// A derived class and its base read the same keys through readers of their own. The record also
// sets a null text beside an empty one, since only the null counts as absent.
TEST(ClassTables, ReDeclaredFieldsAreReadByTheirOwnClass)
{
    const VTIWindowsUpdate update = fromJson<VTIWindowsUpdate>(
        R"({"name": "KB5034441", "support_url": null, "kb_article": "", "msrc_severity": "3"})");
    const VTIUpdate &base = update;
    EXPECT_EQ(base.name(), QStringLiteral("KB5034441"));
    // The stored value is the text "3", not a number. Each class maps it to the enumerator
    // Important of the enumeration named through that class.
    EXPECT_EQ(update.msrcSeverity(), VTIWindowsUpdate::EMsrcSeverity::Important);
    EXPECT_EQ(base.msrcSeverity(), VTIUpdate::EMsrcSeverity::Important);
    EXPECT_FALSE(update.hasSupportUrl());
    EXPECT_TRUE(update.hasKbArticle()); // an empty text is a value
    // The reader alone cannot tell null from an empty text, as both give an empty string; the two
    // checks above can.
    EXPECT_TRUE(update.supportUrl().isEmpty());
    // Here the key is missing altogether, which gives the same answer as a stored null.
    EXPECT_FALSE(VTIWindowsUpdate().hasMsrcSeverity());

    const VTIMacOSClient mac = fromJson<VTIMacOSClient>(R"({"su_via_mdm": true})");
    EXPECT_TRUE(mac.suViaMdm());
    // The cast selects the reader as the desktop class sees it. It must find the same key in the
    // same map as the call on the Mac class above.
    EXPECT_TRUE(static_cast<const VTIDesktopClient &>(mac).suViaMdm());
}

// Follows nested records through further classes, then checks keys that several classes share but
// read as different kinds, exact key spelling, and the values of empty records.
TEST(ClassTables, NestedRecordsOfTheOtherGroups)
{
    // An object read from the map is a copy: changing it leaves the owner alone.
    const VTIAndroidPolicy policy =
        fromJson<VTIAndroidPolicy>(R"({"policy_id": "p1", "enterprise": {"enterprise_name": "enterprises/LC1"}})");
    VTIAndroidEnterprise enterprise = policy.enterprise();
    EXPECT_EQ(enterprise.enterpriseName(), QStringLiteral("enterprises/LC1"));
    // Writes into the local copy only. The next line asks the owner for a new object, which must
    // still carry the name from the JSON.
    enterprise.setValue(QStringLiteral("enterprise_name"), QStringLiteral("other"));
    EXPECT_EQ(policy.enterprise().enterpriseName(), QStringLiteral("enterprises/LC1"));

    const VTIBackgroundTask task = fromJson<VTIBackgroundTask>(
        R"({"device": {"device_id": "M1", "is_apple_silicon": true, "vantrell_model_number": 9},
            "launchd_label": "com.example.agent", "type": 1, "state": 3})");
    EXPECT_EQ(task.device().deviceId(), QStringLiteral("M1"));
    // The nested device is a full Mac record: its ID, its model number and this flag are fields
    // used at the client, desktop and Mac levels in the first test.
    EXPECT_TRUE(task.device().isAppleSilicon());
    EXPECT_EQ(task.device().vantrellModelNumber(), 9);
    // Code 1 is Agent, and the 3 of "state" on the next line is NotFound; each enumeration has its
    // own numbering.
    EXPECT_EQ(task.type(), VTIBackgroundTask::EType::Agent);
    EXPECT_EQ(task.state(), VTIBackgroundTask::EState::NotFound);

    const VTICommands command = fromJson<VTICommands>(
        R"({"user": {"userID": "U-1", "mdm_client": {"udid": "0000-1", "client": {"device_name": "ipad"}}},
            "status": 4, "settings_items": null})");
    EXPECT_EQ(command.user().userID(), QStringLiteral("U-1"));
    // Goes down three nested levels in one expression. Each step returns an object by value, and
    // the temporaries live until the comparison is done.
    EXPECT_EQ(command.user().mdmClient().client().deviceName(), QStringLiteral("ipad"));
    EXPECT_EQ(command.status(), VTICommands::EStatus::NotNow);
    // The key is there with null, so the check looks at the value and not merely at the key.
    EXPECT_FALSE(command.hasSettingsItems());

    const VTIReportDefinition report = fromJson<VTIReportDefinition>(
        R"({"user": {"username": "ann", "app_tokens": [{"token_name": "ci"}, null]}, "queryId": 3})");
    EXPECT_EQ(report.user().username(), QStringLiteral("ann"));
    // The null token counts as a second entry, as in the lists of the client record.
    ASSERT_EQ(report.user().appTokens().size(), 2u);
    EXPECT_EQ(report.user().appTokens()[0].tokenName(), QStringLiteral("ci"));
    // This key is stored as "queryId", unlike the underscore spelling of "app_tokens" in the same
    // record.
    EXPECT_EQ(report.queryId(), 3);

    const VTIActivationLockByPassCode code =
        fromJson<VTIActivationLockByPassCode>(R"({"device": null, "imei": "35-209900-176148-1"})");
    EXPECT_FALSE(code.hasDevice());
    // Asking for the device stays valid although it is null; the result is an empty record, so
    // callers that must know the difference ask hasDevice first.
    EXPECT_TRUE(code.device().data().isEmpty());
    EXPECT_EQ(code.imei(), QStringLiteral("35-209900-176148-1"));
    EXPECT_EQ(code.status(), VTIActivationLockByPassCode::EStatus::Unknown); // code 0

    // One key, its own kind in each class.
    EXPECT_EQ(fromJson<VTIAxMDevice>(R"({"imei": ["35-1", "35-2"]})").imei(),
              (QVariantList{QStringLiteral("35-1"), QStringLiteral("35-2")}));
    // A single text in a field read as a list gives an empty list, not a list of one.
    EXPECT_TRUE(fromJson<VTIAxMDevice>(R"({"imei": "35-1"})").imei().isEmpty());
    EXPECT_EQ(fromJson<VTIAndroidClient>(R"({"imei": "35-1"})").imei(), QStringLiteral("35-1"));
    // "status" is free text in this class, a text enumeration in the next two and a numeric one in
    // the last, so the same key must not share one reader across them.
    EXPECT_EQ(fromJson<VTITornel>(R"({"status": "running"})").status(), QStringLiteral("running"));
    EXPECT_EQ(fromJson<VTIChromebookClient>(R"({"status": "ACTIVE"})").status(), VTIChromebookClient::EStatus::ACTIVE);
    EXPECT_EQ(fromJson<VTIOrganizationLicense>(R"({"status": "Shortage"})").status(),
              VTIOrganizationLicense::EStatus::Shortage);
    // Together with the 4 read as NotNow above, this fixes two neighbouring codes of the same
    // enumeration.
    EXPECT_EQ(fromJson<VTICommands>(R"({"status": 5})").status(), VTICommands::EStatus::Sent);

    // Keys with their exact spelling.
    EXPECT_EQ(fromJson<VTIDEPAccount>(R"({"_token": {"k": 1}, "token": {"k": 2}})").token(),
              (QVariantMap{{QStringLiteral("k"), 1.0}}));
    // The number comes from "adamId" itself; the text under the longer key "adamIdStr" belongs to
    // a separate entry.
    EXPECT_EQ(fromJson<VTIOrganizationLicense>(R"({"adamId": 361309726, "adamIdStr": "361309726"})").adamId(),
              361309726);
    const VTIChromebookClient chromebook =
        fromJson<VTIChromebookClient>(R"({"annotatedUser": "ann", "annotated_user": "bo", "device_id": "C1"})");
    // Both spellings are in the record with different names. Only "annotatedUser" may answer, so
    // "bo" would mean that the key had been rewritten with an underscore.
    EXPECT_EQ(chromebook.annotatedUser(), QStringLiteral("ann"));
    EXPECT_EQ(chromebook.deviceId(), QStringLiteral("C1"));

    // Lists of whole records, and nested objects read as empty when absent.
    const VTIIdentityProviderGroup group =
        fromJson<VTIIdentityProviderGroup>(R"({"members": [{"device_id": "a"}, {"device_id": "b"}]})");
    // Both members are whole device records, and their order is that of the JSON list.
    ASSERT_EQ(group.members().size(), 2u);
    EXPECT_EQ(group.members()[1].deviceId(), QStringLiteral("b"));
    // A default-constructed record has no "organization" key at all, and the reader still returns
    // an empty object.
    EXPECT_TRUE(VTIOrganizationAsset().organization().data().isEmpty());
    EXPECT_FALSE(VTIOrganizationAsset().hasOrganization());
    EXPECT_EQ(fromJson<VTIFilesetDeploymentStatus>(R"({"device": {"device_id": "d"}})").device().deviceId(),
              QStringLiteral("d"));

    // An empty record reads "status" as the enumerator of code 0 and a text
    // enumeration as its count value.
    EXPECT_STREQ(VTIAssociationStatus::statusText(VTIAssociationStatus().status()), "Unknown error");
    // A missing text does not fall back to the first enumerator, as a missing number does with
    // code 0.
    EXPECT_EQ(VTIAssociationStatus().deploymentStatus(), VTIAssociationStatus::EDeploymentStatus::Count);
}

TEST(ClassTables, AReaderAndAConversionShareOneName)
{
    // "status_text" is a field beside the enumeration of "status": the reader
    // and the display text of an enumerator overload one name.
    const VTIGoogleServiceAccount account =
        fromJson<VTIGoogleServiceAccount>(R"({"status": 2, "status_text": "token expired"})");
    // Code 2 is AuthenticationError. The record's own "status_text" is a different message, which
    // lets the next two lines tell the overloads apart.
    EXPECT_EQ(account.status(), VTIGoogleServiceAccount::EStatus::AuthenticationError);
    // Without an argument this is the field reader and returns the server's text; with an
    // enumerator, as on the next line, it is the static conversion and returns the fixed display
    // text.
    EXPECT_EQ(account.statusText(), QStringLiteral("token expired"));
    EXPECT_STREQ(VTIGoogleServiceAccount::statusText(account.status()), "Authentication Error");
    // The check belongs to the field alone: the conversion needs no record, so its existence does
    // not make the field present.
    EXPECT_FALSE(VTIGoogleServiceAccount().hasStatusText());
}

} // namespace
