#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

// The vocabulary the REST side shares with the management server: request
// headers, the keys of the server's inventory metadata, the inventory value
// type names, and the keys and names of administrative helpers and queries.
// Built before main from static data and never modified.
namespace VT::Rest {

// Headers of every REST request. The two administrator headers are set only
// when the request carries an administrator.
inline const QByteArray kAdminIdHeader = QByteArrayLiteral("VTAdminId");
inline const QByteArray kAdminNameHeader = QByteArrayLiteral("VTAdminName");
inline const QByteArray kAcceptLanguageHeader = QByteArrayLiteral("accept-language");
inline const QString kAcceptLanguageValue = QStringLiteral("en,*");
inline const QByteArray kUiHeader = QByteArrayLiteral("Vantrell-UI");
inline const QString kUiValue = QStringLiteral("Quenmar");
inline const QByteArray kOsTypeHeader = QByteArrayLiteral("Os-Type");
inline const QByteArray kPlatformHeader = QByteArrayLiteral("Platform");

// Keys of a component (inventory class) description.
inline constexpr const char *kComponentKeys[] = {
    "description",     "display_name", "fields",        "base_component",  "private",     "is_client_component",
    "is_sub_category", "parent",       "hidden_fields", "unique_together", "permissions", "app_label",
};
// Keys of one field description of a component.
inline constexpr const char *kFieldKeys[] = {
    "choices",  "column",    "description",      "display_name", "units",           "default_unit", "type",
    "multiple", "direction", "default_in_query", "nullable",     "search_metadata", "view_name",    "key",
};
// Keys of the operator description of one field type.
inline constexpr const char *kFieldOperatorKeys[] = {
    "units", "incompatible_units", "default_unit", "list", "default", "is", "isnot",
};

// The inventory value type names; the position is the type code (0 to 11).
inline constexpr const char *kValueTypeNameList[] = {
    "string", "int",      "float",     "date",     "datetime", "bool",
    "ip",     "bytesize", "frequency", "timespan", "jsondict", "jsonlist",
};
// The twelve names followed by one empty entry (index 12), which stands for
// every name outside the list.
const std::array<QString, 13> &valueTypeNames();
constexpr int kUnknownValueType = 12;

// Status icons of the administrative views.
inline constexpr const char *kStatusIcons[] = {
    ":/status-available.png",
    ":/status-warning.png",
    ":/status-error.png",
};

// Keys of saved queries and query criteria.
inline constexpr const char *kQueryKeys[] = {
    "component",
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
    "*",
};

// Keys of counts in query reports and App Store licence reports.
inline constexpr const char *kCountKeys[] = {
    "query_count",    "po_count",   "filesets",      "fileset_id",     "fileset_name",
    "reserved_count", "used_count", "over_reserved", "shortage_count",
};

// Keys of enrolment profile settings.
inline constexpr const char *kEnrolmentProfileKeys[] = {
    "await_device_configured",
    "force_file_vault_profile",
    "migration_assistant_config",
    "setup_requires_approval",
};

// Administrator permission names, in declaration order.
inline constexpr const char *kPermissionNames[] = {
    "vtauth.activation_lock.manage_activation_lock_bypass_codes",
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
    "vtauth.users.administer",
};

// One list of permission names per group (the second word of the name).
struct PermissionGroup
{
    QString name;
    QStringList permissions;
};
// The eighteen groups, in the order of their first permission.
const QList<PermissionGroup> &permissionGroups();
// All permission names, in declaration order.
const QStringList &allPermissions();

// Keys of the server's mail settings and mail templates, in declaration order.
inline constexpr const char *kMailSettingKeys[] = {
    "host",      "port",          "tls",       "username",  "password", "from",   "provider", "google",  "m365",
    "client_id", "client_secret", "tenant_id", "has_token", "smtp",     "google", "m365",     "subject", "body",
};

} // namespace VT::Rest
