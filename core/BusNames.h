#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// Names the client shares with the management server on the message bus.
// Subjects are byte-exact and case-sensitive NATS subject names without
// wildcards. Like every fixed text of the daemon they are built before main
// from static data and never modified.
namespace VT::Bus {

// Subjects of requests of the binary request protocol and of the HTTPS
// fileset metadata; payloads on both are encrypted. Registered with the
// security handler in this order.
inline const QByteArray kClientRequestSubject = QByteArrayLiteral("client.server.client_request");
inline const QByteArray kHttpsFilesetsMetadataSubject = QByteArrayLiteral("client.server.https_filesets.metadata");
inline constexpr const char *kEncryptedRequestSubjects[] = {
    "client.server.client_request",
    "client.server.https_filesets.metadata",
};

// Each message on this subject means the revocation lists changed.
inline const QByteArray kLightCrlChangedSubject = QByteArrayLiteral("light_crl_changed");

// The server's key-value bucket and the key of its public key in it.
inline const QString kServerBucket = QStringLiteral("VantrellServer");
inline const QByteArray kPublicKeyEntry = QByteArrayLiteral("request_reply.public_key");

// JetStream streams.
inline const QByteArray kUserNotificationsStream = QByteArrayLiteral("user-notifications-stream");
inline const QByteArray kModelUpdateStream = QByteArrayLiteral("model-update-stream");

// Host names expected on the bus servers' certificates. Build settings
// (VTCLD_NATS_*_TLS_HOSTNAME); see core/CMakeLists.txt.
QString servingNodeTlsHostName();
QString serverTlsHostName();
QString cachingServerTlsHostName();

// Placeholders of REST message templates.
inline const QString kEmmEnterprisePlaceholder = QStringLiteral("{emm_enterprise}");
inline const QString kEmmFrpTokenPlaceholder = QStringLiteral("{emm_frp_token}");
inline const QString kVppOrganizationPlaceholder = QStringLiteral("{vpp_organization}");
inline const QString kInviteUrlPlaceholder = QStringLiteral("{invite_url}");

// JSON keys of imaging mappings.
namespace ImagingKey {
inline const QString kImageType = QStringLiteral("image_type");
inline const QString kSerialNumber = QStringLiteral("serial_number");
inline const QString kMacAddress = QStringLiteral("mac_address");
inline const QString kFilesetIds = QStringLiteral("fileset_ids");
inline const QString kLastImageDate = QStringLiteral("last_image_date");
inline const QString kClientId = QStringLiteral("client_id");
inline const QString kEnabled = QStringLiteral("enabled");
} // namespace ImagingKey

inline const QByteArray kProtobufContentType = QByteArrayLiteral("application/x-protobuf");

inline const QString kAutopkgDataKey = QStringLiteral("autopkg_data");
inline const QString kServersKey = QStringLiteral("servers");
inline const QString kTlsHostnameKey = QStringLiteral("tls_hostname");

// Read only by the restriction manager, which the daemon never creates.
inline const QByteArray kRestrictionsOperationStarted = QByteArrayLiteral("restrictions.operation_started");
inline const QByteArray kRestrictionsOperationStopped = QByteArrayLiteral("restrictions.operation_stopped");

// Server event subjects and names, in declaration order. The daemon
// subscribes to none of them.
inline constexpr const char *kServerEvents[] = {
    "client.conflict_resolved",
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
    "oauth.authorization.completed",
};

} // namespace VT::Bus
