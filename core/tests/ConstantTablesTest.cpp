/*
 * Guards tables of names that are shared with other parts of the system, such as preference keys,
 * bus events, REST vocabulary and permissions. Most checks repeat the expected text literally, so
 * a renamed, moved or dropped entry fails here and has to be changed in both places on purpose.
 * Other checks cover what is derived from the tables: named constants, permission groups, the
 * look-up of command handlers and the default kiosk categories. Order matters as well as content,
 * because several checks and constants refer to entries by position.
 */
#include "core/BusNames.h"
#include "core/ClientConstants.h"
#include "core/RestVocabulary.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// Adding an entry to one of these tables means adding it at the same position in the list here.
// The label is printed on failure and tells which table differs.
TEST(ConstantTables, TablesHoldTheirNamesInOrder)
{
    const struct
    {
        const char *label;
        // The tables are plain arrays of different lengths, hence different types. A pointer to
        // the first element plus a size lets one loop handle them all.
        const char *const *begin;
        size_t size;
        // Held as std::string so that the comparison looks at the text; comparing const char
        // pointers would compare addresses.
        std::vector<std::string> expected;
    } cases[] = {
        {"preference keys",
         VT::PrefKey::kAll,
         std::size(VT::PrefKey::kAll),
         {"server",
          "primaryPort",
          "monitorPort",
          "kioskPort",
          "freeSpaceMargin",
          "debugLevel",
          "fileCheckInterval",
          "tickleInterval",
          "setUsersFilesOwner",
          "vtUser",
          "syncComputerName",
          "vtPassword",
          "vtPasswordData",
          "tornelRouting",
          "tornel1",
          "tornel1Port",
          "tornel2",
          "tornel2Port",
          "tornel3",
          "tornel3Port",
          "tornel4",
          "tornel4Port",
          "tornel5",
          "tornel5Port",
          "connectorProbeAttempts",
          "connectorProbeAttemptDelay",
          "softwareUpdateAttempts",
          "softwareUpdateAttemptDelay",
          "denyPersonalDataCollection",
          "locationRefreshInterval",
          "deviceState"}},
        {"server events",
         VT::Bus::kServerEvents,
         std::size(VT::Bus::kServerEvents),
         {"client.conflict_resolved",
          "server.change_packets",
          "server.update_model_started",
          "server.update_model_finished",
          "server.update_model_status",
          "server.update_model_finished_filesets_build",
          "server.mdm_config_changed",
          "server.revert_model",
          "server.client_certificate.added",
          "server.client_certificate.revoked",
          "server.client.added_updated",
          "server.server_filter_data_changed",
          "server.refresh_all_smart_groups",
          "server.refresh_smart_group",
          "server.restart_nats",
          "inventory.client_list_changed",
          "inventory.inventory_query_changed",
          "mdm.auth_username_changed",
          "mdm.ldap_user_changed",
          "mdm.set_auto_admin_password",
          "mdm.set_firmware_password",
          "mdm.verify_firmware_password",
          "mdm.custom_fields_changed",
          "mdm.custom_field_usages_changed",
          "mdm.custom_package_status_changed",
          "mdm.fv2_device_changed",
          "mdm.client_locked_status_changed",
          "mdm.set_recovery_lock",
          "mdm.verify_recovery_lock",
          "mdm.axm_device_list_changed",
          "auth.user.login",
          "auth.user.logout",
          "auth.user.changed",
          "filesets.reinstall",
          "filesets.revisions_changed",
          "fileset_changed",
          "server.https_filesets.finished",
          "api.vpp_token_access_changed",
          "api.vpp_users_changed",
          "api.auditlog",
          "api.content_pack_imported",
          "api.vppv2_notifications_checked",
          "crl_changed",
          "server_cert_renewed",
          "vtauth.tornel_csr_created",
          "emm.enterprise_created",
          "emm.enterprise_deleted",
          "emm.service_account_modified",
          "emm.new_upstream_devices",
          "restrictions.operation_started",
          "restrictions.operation_stopped",
          "admin_notifications.changed",
          "chromebooks.account_sync.started",
          "chromebooks.account_sync.finished",
          "filesets_sync_progress",
          "oauth.authorization.completed"}},
        {"component keys",
         VT::Rest::kComponentKeys,
         std::size(VT::Rest::kComponentKeys),
         {"description", "display_name", "fields", "base_component", "private", "is_client_component",
          "is_sub_category", "parent", "hidden_fields", "unique_together", "permissions", "app_label"}},
        {"field keys",
         VT::Rest::kFieldKeys,
         std::size(VT::Rest::kFieldKeys),
         {"choices", "column", "description", "display_name", "units", "default_unit", "type", "multiple", "direction",
          "default_in_query", "nullable", "search_metadata", "view_name", "key"}},
        {"field operator keys",
         VT::Rest::kFieldOperatorKeys,
         std::size(VT::Rest::kFieldOperatorKeys),
         {"units", "incompatible_units", "default_unit", "list", "default", "is", "isnot"}},
        {"value types",
         VT::Rest::kValueTypeNameList,
         std::size(VT::Rest::kValueTypeNameList),
         {"string", "int", "float", "date", "datetime", "bool", "ip", "bytesize", "frequency", "timespan", "jsondict",
          "jsonlist"}},
        {"query keys",
         VT::Rest::kQueryKeys,
         std::size(VT::Rest::kQueryKeys),
         {"component",
          "column",
          "unit",
          "operator",
          "qualifier",
          "not",
          "in",
          "in_subnet",
          "expressions",
          "criteria",
          "fields",
          "logic",
          "name",
          "version",
          "id",
          "group",
          "favorite",
          "dashboard_group_by_field",
          "dashboard_count_field",
          "main_component",
          "options",
          "include_archived_clients",
          "<NULL>",
          "<NOT_NULL>",
          "*"}},
        {"count keys",
         VT::Rest::kCountKeys,
         std::size(VT::Rest::kCountKeys),
         {"query_count", "po_count", "filesets", "fileset_id", "fileset_name", "reserved_count", "used_count",
          "over_reserved", "shortage_count"}},
        {"enrolment keys",
         VT::Rest::kEnrolmentProfileKeys,
         std::size(VT::Rest::kEnrolmentProfileKeys),
         {"await_device_configured", "force_file_vault_profile", "migration_assistant_config",
          "setup_requires_approval"}},
        {"permissions",
         VT::Rest::kPermissionNames,
         std::size(VT::Rest::kPermissionNames),
         {"vtauth.activation_lock.manage_activation_lock_bypass_codes",
          "vtauth.activation_lock.configure_global_activation_lock",
          "vtauth.associations.modify",
          "vtauth.associations.modify_imaging",
          "vtauth.associations.expose_on_dashboard",
          "vtauth.tornels.enroll_and_remove",
          "vtauth.chrome.deprovision_chromebook",
          "vtauth.chrome.modify_chromebook",
          "vtauth.chrome.modify_ou",
          "vtauth.classroom.access",
          "vtauth.clients.modify",
          "vtauth.clients.clear_fileset_status",
          "vtauth.clients.set_permissions",
          "vtauth.clients.change_auth_username",
          "vtauth.clients.view_location_information",
          "vtauth.clients.turn_tracking_on_off",
          "vtauth.clients.remote_wipe",
          "vtauth.clients.manage_automatic_enrollment",
          "vtauth.clients.send_user_notifications",
          "vtauth.custom_fields.modify",
          "vtauth.custom_fields.remove",
          "vtauth.dashboard.access",
          "vtauth.dashboard.configure",
          "vtauth.dep.edit_profiles",
          "vtauth.dep.assign_profiles",
          "vtauth.filesets.modify",
          "vtauth.filesets.show_fileset_report",
          "vtauth.filesets.export_fileset",
          "vtauth.filesets.export_template",
          "vtauth.filesets.manage_vpp_codes",
          "vtauth.filesets.set_permissions",
          "vtauth.firmware_password_recovery_lock.manage_firmware_password_recovery_lock",
          "vtauth.full_disk_encryption.configure",
          "vtauth.full_disk_encryption.read_keys",
          "vtauth.general.change_preferences",
          "vtauth.preferences.configure_chromebooks_token",
          "vtauth.preferences.configure_classroom_certificates",
          "vtauth.preferences.configure_dep_accounts",
          "vtauth.preferences.configure_emm_default_policy",
          "vtauth.preferences.configure_emm_enterprise",
          "vtauth.preferences.configure_google_fcm",
          "vtauth.preferences.configure_server_settings",
          "vtauth.preferences.configure_sis_settings",
          "vtauth.preferences.configure_user_enrollment",
          "vtauth.preferences.configure_vpp_tokens",
          "vtauth.preferences.download_dep_certificate",
          "vtauth.preferences.upload_mdm_client_packages",
          "vtauth.preferences.upload_server_certificate",
          "vtauth.server.update_model",
          "vtauth.server.revert_model",
          "vtauth.server.auditing",
          "vtauth.software_update.manage",
          "vtauth.software_update.configure_automation",
          "vtauth.teamviewer.access_teamviewer",
          "vtauth.users.administer"}},
        {"mail keys",
         VT::Rest::kMailSettingKeys,
         std::size(VT::Rest::kMailSettingKeys),
         {"host", "port", "tls", "username", "password", "from", "provider", "google", "m365", "client_id",
          "client_secret", "tenant_id", "has_token", "smtp", "google", "m365", "subject", "body"}},
        {"status icons",
         VT::Rest::kStatusIcons,
         std::size(VT::Rest::kStatusIcons),
         {":/status-available.png", ":/status-warning.png", ":/status-error.png"}},
    };
    // The vector is built from exactly size elements and then compared as a whole, so a missing
    // entry, an extra one or two swapped ones each fail.
    for (const auto &c : cases)
        EXPECT_EQ(std::vector<std::string>(c.begin, c.begin + c.size), c.expected) << c.label;
}

// Only tables whose entries must identify one thing are checked. The mail settings are left out
// because "google" and "m365" each occur twice in that list.
TEST(ConstantTables, NamesAreUniqueWhereTheyAreKeys)
{
    const auto unique = [](const char *const *begin, size_t size) {
        // A set drops repeats, so its size falls below the array's as soon as two entries have the
        // same text. Building it from std::string matters: equal texts at different addresses
        // would count as different pointers.
        std::set<std::string> seen(begin, begin + size);
        return seen.size() == size;
    };
    EXPECT_TRUE(unique(VT::PrefKey::kAll, std::size(VT::PrefKey::kAll)));
    EXPECT_TRUE(unique(VT::Bus::kServerEvents, std::size(VT::Bus::kServerEvents)));
    EXPECT_TRUE(unique(VT::Rest::kPermissionNames, std::size(VT::Rest::kPermissionNames)));
}

TEST(ConstantTables, NamedPreferenceKeysFollowTheListOrder)
{
    const QString named[] = {VT::PrefKey::kServer, VT::PrefKey::kTornelRouting, VT::PrefKey::kTornel5Port,
                             VT::PrefKey::kDeviceState};
    // Positions in kAll, counted from 0. The routing key follows thirteen others, so it is 13. The
    // five host and port pairs then fill 14 to 23, which puts the fifth port at 23, and
    // deviceState closes the 31 entries at 30.
    const int index[] = {0, 13, 23, 30};
    // The named constants and the array are separate definitions, and this ties them together:
    // inserting a key before one of these positions shifts the index and fails the test.
    for (size_t i = 0; i < std::size(named); ++i)
        EXPECT_EQ(named[i], QLatin1String(VT::PrefKey::kAll[index[i]]));
}

TEST(ConstantTables, OnlyTwoRemoteCommandsHaveNoHandler)
{
    // With two rows unhandled, twelve of the fourteen commands have a handler. A new command has
    // to change this number, and the count below too if it has no handler.
    ASSERT_EQ(std::size(VT::BusCommand::kCommands), 14u);
    int unhandled = 0;
    // Counts the rows whose flag is false; the checks after it name the two that are meant.
    for (const auto &row : VT::BusCommand::kCommands)
        unhandled += row.handled ? 0 : 1;
    EXPECT_EQ(unhandled, 2);
    EXPECT_FALSE(VT::BusCommand::isHandled(VT::BusCommand::kWindowsReboot));
    EXPECT_FALSE(VT::BusCommand::isHandled(VT::BusCommand::kTriggerMdmSync));
    EXPECT_TRUE(VT::BusCommand::isHandled(VT::BusCommand::kVerify));
    EXPECT_TRUE(VT::BusCommand::isHandled(VT::BusCommand::kGetLogList));
    // Names are matched byte for byte, so a capital letter makes a known command unknown. An
    // unknown or empty name gives the same answer as a known command without a handler.
    EXPECT_FALSE(VT::BusCommand::isHandled(QByteArrayLiteral("Verify")));
    EXPECT_FALSE(VT::BusCommand::isHandled(QByteArray()));
}

TEST(ConstantTables, BusNamesAreByteExact)
{
    // The size is asserted first because the next lines index entries 0 and 1. They tie each named
    // subject to its place in the list, so changing one spelling without the other fails.
    ASSERT_EQ(std::size(VT::Bus::kEncryptedRequestSubjects), 2u);
    EXPECT_EQ(VT::Bus::kClientRequestSubject, QByteArray(VT::Bus::kEncryptedRequestSubjects[0]));
    EXPECT_EQ(VT::Bus::kHttpsFilesetsMetadataSubject, QByteArray(VT::Bus::kEncryptedRequestSubjects[1]));
    EXPECT_EQ(VT::Bus::kLightCrlChangedSubject, QByteArray("light_crl_changed"));
    // Shows that the comparison itself respects case, so the equality above really pins the
    // lower-case first letter.
    EXPECT_NE(VT::Bus::kLightCrlChangedSubject, QByteArray("Light_crl_changed"));
    EXPECT_EQ(VT::Bus::kServerBucket, QStringLiteral("VantrellServer"));
    EXPECT_EQ(VT::Bus::kPublicKeyEntry, QByteArray("request_reply.public_key"));
    // Only the presence of the two host names is required here; their text is not pinned, so
    // changing it does not fail this test.
    EXPECT_FALSE(VT::Bus::servingNodeTlsHostName().isEmpty());
    EXPECT_FALSE(VT::Bus::cachingServerTlsHostName().isEmpty());
}

TEST(ConstantTables, ValueTypeNamesEndWithTheUnknownEntry)
{
    // Twelve type names are followed by one empty entry, thirteen in all. The empty one stands for
    // a type that was not recognised.
    const auto &names = VT::Rest::valueTypeNames();
    const std::vector<QString> expected = {QStringLiteral("string"),
                                           QStringLiteral("int"),
                                           QStringLiteral("float"),
                                           QStringLiteral("date"),
                                           QStringLiteral("datetime"),
                                           QStringLiteral("bool"),
                                           QStringLiteral("ip"),
                                           QStringLiteral("bytesize"),
                                           QStringLiteral("frequency"),
                                           QStringLiteral("timespan"),
                                           QStringLiteral("jsondict"),
                                           QStringLiteral("jsonlist"),
                                           QString()};
    // Copied into a vector so that the comparison covers length and order, whatever container the
    // function returns.
    EXPECT_EQ(std::vector<QString>(names.begin(), names.end()), expected);
    // The other twelve entries have text, so with the list above this can hold only for index 12.
    // A type added before the end must move the constant along with the empty entry.
    EXPECT_TRUE(names[VT::Rest::kUnknownValueType].isEmpty());
}

// The groups are derived by the code from dotted names such as "vtauth.dep.edit_profiles". The
// test folds each group into one line of text, so a permission in the wrong group, a wrong order
// or a group split in two shows as a plain difference between strings.
TEST(ConstantTables, PermissionsFallIntoEighteenGroups)
{
    // Each group by name, then its permissions' third words, in order.
    const QStringList expected = {
        "activation_lock:manage_activation_lock_bypass_codes,configure_global_activation_lock",
        "associations:modify,modify_imaging,expose_on_dashboard",
        "tornels:enroll_and_remove",
        "chrome:deprovision_chromebook,modify_chromebook,modify_ou",
        "classroom:access",
        "clients:modify,clear_fileset_status,set_permissions,change_auth_username,view_location_information,turn_tracking_on_off,remote_wipe,manage_automatic_enrollment,send_user_notifications",
        "custom_fields:modify,remove",
        "dashboard:access,configure",
        "dep:edit_profiles,assign_profiles",
        "filesets:modify,show_fileset_report,export_fileset,export_template,manage_vpp_codes,set_permissions",
        "firmware_password_recovery_lock:manage_firmware_password_recovery_lock",
        "full_disk_encryption:configure,read_keys",
        "general:change_preferences",
        "preferences:configure_chromebooks_token,configure_classroom_certificates,configure_dep_accounts,configure_emm_default_policy,configure_emm_enterprise,configure_google_fcm,configure_server_settings,configure_sis_settings,configure_user_enrollment,configure_vpp_tokens,download_dep_certificate,upload_mdm_client_packages,upload_server_certificate",
        "server:update_model,revert_model,auditing",
        "software_update:manage,configure_automation",
        "teamviewer:access_teamviewer",
        "users:administer"};
    QStringList groups;
    for (const auto &group : VT::Rest::permissionGroups()) {
        QStringList words;
        for (const QString &p : group.permissions) {
            // Sections 0 to 1 of "vtauth.dep.edit_profiles" are "vtauth.dep", which must equal the
            // prefix plus the group's name. This catches a permission filed under a foreign group,
            // which the joined text alone would not show because it drops the prefix.
            EXPECT_EQ(p.section(QLatin1Char('.'), 0, 1), QStringLiteral("vtauth.") + group.name) << p.toStdString();
            // Without an end index, section returns everything from the third word on, here
            // "edit_profiles".
            words.append(p.section(QLatin1Char('.'), 2));
        }
        // The dep group becomes "dep:edit_profiles,assign_profiles", the form used in the expected
        // list.
        groups.append(group.name + QLatin1Char(':') + words.join(QLatin1Char(',')));
    }
    // Groups are expected in the order in which their first permission appears in the flat table,
    // and the permissions inside a group keep their table order too.
    EXPECT_EQ(groups, expected);
    // The full list must hold the same 55 names in the same order as the table, so grouping must
    // neither lose nor reorder any of them.
    EXPECT_EQ(VT::Rest::allPermissions(),
              QStringList(std::begin(VT::Rest::kPermissionNames), std::end(VT::Rest::kPermissionNames)));
}

TEST(ConstantTables, RestHeaders)
{
    // HTTP treats header names without regard to case, but this comparison does not, so the
    // lower-case spelling is part of what is fixed here.
    EXPECT_EQ(VT::Rest::kAcceptLanguageHeader, QByteArray("accept-language"));
    EXPECT_EQ(VT::Rest::kAcceptLanguageValue, QStringLiteral("en,*"));
    EXPECT_EQ(VT::Rest::kUiValue, QStringLiteral("Quenmar"));
}

TEST(ConstantTables, PathAndPlatformTexts)
{
    // The size is checked on its own because the signature must be just the eight characters,
    // without a terminating zero counted in. A binary property list starts with these bytes.
    EXPECT_EQ(VT::kBinaryPlistSignature.size(), 8);
    EXPECT_EQ(VT::kBinaryPlistSignature, QByteArray("bplist00"));
    EXPECT_EQ(std::size(VT::AccountKey::kLabels), 6u);
    // Each row pairs a label with a key. Row 1 is a useful sample because the two differ in more
    // than case: "UserName" belongs to "short_name". EXPECT_STREQ compares the characters and not
    // the pointers.
    EXPECT_STREQ(VT::AccountKey::kLabels[1].label, "UserName");
    EXPECT_STREQ(VT::AccountKey::kLabels[1].key, "short_name");
}

} // namespace

#include "core/KioskCategories.h"

namespace {

// Nine category names are known but only eight are offered by default, since "Package Updates" is
// held back. Look-up goes by exact name and returns 0 when nothing matches, so 0 cannot serve as
// the id of a real category.
TEST(KioskCategories, DefaultListAndLookUp)
{
    ASSERT_EQ(std::size(VT::kKioskCategoryNames), 9u);
    EXPECT_STREQ(VT::kKioskCategoryNames[7], "Package Updates");
    const gpb_kiosk::KioskCategoryResponse defaults = VT::defaultKioskCategories();
    // Asserted before the indexed reads below, because reading a repeated field past its end is an
    // error in protobuf.
    ASSERT_EQ(defaults.categories_size(), 8);
    EXPECT_EQ(defaults.categories(0).id(), 1001u);
    EXPECT_EQ(defaults.categories(0).name(), "Applications");
    // The ids run on without a gap for the left-out name: eight entries starting at 1001 end at
    // 1008.
    EXPECT_EQ(defaults.categories(7).id(), 1008u);
    EXPECT_EQ(defaults.categories(7).name(), "Documents");
    for (const auto &category : defaults.categories()) {
        // Zero means no parent here, so the default categories form a flat list.
        EXPECT_EQ(category.parent_id(), 0u);
        EXPECT_NE(category.name(), "Package Updates");
    }
    // True only when the required fields of the message and of its entries are set, without which
    // protobuf would not accept it for serialising.
    EXPECT_TRUE(defaults.IsInitialized());

    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), defaults), 1007u);
    // The look-up respects case, so "media" misses the entry that "Media" finds as 1007.
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("media"), defaults), 0u);
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), gpb_kiosk::KioskCategoryResponse()), 0u);

    // Assigning a protobuf message copies its content, so the entry added next does not alter
    // defaults.
    gpb_kiosk::KioskCategoryResponse twice = defaults;
    auto *again = twice.add_categories();
    // The id 42 is smaller than 1007 but stands later in the list, so the result shows that
    // position decides, not the lowest id or the last match.
    again->set_id(42);
    again->set_parent_id(0);
    again->set_name("Media");
    EXPECT_EQ(VT::kioskCategoryIdByName(QStringLiteral("Media"), twice), 1007u); // the first one wins
}

} // namespace
