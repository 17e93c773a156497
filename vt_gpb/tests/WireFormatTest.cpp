// Binary form of the wire messages: required fields enforced on parse,
// defaults and presence, numbers the schema does not know, the order and
// encoding of fields on the wire, extensions, maps and message equality.

#include "vt_gpb/tests/WireFixtures.h"

#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::util::MessageDifferencer;
using vttest::wire::encodeText;
using vttest::wire::fieldNumbersOnWire;
using vttest::wire::newMessage;
using vttest::wire::wireEntries;

// ------------------------------------------------------- required fields

struct ParseCase
{
    // Full name with its package, since encodeText and newMessage both look the type up by it.
    const char *type;
    const char *text; // protobuf text format, encoded by protoc
    // False when a required field is absent at the top level or inside a nested message that is
    // present. An absent sub-message asks for nothing: Preferences with just serverName parses,
    // while adding nats_configuration with only ca makes it fail for want of expected_hostname.
    bool parses;
};

// Each fixture is encoded by protoc (which writes partial messages too) and
// parsed with a full parse, which must refuse a missing required field at
// any depth.
TEST(WireRequiredFields, FullParseRefusesMissingRequiredFields)
{
    // Presence decides, not the value: ca: "" satisfies NatsConfiguration, and FilesetProperty
    // passes once found is given, even as false. One bad element spoils a whole list, as the
    // second client without clientName does in ClientIdentitySet. A new required field in the
    // schema must also be added to the passing rows of its type and of the messages that nest it
    // there.
    const ParseCase cases[] = {
        // shared inventory settings
        {"gpb_server.DjangoServerData", "", true},
        {"gpb_server.FilesetInfo", "fs_type: PROFILE", false},
        {"gpb_server.FilesetInfo", "fileset_id: 3", true},
        // server status and login data
        {"gpb_server.ServerStatus", "model_number: 1", false},
        {"gpb_server.ServerStatus", "server_name: \"s\"", false},
        {"gpb_server.ServerStatus", "model_number: 1 server_name: \"s\"", true},
        {"gpb_server.LoginAdditionalData",
         "feature_flags {} ai_chatbot_id: \"a\" clients_groups_model_settings { inventory_fields_refresh_interval: 60 "
         "inventory_fields_max_size: 1 }",
         true},
        {"gpb_server.LoginAdditionalData",
         "feature_flags {} clients_groups_model_settings { inventory_fields_refresh_interval: 60 "
         "inventory_fields_max_size: 1 }",
         false},
        {"gpb_server.LoginAdditionalData",
         "feature_flags {} ai_chatbot_id: \"a\" clients_groups_model_settings { inventory_fields_max_size: 1 }", false},
        {"gpb_server.LoginAdditionalData",
         "vtxserver_status { server_name: \"s\" } feature_flags {} ai_chatbot_id: \"a\" "
         "clients_groups_model_settings { inventory_fields_refresh_interval: 60 inventory_fields_max_size: 1 }",
         false},
        // identities
        {"gpb_server.ClientIdentity", "clientName: \"c\"", false},
        {"gpb_server.ClientIdentity", "shortName: \"u\"", false},
        {"gpb_server.ClientIdentity", "clientName: \"c\" shortName: \"u\"", true},
        {"gpb_server.ClientIdentitySet", "", true},
        {"gpb_server.ClientIdentitySet",
         "ucgId: 5 client { clientName: \"c\" shortName: \"u\" } client { shortName: \"v\" }", false},
        // preferences and services
        {"gpb_server.ProxyAuthentication", "hostname: \"h\" port: 1 username: \"u\" password: \"p\"", false},
        {"gpb_server.NatsConfiguration", "expected_hostname: \"h\"", false},
        {"gpb_server.NatsConfiguration", "ca: \"c\"", false},
        {"gpb_server.NatsConfiguration", "ca: \"\" expected_hostname: \"h\"", true},
        {"gpb_server.Preferences", "", false},
        {"gpb_server.Preferences", "serverName: \"s\"", true},
        {"gpb_server.Preferences", "serverName: \"s\" nats_configuration { ca: \"c\" }", false},
        {"gpb_server.Preferences", "serverName: \"s\" ldapServer { host: \"h\" }", false},
        {"gpb_server.Preferences", "serverName: \"s\" ldapServer { id: 1 }", true},
        {"gpb_server.CustomPackageConfig", "", false},
        {"gpb_server.CustomPackageConfig",
         "sync_computer_name: true is_tracking: false verify_interval: 120 remote_control_enabled: false", false},
        {"gpb_server.CustomPackageConfig",
         "sync_computer_name: true is_tracking: false verify_interval: 120 remote_control_enabled: false "
         "remote_control_prompting: false",
         true},
        {"gpb_server.VPPv2NotificationsStatus", "error: \"e\"", false},
        // directory
        {"gpb_server.LDAPServer", "host: \"h\"", false},
        {"gpb_server.LDAPExtractResponse", "extract { id: 1 } extract { dn: \"x\" }", false},
        // filesets
        {"gpb_server.FilesetProperty", "id: 1 version: 2", false},
        {"gpb_server.FilesetProperty", "id: 1 version: 2 found: false", true},
        {"gpb_server.FilesetPropertiesList",
         "fs_property { id: 1 version: 2 found: true } fs_property { id: 3 version: 4 }", false},
        {"gpb_server.FilesetRevisionInfo",
         "id: 1 name: \"n\" is_default: true modified: false fileNumber: 1 size: 2 version: 3", false},
        {"gpb_server.FilesetRevisionInfo",
         "id: 1 name: \"n\" is_default: true modified: false fileNumber: 1 size: 2 version: 3 propertiesXML: \"\" "
         "dependencies { filesetId: 1 }",
         false},
        {"gpb_server.FilesetRevisionInfo",
         "id: 1 name: \"n\" is_default: true modified: false fileNumber: 1 size: 2 version: 3 propertiesXML: \"\" "
         "dependent { filesetId: 1 revisionId: 2 }",
         true},
        {"gpb_server.FilesetStatusData", "fs_revision_id: 1 user_id: 2 fileset_info { profile_id: \"p\" }", false},
        {"gpb_server.FilesetStatusData", "fs_revision_id: 1 user_id: 2 scripts { script_path: \"/x\" }", false},
        {"gpb_server.FilesetIDList", "is_ios: false", true},
        {"gpb_server.FilesetIDList", "fileset_ids: 1", false},
        {"gpb_server.FilesetDependencies", "dependencies { filesetId: 1 revisionId: 1 }", false},
        // files and folders
        {"gpb_server.FileFolderInfo", "id: 1 name: \"n\" parent_id: 0", false},
        {"gpb_server.FileFolderInfo", "id: 1 name: \"n\" parent_id: 0 type: 1", true},
        {"gpb_server.FileFolderInfoData", "info { id: 1 name: \"n\" type: 1 }", false},
        {"gpb_server.DuplicateFilesetReply", "bytes_copied: 1 error: 0", false},
        {"gpb_server.FileSearchData", "filesetID: 1 fileID: 2", false},
        // clients, groups and clones
        {"gpb_server.UserStatusData", "lastConnect: 1", false},
        {"gpb_server.UserStatusData", "ucgid: 1 filesetData { fs_revision_id: 1 }", false},
        {"gpb_server.UserClientGroupCloneData", "id: 1 status_data { lastConnect: 2 }", false},
        {"gpb_server.UserClientGroupCloneData", "id: 1 status_data { ucgid: 1 }", true},
        {"gpb_server.SoftwareUpdateRequest", "ucgid: 1", false},
        // change packets and item operations
        {"gpb_server.ObjectKey", "objectID: 1", false},
        {"gpb_server.ObjectKey", "objectType: 1", true},
        {"gpb_server.ChangePacket", "name: \"n\"", false},
        {"gpb_server.ChangePacket", "change_type: VTS_NEW_USERS objectID { objectID: 1 }", false},
        {"gpb_server.ChangePacket", "change_type: VTS_NEW_USERS ucg_data { name: \"n\" }", false},
        {"gpb_server.ChangePacket", "change_type: VTS_NEW_USERS moved_item_response { items { pid: 2 } }", false},
        {"gpb_server.ChangePacket",
         "change_type: VTS_NEW_USERS associations { associations { fileset_or_group_id: 1 } }", false},
        {"gpb_server.ChangePacket", "change_type: VTS_NEW_USERS fileset_data { name: \"f\" }", false},
        {"gpb_server.ChangePacket",
         "change_type: VTS_NEW_USERS objectID { objectType: 1 } ucg_data { id: 1 } ucg_status_data { ucgid: 1 } "
         "delete_item_response { items { id: 1 type: 2 } } fileset_data { itemID: 1 }",
         true},
        {"gpb_server.ConvertSmartGroupToStandardResponse", "", false},
        {"gpb_server.ConvertSmartGroupToStandardResponse", "items {}", true},
        {"gpb_server.CloneItem", "original_id: 1", false},
        {"gpb_server.PermissionsItemResponse", "items { id: 1 }", false},
        // associations
        {"gpb_server.Association", "fileset_or_group_id: 1", false},
        {"gpb_server.Association", "user_id: 1", false},
        {"gpb_server.Associations", "associations { fileset_or_group_id: 1 user_id: 2 } associations { user_id: 1 }",
         false},
        // audit records
        {"gpb_server.AuditFileData", "", true},
        {"gpb_server.AuditScript", "id: 1", false},
        {"gpb_server.AuditScript", "type: \"sh\" id: 1", true},
        {"gpb_server.AuditPreferences", "desktopGroup: \"d\"", false},
        {"gpb_server.AuditPreferences", "prefs {}", false},
        {"gpb_server.AuditChangePacket", "newPrefs { prefs {} }", false},
        {"gpb_server.AuditChangePacket", "packet { name: \"n\" }", false},
        {"gpb_server.AuditChangePacket", "filefolderinfo { id: 1 name: \"n\" type: 1 }", false},
        {"gpb_server.AuditChangePacket",
         "oldPrefs { prefs { serverName: \"s\" } } filefolderinfo { id: 1 name: \"n\" "
         "parent_id: 0 type: 1 }",
         true},
        // administrative request and answer
        {"gpb_server.AdminRequest", "adminKeyValue: \"k\"", false},
        {"gpb_server.AdminRequest", "requestType: VTS_ADMIN_NO_REQUEST", true},
        {"gpb_server.AdminAnswer", "result: 1", false},
        // REST: profiles, associations, manifests
        {"vt_rest_server.ProfileAttributes", "", true},
        {"vt_rest_server.Association", "type: OS_UPDATE", false},
        {"vt_rest_server.Association", "type: OS_UPDATE is_kiosk: false", true},
        {"vt_rest_server.DeviceManifest", "", true},
        {"vt_rest_server.MDMVTModelManifest", "manifest { associations { type: PROFILE } } manifest_id: 1", false},
        {"vt_rest_server.MDMVTModelManifest", "manifest {}", false},
        {"vt_rest_server.MobileDevice", "device_id: \"d\" ucg_id: 1", false},
        {"vt_rest_server.MobileDevice", "device_id: \"d\" ucg_id: 1 manifest_id: 2", true},
        // REST: device-management models
        {"vt_rest_server.MDMVTModel", "profiles { data: \"d\" profile_id: \"p\" }", false},
        {"vt_rest_server.MDMVTModel", "profiles { data: \"d\" profile_hash: \"h\" profile_id: \"p\" }", true},
        {"vt_rest_server.MDMVTModel", "mdm_os_updates { update_id: \"u\" fs_id: 1 kiosk_info { size { value: 1 } } }",
         false},
        {"vt_rest_server.MDMVTModel",
         "mdm_os_updates { update_id: \"u\" fs_id: 1 kiosk_info { size { value: 1 display_value: \"1 B\" } } }", true},
        {"vt_rest_server.MDMVTModel", "kiosk_categories { categories { id: 1 parent_id: 0 } }", false},
        {"vt_rest_server.MDMVTModel", "kiosk_categories { categories { id: 1 parent_id: 0 name: \"c\" } }", true},
        {"vt_rest_server.MDMVTModel", "app_links { kiosk_info {} }", false},
        {"vt_rest_server.MDMVTModel", "ddm_assets { fs_id: 1 payload: \"p\" }", false},
        {"vt_rest_server.MDMVTModel", "devices { device_id: \"d\" manifest_id: 1 }", false},
        {"vt_rest_server.MDMEnterpriseAppInfo", "kiosk_info {}", false},
        {"vt_rest_server.MDMHostedMediaInfo", "media_pk: 1 kiosk_info { size { display_value: \"x\" } }", false},
        {"vt_rest_server.DDMConfiguration", "fs_id: 1 payload: \"p\" type: \"t\"", true},
        {"vt_rest_server.EMMVTModel", "devices { key: 5 value { device_id: \"d\" ucg_id: 1 } }", false},
        {"vt_rest_server.EMMVTModel", "devices { key: 5 value { device_id: \"d\" ucg_id: 1 manifest_id: 3 } }", true},
        {"vt_rest_server.EMMVTModel", "manifests { manifest_id: 1 }", false},
        {"vt_rest_server.EMMVTAutoEnrolledDevices", "devices { key: 1 value: \"d\" }", false},
        {"vt_rest_server.EMMVTAutoEnrolledDevices", "enterprise_name: \"e\"", true},
        // REST: app catalogue and redemption codes
        {"vt_rest_server.IOSAppLink", "", true},
        {"vt_rest_server.AppLinksList", "app_list { version_list { version: \"1\" } }", false},
        {"vt_rest_server.IOSEnterpriseApp", "app_icon { name_and_ext: \"i.png\" }", false},
        {"vt_rest_server.IOSEnterpriseApp", "app_name: \"a\"", true},
        {"vt_rest_server.IOSFileUpload", "title: \"t\"", false},
        {"vt_rest_server.IOSHostedMedia", "title: \"t\"", false},
        {"vt_rest_server.IOSVPPOrderAndCodes",
         "order_number: \"o\" product: \"p\" purchaser: \"u\" codes_purchased: 1 codes_redeemed: 0 codes_remaining: 1 "
         "redemption_codes { vpp_code: \"c\" }",
         false},
        {"vt_rest_server.IOSVPPOrderAndCodes",
         "order_number: \"o\" product: \"p\" purchaser: \"u\" codes_purchased: 1 codes_redeemed: 0 codes_remaining: 1 "
         "redemption_codes { vpp_code: \"c\" redemption_link: \"l\" }",
         true},
        {"vt_rest_server.IOSVPPRedemptionCodeInventory", "redemption_events { vpp_code: \"c\" udid: \"u\" }", false},
        {"vt_rest_server.IOSVPPManualRedemptionRequest", "redemption { udid: \"u\" }", false},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUpload", "import_filename: \"f\"", false},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUploadResponse", "upload_result: false upload_result_mask: 5", true},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUploadResponse", "upload_result: true", false},
        {"vt_rest_server.IOSVPPManualCodeUpload", "import_filename: \"f\"", true},
        {"vt_rest_server.IOSVPPRedemptionCodeAssignment", "", true},
    };
    for (const ParseCase &c : cases) {
        // Many rows share a type, so the trace carries the text as well; without it a failure
        // would not tell which row it came from.
        SCOPED_TRACE(std::string(c.type) + " <" + c.text + ">");
        const std::string bytes = encodeText(c.type, c.text);
        auto message = newMessage(c.type);
        // The message is dereferenced below, so a null has to end the test here. The rows after it
        // are then not run.
        ASSERT_NE(message, nullptr);
        // The return value is the point here: the bytes are well formed, so a false result comes
        // from the check for required fields after parsing.
        EXPECT_EQ(message->ParseFromString(bytes), c.parses);
        // A partial parse keeps what arrived; the message then agrees with the
        // full parse about being complete.
        ASSERT_TRUE(message->ParsePartialFromString(bytes));
        // Both parse calls clear the message before reading, so this judges the fixture alone and
        // not a merge of two parses.
        EXPECT_EQ(message->IsInitialized(), c.parses);
        // SerializeToString expects a complete message, so only the rows that parse are written
        // back.
        if (c.parses) {
            std::string again;
            ASSERT_TRUE(message->SerializeToString(&again));
            // Equal bytes mean that protoc and the generated code agree on field order and
            // encoding. This can be compared directly because the one complete fixture with a map,
            // EMMVTModel, has a single entry; with more entries the map order could differ from
            // run to run.
            EXPECT_EQ(again, bytes);
        }
    }
}

// Completeness is read through IsInitialized and InitializationErrorString, and the messages are
// serialized only while complete. The error string names fields as the schema spells them,
// shortName, although the C++ accessors are in lower case.
TEST(WireRequiredFields, SerializeRefusesAnIncompleteMessage)
{
    gpb_server::ClientIdentity identity;
    identity.set_clientname("host-1");
    std::string bytes;
    EXPECT_FALSE(identity.IsInitialized());
    EXPECT_EQ(identity.InitializationErrorString(), "shortName");
    identity.set_shortname("alice");
    EXPECT_TRUE(identity.SerializeToString(&bytes));

    gpb_server::ClientIdentitySet set;
    // The set itself has no required fields, so an empty one is complete. It encodes to zero
    // bytes, and since SerializeToString replaces the old content of the string, nothing of the
    // identity written before remains.
    EXPECT_TRUE(set.SerializeToString(&bytes));
    EXPECT_TRUE(bytes.empty());
    // The new element has shortName but no clientName, and an incomplete element makes the whole
    // set incomplete.
    set.add_client()->set_shortname("bob");
    EXPECT_FALSE(set.IsInitialized());
    // For nested messages the error string gives the path to the gap, with the index of the
    // repeated element.
    EXPECT_EQ(set.InitializationErrorString(), "client[0].clientName");
}

// ------------------------------------------------- defaults and presence

TEST(WireDefaults, UnsetFieldsReadTheirDeclaredDefaults)
{
    // Zero bytes are a valid encoding of a message without required fields, so this parse succeeds
    // and leaves each field unset.
    gpb_server::DjangoServerData django;
    ASSERT_TRUE(django.ParseFromString(std::string()));
    EXPECT_EQ(django.host(), "localhost");
    EXPECT_EQ(django.server_ssl_port(), 20445);
    EXPECT_EQ(django.shared_secret(), "");
    EXPECT_TRUE(django.enable_server());
    // Reading a default does not set the field. The getters above returned values, yet the has_
    // calls stay false and the encoded size below stays 0.
    EXPECT_FALSE(django.has_host() || django.has_server_ssl_port() || django.has_shared_secret()
                 || django.has_enable_server());
    EXPECT_EQ(django.ByteSizeLong(), 0u);

    // Booleans do not share one default: three of these flags read true when unset and
    // is_http_filesets_enabled reads false. Code that must tell "switched on" from "not sent" has
    // to ask the has_ accessor.
    const gpb_server::FeatureFlags flags;
    EXPECT_TRUE(flags.kiosk_policy_enabled());
    EXPECT_TRUE(flags.new_client_monitor_enabled());
    EXPECT_FALSE(flags.is_http_filesets_enabled());
    EXPECT_TRUE(flags.new_deployments_enabled());

    // The port 20445 appears here as the default of admin_ssl_port, and above as the default of
    // server_ssl_port in DjangoServerData. Fields with the same name differ too: server_ssl_port
    // is 20443 here.
    const gpb_server::MdmServerConfiguration mdm;
    EXPECT_EQ(mdm.host(), "localhost");
    EXPECT_EQ(mdm.server_ssl_port(), 20443);
    EXPECT_EQ(mdm.admin_ssl_port(), 20445);
    EXPECT_EQ(mdm.shared_secret(), "");
    EXPECT_EQ(mdm.inventory_interval(), 24u);
    EXPECT_EQ(mdm.smart_group_inventory_refresh_period(), 10);
    EXPECT_EQ(mdm.fast_smart_group_inventory_refresh_period(), 1);
    EXPECT_FALSE(mdm.inventory_clear_ldap_custom_field_if_no_match());

    const gpb_server::CustomPackageConfig package;
    EXPECT_TRUE(package.sync_computer_name());
    EXPECT_EQ(package.verify_interval(), 120u);
    // An unset address reads as this text and not as an empty string, so code that tests the
    // address for emptiness would take an unset one for a real host name.
    for (const std::string &tornel : {package.tornel1_address(), package.tornel2_address(), package.tornel3_address(),
                                      package.tornel4_address(), package.tornel5_address()})
        EXPECT_EQ(tornel, "no.tornel.set");

    gpb_server::Preferences prefs;
    // serverName is the required field of Preferences. The getters below would work without it,
    // since defaults can be read from an incomplete message.
    prefs.set_servername("server");
    EXPECT_EQ(prefs.default_license_assignment(), gpb_server::kAssignLicenseToDeviceIfPossible);
    EXPECT_EQ(prefs.auto_conflict_resolution_type(), gpb_server::kConflictResolutionNotSet);
    EXPECT_EQ(prefs.default_device_state(), gpb_server::kUntracked);
    EXPECT_EQ(prefs.tornel_upgrade_deadline(), 7u);
    EXPECT_EQ(prefs.client_upgrade_batch_size(), 10);
    EXPECT_EQ(prefs.client_upgrade_error_threshold(), 10);
    EXPECT_TRUE(prefs.ignore_apn_status_notification());
    EXPECT_TRUE(prefs.ignore_fcm_status_notification());
    EXPECT_TRUE(prefs.enable_ai_chatbot());
    EXPECT_EQ(prefs.inventorysettings().host(), "localhost"); // unset sub-message: the default instance
    // The const getter on the line before does not create the sub-message. Calling
    // mutable_inventorysettings() instead would mark it as present, and it would then be written.
    EXPECT_FALSE(prefs.has_inventorysettings());

    // The directory defaults are numbers and enum values mixed; an LDAPServer that carries nothing
    // but its id is read with port 389 and the LDAP protocol.
    gpb_server::LDAPServer ldap;
    ldap.set_id(1);
    EXPECT_EQ(ldap.port(), 389u);
    EXPECT_EQ(ldap.orphanchangelimit(), 50u);
    EXPECT_EQ(ldap.servertype(), gpb_server::ActiveDirectory);
    EXPECT_EQ(ldap.protocol(), gpb_server::LDAP);
    EXPECT_EQ(ldap.server_cert_check(), gpb_server::CHECK_VALIDITY);

    const gpb_server::LoginAdditionalData login;
    EXPECT_EQ(login.vtxserver_admin_port(), 20016);
    EXPECT_EQ(login.vtxserver_server_ssl_port(), 20017);
    EXPECT_FALSE(login.emm_android_enabled());

    gpb_server::FilesetStatusData status;
    EXPECT_TRUE(status.is_selected_by_default());
    // add_scripts appends an element and returns it, so the default is read from a fresh entry.
    // The call changes status, which is why this message is not const.
    EXPECT_EQ(status.add_scripts()->script_type(), gpb_server::FilesetScriptStatusData::Executable);
    // Two defaults are chained here: fileset_info is unset and gives the default instance, whose
    // own fs_type is unset and reads ITUNES_APP.
    EXPECT_EQ(status.fileset_info().fs_type(), gpb_server::FilesetInfo::ITUNES_APP);

    const gpb_server::Association association;
    EXPECT_EQ(association.license_assignment(), gpb_server::kAssignLicenseToUser);
    const gpb_server::AuditScript script;
    EXPECT_TRUE(script.wait());
    EXPECT_FALSE(script.dos_window());
    const gpb_server::ChangePacket packet;
    // change_type is required, yet its getter gives a value on an empty packet as well. Reading
    // VTS_ADMIN_NO_REQUEST therefore does not prove that a type was received.
    EXPECT_EQ(packet.change_type(), gpb_server::VTS_ADMIN_NO_REQUEST);
    const gpb_server::LDAPExtract extract;
    EXPECT_EQ(extract.type(), gpb_server::LDAPTypeGroup);
}

// The same rules for the REST messages, with stress on fields whose default is true or a non-empty
// string, where "unset" and "zero" read differently.
TEST(WireDefaults, RestDefaults)
{
    vt_rest_server::ProfileAttributes profile;
    ASSERT_TRUE(profile.ParseFromString(std::string()));
    EXPECT_TRUE(profile.osx() && profile.ios() && profile.system() && profile.reinstall());
    EXPECT_FALSE(profile.users() || profile.forcemcx() || profile.contains_commands());
    EXPECT_TRUE(profile.profile_id().empty());
    // reinstall() read true a few lines above although the field is absent; the steps below show
    // that an explicit false is kept apart from that.
    EXPECT_FALSE(profile.has_reinstall());

    // False differs from the declared default, so it has to travel on the wire. If it were
    // dropped, the receiver would read true again.
    profile.set_reinstall(false);
    std::string bytes;
    ASSERT_TRUE(profile.SerializeToString(&bytes));
    // 0x28 is field 5 with wire type 0 (5 * 8 + 0), and 0x00 is the value false. The length 2 is
    // passed because the literal holds a zero byte, at which a plain C string would end.
    EXPECT_EQ(bytes, std::string("\x28\x00", 2));
    vt_rest_server::ProfileAttributes back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_TRUE(back.has_reinstall());
    EXPECT_FALSE(back.reinstall());

    vt_rest_server::Association association;
    // The getter gives ITUNES_APP before anything is set, but the message is still incomplete.
    // Setting type to that same value, together with is_kiosk, is what completes it.
    EXPECT_EQ(association.type(), vt_rest_server::Association::ITUNES_APP);
    EXPECT_EQ(association.license_assignment(), gpb_server::kAssignLicenseToUser);
    EXPECT_FALSE(association.IsInitialized());
    association.set_type(vt_rest_server::Association::ITUNES_APP);
    association.set_is_kiosk(false);
    EXPECT_TRUE(association.IsInitialized());

    // Unset reinstall and system read false here but true in ProfileAttributes. Code that copies
    // values between the two messages must set them explicitly, or the meaning changes on the way.
    const vt_rest_server::MDMProfile mdmProfile;
    EXPECT_FALSE(mdmProfile.contains_commands() || mdmProfile.modified() || mdmProfile.reinstall()
                 || mdmProfile.system() || mdmProfile.users());

    vt_rest_server::StringConstants constants;
    EXPECT_EQ(constants.auto_enroll_manifest_udid(), "auto_enroll_manifest_udid");
    constants.set_auto_enroll_manifest_udid("other");
    // Clear puts a string field back to its declared default, which is not empty here.
    constants.Clear();
    EXPECT_EQ(constants.auto_enroll_manifest_udid(), "auto_enroll_manifest_udid");

    const vt_rest_server::IOSAppLink link;
    EXPECT_EQ(link.type(), vt_rest_server::IOSAppLink::IOS_APP);
    EXPECT_EQ(link.management_flags(), 0u);
    EXPECT_TRUE(link.IsInitialized());

    vt_rest_server::IOSFileUpload upload;
    EXPECT_EQ(upload.kind(), vt_rest_server::IOSFileUpload::APPLICATION);
    // kind is required and reads APPLICATION while unset. Only the set_kind call below makes the
    // message complete, although the value read stays the same.
    EXPECT_FALSE(upload.IsInitialized());
    upload.set_kind(vt_rest_server::IOSFileUpload::APPLICATION);
    EXPECT_TRUE(upload.IsInitialized());

    // A temporary is enough for these checks, since the enum value is returned by value.
    EXPECT_EQ(vt_rest_server::MDMCommandStatus().status(), vt_rest_server::MDMCommandStatus::NOT_SENT);
    EXPECT_EQ(vt_rest_server::IOSVPPRedemptionEvent().reason_type(), vt_rest_server::IOSVPPRedemptionEvent::PROPER);
    const vt_rest_server::HealthCheck health;
    EXPECT_EQ(health.fcm_status(), vt_rest_server::HealthCheck::FCM_STATUS_OK);
    EXPECT_EQ(health.ByteSizeLong(), 0u);
    EXPECT_EQ(vt_rest_server::IOSDevice().ByteSizeLong(), 0u);
}

// A set field is written even when it holds its declared default.
TEST(WireDefaults, ExplicitDefaultsAreStillWritten)
{
    gpb_server::DjangoServerData django;
    // The empty string is also what shared_secret reads when unset, so only the presence mark
    // makes the field appear on the wire.
    django.set_shared_secret("");
    std::string bytes;
    ASSERT_TRUE(django.SerializeToString(&bytes));
    // 0x22 is field 4 with wire type 2 (4 * 8 + 2), followed by the length 0 and no payload.
    EXPECT_EQ(bytes, std::string("\x22\x00", 2));

    gpb_server::FileFolderInfo info;
    info.set_id(1);
    info.set_name("n");
    info.set_parent_id(0);
    info.set_type(1);
    // Both numbers read 0 before they are set and are then set to 0. The value does not change,
    // but the fields become present.
    EXPECT_EQ(info.fileset_id(), 0u);
    EXPECT_EQ(info.fileset_revision(), 0u);
    info.set_fileset_id(0);
    info.set_fileset_revision(0);
    ASSERT_TRUE(info.SerializeToString(&bytes));
    // Six fields were set and six numbers come out, although parent_id, fileset_id and
    // fileset_revision all hold 0.
    EXPECT_EQ(fieldNumbersOnWire(bytes), (std::vector<int>{1, 2, 10, 11, 28, 29}));
}

// ----------------------------------------------- numbers the schema lacks

std::string varintField(int number, uint64_t value)
{
    // Builds the bytes of one varint field by hand, for numbers and values that the generated
    // setters do not offer. The pieces can be joined with + into a message. For example,
    // varintField(3, 77) gives 0x18 0x4d, and varintField(17, 9) gives 0x88 0x01 0x09, as the tag
    // 136 no longer fits into seven bits.
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    // The low three bits of a tag are the wire type; the shift leaves them 0, which means varint.
    coded.WriteTag(uint32_t(number) << 3);
    coded.WriteVarint64(value);
    // The string stream hands out buffers larger than what is written. Trim gives the unused end
    // back, so that the string has its true length before it is returned; the destructor of the
    // coded stream may run too late for that.
    coded.Trim();
    return out;
}

// An enum in proto2 is closed: a number the schema does not declare is not stored in the field but
// moved to the unknown fields. The field then counts as unset and reads its default, while the
// number itself is written out again.
TEST(WireUnknownValues, UndeclaredEnumNumbersStayUnsetAndSurvive)
{
    const struct
    {
        const char *type;
        // Each row holds exactly one undeclared number, and that field comes last. Known fields
        // are written before unknown ones, so any other position would break the byte comparison
        // at the end. This is why the row for vt_rest_server.Association puts field 2 before field
        // 1.
        std::string bytes;
        const char *field;
        // The name of the enum value that the unset field gives, which is its default and not the
        // number received.
        const char *readsAs;
        // False where the enum is a required field: the undeclared number leaves it unset, so a
        // full parse refuses the message although the bytes are well formed.
        bool parses;
    } cases[] = {
        {"gpb_server.Association", varintField(2, 1) + varintField(3, 1) + varintField(17, 9), "license_assignment",
         "kAssignLicenseToUser", true},
        {"gpb_server.FilesetInfo", varintField(1, 4) + varintField(2, 0), "fs_type", "ITUNES_APP", true},
        {"gpb_server.LDAPExtract", varintField(1, 4) + varintField(8, 0), "type", "LDAPTypeGroup", true},
        {"gpb_server.Preferences", std::string("\x0a\x01s", 3) + varintField(31, 1), "default_device_state",
         "kUntracked", true},
        {"vt_rest_server.HealthCheck", varintField(4, 9), "fcm_status", "FCM_STATUS_OK", true},
        {"vt_rest_server.IOSVPPRedemptionEvent",
         std::string("\x0a\x01"
                     "c\x10\x01\x1a\x01u",
                     8)
             + varintField(11, 0),
         "reason_type", "PROPER", true},
        // A required enum with an undeclared number counts as missing.
        {"gpb_server.ChangePacket", varintField(3, 200), "change_type", "VTS_ADMIN_NO_REQUEST", false},
        {"gpb_server.AdminRequest", varintField(2, 8), "requestType", "VTS_ADMIN_NO_REQUEST", false},
        {"gpb_server.AdminAnswer", varintField(1, 125), "requestType", "VTS_ADMIN_NO_REQUEST", false},
        {"vt_rest_server.Association", varintField(2, 1) + varintField(1, 0), "type", "ITUNES_APP", false},
        {"vt_rest_server.IOSFileUpload", varintField(1, 7), "kind", "APPLICATION", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        auto message = newMessage(c.type);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->ParseFromString(c.bytes), c.parses);
        // Needed for the rows that a full parse refuses; the checks below then run the same way
        // for all rows.
        ASSERT_TRUE(message->ParsePartialFromString(c.bytes));
        // The rows have different message types, so the field is reached through its descriptor
        // and reflection instead of generated getters. The lookup takes the schema spelling, as in
        // requestType.
        const auto *field = message->GetDescriptor()->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr);
        const auto *reflection = message->GetReflection();
        EXPECT_FALSE(reflection->HasField(*message, field));
        EXPECT_EQ(reflection->GetEnum(*message, field)->name(), c.readsAs);
        // Just the undeclared enum number. A higher count would mean that one of the other fields
        // in the row is not known to the schema either.
        EXPECT_EQ(reflection->GetUnknownFields(*message).field_count(), 1);
        std::string again;
        // The partial form is used because the rows with an undeclared required enum are still
        // incomplete here.
        ASSERT_TRUE(message->SerializePartialToString(&again));
        EXPECT_EQ(again, c.bytes);
    }
}

// A field number that the schema lacks is kept with the message and written again, so a program
// with an older schema can pass on data it does not understand. The known host comes first in the
// input and unknown fields are written last, hence the bytes match.
TEST(WireUnknownValues, UndeclaredFieldNumbersAreKeptInPlace)
{
    // Field 3 of DjangoServerData and 5 of HealthCheck are not used.
    const std::string django = std::string("\x0a\x01h", 3) + varintField(3, 77);
    gpb_server::DjangoServerData settings;
    ASSERT_TRUE(settings.ParseFromString(django));
    EXPECT_EQ(settings.host(), "h");
    EXPECT_EQ(settings.unknown_fields().field_count(), 1);
    std::string again;
    ASSERT_TRUE(settings.SerializeToString(&again));
    EXPECT_EQ(again, django);

    // The copy takes the unknown fields along, so it equals its source. Once they are cleared in
    // the copy, host is still the same but the comparison fails: MessageDifferencer counts unknown
    // fields too.
    gpb_server::DjangoServerData copy(settings);
    EXPECT_TRUE(MessageDifferencer::Equals(copy, settings));
    copy.mutable_unknown_fields()->Clear();
    EXPECT_FALSE(MessageDifferencer::Equals(copy, settings));
}

// proto2 strings are bytes to the parser: text that is not UTF-8 is kept as
// it came, not refused.
TEST(WireUnknownValues, StringsAreNotCheckedForUtf8)
{
    // Field 1 carries the two bytes 0xff 0xfe, which cannot occur in UTF-8, and field 2 carries
    // "u". Both required fields of ClientIdentity are there, so a refusal could only come from the
    // text.
    const std::string bytes = std::string("\x0a\x02\xff\xfe\x12\x01u", 7);
    gpb_server::ClientIdentity identity;
    ASSERT_TRUE(identity.ParseFromString(bytes));
    // The getter returns the raw bytes, so code that shows or converts the name must be ready for
    // text that is not valid UTF-8.
    EXPECT_EQ(identity.clientname(), std::string("\xff\xfe", 2));
    std::string again;
    ASSERT_TRUE(identity.SerializeToString(&again));
    EXPECT_EQ(again, bytes);
}

// ------------------------------------------------------- order on the wire

TEST(WireOrder, FieldsGoInNumberOrderWhateverTheDeclarationOrder)
{
    // The messages below are filled in the order of their setters and compared with the ascending
    // field numbers further down. The required fields of each must be set, because the loop uses
    // the full SerializeToString.
    gpb_server::LDAPExtract extract;
    extract.set_id(1);
    extract.set_uidpart("u");
    extract.set_rdn("r");
    extract.set_lastmodifieddate(5);
    extract.set_prettyname("p");

    gpb_server::Association association;
    association.set_fileset_or_group_id(1);
    association.set_user_id(2);
    association.set_id(3);
    association.add_windrvfsids(4);
    association.set_allowed_timeslot_id(5);

    gpb_server::UserStatusData status;
    status.set_ucgid(1);
    status.set_freespace(2);
    status.set_vantrellversion("v");
    // The nested entry needs its own required fields, or the outer message would be incomplete. On
    // the wire it shows as a single number, since only top-level fields are listed.
    auto *fileset = status.add_filesetdata();
    fileset->set_fs_revision_id(1);
    fileset->set_user_id(1);

    gpb_server::FileFolderInfo info;
    info.set_id(1);
    info.set_name("n");
    info.set_comment("c");
    info.set_parent_id(2);
    info.set_type(3);
    info.set_vantrell_flags(4);
    info.set_security_descriptor("sd");

    vt_rest_server::HealthCheck health;
    // version_match is set to true, but the value plays no part here; any set field would be
    // written.
    health.set_version_match(true);
    health.set_fcm_status(vt_rest_server::HealthCheck::FCM_STATUS_UNKNOWN);
    health.set_apn_cert_expiration_date(3);
    health.set_root_cert_configured(true);
    health.set_apn_cert_uploaded(true);

    // Fifteen fields are set to fill the numbers 1 to 15 without a gap. Moving one of them to
    // another number in the schema shows up as a hole in the list.
    vt_rest_server::Association rest;
    rest.set_type(vt_rest_server::Association::OS_UPDATE);
    rest.set_is_kiosk(true);
    rest.set_item_pk(3);
    rest.set_profile_id("p");
    rest.set_profile_hash("h");
    rest.set_active_date(4);
    rest.set_delete_date(5);
    rest.set_download_date(8);
    rest.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    rest.set_version(10);
    rest.set_distance_to_target(11);
    rest.set_association_id(12);
    rest.set_allowed_timeslot_id(13);
    rest.set_deployment_id(14);
    rest.set_policy_bundle_id("b");

    vt_rest_server::IOSDevice device;
    device.set_udid("u");
    device.set_ip_address("10.0.0.1");
    device.set_serial_number("s");

    vt_rest_server::IOSVPPRedemptionEvent event;
    event.set_vpp_code("c");
    event.set_udid("u");
    event.set_itunes_id(7);

    vt_rest_server::MDMCommandStatus command;
    command.set_user("u");
    command.set_request_type("r");
    command.set_status(vt_rest_server::MDMCommandStatus::SENT);

    const struct
    {
        // A reference, since the rows hold different message types through their common base. The
        // messages are locals declared above and outlive the table.
        const google::protobuf::Message &message;
        std::vector<int> numbers;
    } cases[] = {
        {extract, {1, 6, 7, 10, 11}}, {association, {1, 2, 3, 13, 22}},
        {status, {1, 8, 13, 20}},     {info, {1, 2, 3, 4, 11, 28, 50}},
        {health, {1, 2, 3, 4, 7}},    {rest, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {device, {1, 12, 81}},        {event, {1, 2, 3}},
        {command, {1, 2, 10}},
    };
    for (const auto &c : cases) {
        // The type name tells the rows apart in a failure, as each type occurs once.
        SCOPED_TRACE(c.message.GetTypeName());
        std::string bytes;
        ASSERT_TRUE(c.message.SerializeToString(&bytes));
        // Compares the whole list, so a missing field, an extra one and a wrong order are all
        // noticed.
        EXPECT_EQ(fieldNumbersOnWire(bytes), c.numbers);
    }
}

// Writing and reading are not symmetric for repeated numbers: these fields are written with one
// tag per value, but the parser takes the packed form as well. Declaring one of them packed in the
// schema would change the bytes that other programs receive.
TEST(WireOrder, RepeatedScalarsAreNotPackedButPackedInputIsAccepted)
{
    gpb_server::IDList ids;
    ids.add_ids(1);
    ids.add_ids(2);
    ids.add_ids(3);
    vt_rest_server::DeviceSmartGroups groups;
    groups.add_smart_group_ids(1);
    groups.add_smart_group_ids(2);
    vt_rest_server::DDMConfiguration ddm;
    ddm.add_linked_asset_ids(4);
    ddm.add_linked_asset_ids(5);
    ddm.add_linked_asset_ids(6);
    // Strings cannot be packed, so each language has its own length-delimited entry in any case.
    vt_rest_server::IOSAppLink link;
    link.add_languages("en");
    link.add_languages("de");
    vt_rest_server::IOSDevice device;
    device.add_managed_apple_id_default_domains("a.example");
    device.add_managed_apple_id_default_domains("b.example");

    const struct
    {
        const google::protobuf::Message &message;
        int number;
        int wireType;
        // The number of entries equals the number of values. In packed form the three ids would
        // give a single entry of wire type 2 instead of three of type 0.
        int count;
    } cases[] = {
        {ids, 1, 0, 3}, {groups, 2, 0, 2}, {ddm, 8, 0, 3}, {link, 12, 2, 2}, {device, 135, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.GetTypeName());
        std::string bytes;
        ASSERT_TRUE(c.message.SerializePartialToString(&bytes)); // DDMConfiguration lacks its required fields
        const auto entries = wireEntries(bytes);
        // The count is checked first, since the loop below would pass without a single check if
        // there were no entries.
        ASSERT_EQ(int(entries.size()), c.count);
        for (const auto &entry : entries) {
            EXPECT_EQ(entry.number, c.number);
            EXPECT_EQ(entry.wireType, c.wireType);
        }
    }
    vt_rest_server::IOSAppLink back;
    // 0x62 is field 12 with wire type 2 (12 * 8 + 2). The literals are split because e and d are
    // hex digits: "\x02en" in one piece would read the e as part of the escape.
    ASSERT_TRUE(back.ParseFromString(std::string("\x62\x02"
                                                 "en\x62\x02"
                                                 "de",
                                                 8)));
    ASSERT_EQ(back.languages_size(), 2);
    EXPECT_EQ(back.languages(0), "en");
    EXPECT_EQ(back.languages(1), "de");

    // pinned_fileset_revisions (21) and windrvfsids (13), packed.
    gpb_server::Association association;
    // Fields 2 and 3 are the required ones, so that the full parse can succeed. Then 0xaa 0x01 is
    // the tag 170, field 21 with wire type 2 (21 * 8 + 2), with three bytes 7, 8, 9; 0x6a is 106,
    // field 13 with wire type 2, with two bytes. Field 21 stands before 13, which the parser
    // accepts, as it does not rely on order.
    const std::string packed = varintField(2, 1) + varintField(3, 1) + std::string("\xaa\x01\x03\x07\x08\x09", 6)
                               + std::string("\x6a\x02\x01\x02", 4);
    ASSERT_TRUE(association.ParseFromString(packed));
    // Each byte of the packed payload has become a separate element, in the order received.
    EXPECT_EQ(std::vector<uint32_t>(association.pinned_fileset_revisions().begin(),
                                    association.pinned_fileset_revisions().end()),
              (std::vector<uint32_t>{7, 8, 9}));
    EXPECT_EQ(association.windrvfsids_size(), 2);
}

// Float and 64-bit fixed fields take the same space whatever their value. A change of the schema
// type to a varint would alter both the wire type and the size checked here.
TEST(WireOrder, FixedWidthFields)
{
    vt_rest_server::IOSDevice device;
    device.set_device_capacity(64.0f);
    device.set_available_device_capacity(12.5f);
    device.set_battery_level(0.5f);
    vt_rest_server::IOSInstalledApp app;
    // A varint zero would need one byte; in fixed64 form it takes the full eight, the same as the
    // 1 below.
    app.set_bundle_size(0);
    app.set_dynamic_size(1);
    vt_rest_server::IOSAppLink link;
    link.set_price(0.99f);

    const struct
    {
        const google::protobuf::Message &message;
        std::vector<int> numbers;
        int wireType;
        // Tag bytes plus payload: two tags of one byte, one of two bytes and three floats make 16
        // for the device, and two fixed64 fields make 18 for the app. The link has a two-byte tag,
        // since 22 * 8 + 5 = 181 is above 127, and so comes to 6.
        size_t size;
    } cases[] = {
        {device, {13, 14, 76}, 5, 2 * 1 + 2 + 3 * 4}, // the tag of 76 takes two bytes
        {app, {6, 7}, 1, 2 * (1 + 8)},
        {link, {22}, 5, 2 + 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.GetTypeName());
        std::string bytes;
        ASSERT_TRUE(c.message.SerializeToString(&bytes));
        EXPECT_EQ(bytes.size(), c.size);
        std::vector<int> numbers;
        // Wire types are checked one by one while the numbers are collected, so a wrong type is
        // reported even when the order is right.
        for (const auto &entry : wireEntries(bytes)) {
            numbers.push_back(entry.number);
            EXPECT_EQ(entry.wireType, c.wireType);
        }
        EXPECT_EQ(numbers, c.numbers);
    }

    // Signed and unsigned 32-bit dates: -1 takes ten bytes as int32, five as uint32.
    vt_rest_server::IOSDevice dates;
    // A negative int32 is widened to 64 bits before encoding, and 64 bits need ten groups of
    // seven. Together with the two-byte tag this makes 12.
    dates.set_last_cloud_backup_date(-1);
    EXPECT_EQ(dates.ByteSizeLong(), 2u + 10u);
    // Without this the first date would still be present, and its 12 bytes would be added to the
    // next size.
    dates.Clear();
    // The same 32 one-bits, but unsigned and so not widened: five groups of seven hold them, and
    // the field takes 7 bytes with its tag.
    dates.set_enroll_date(0xffffffffu);
    EXPECT_EQ(dates.ByteSizeLong(), 2u + 5u);
}

// ------------------------------------------------------ extensions, maps

TEST(WireExtensions, ClientIdentityKeepsItsExtensions)
{
    gpb_server::ClientIdentity identity;
    identity.set_clientname("host-1");
    identity.set_shortname("alice");
    // Extensions have no setters of their own in ClientIdentity; they are reached through the
    // generated identifiers. On the wire they look like ordinary fields, here with the numbers 101
    // and 102.
    identity.SetExtension(gpb_server::test_field_int, 7);
    identity.SetExtension(gpb_server::test_field_string, "x");
    std::string bytes;
    ASSERT_TRUE(identity.SerializeToString(&bytes));
    EXPECT_EQ(fieldNumbersOnWire(bytes), (std::vector<int>{1, 2, 101, 102}));

    gpb_server::ClientIdentity back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.GetExtension(gpb_server::test_field_int), 7);
    EXPECT_EQ(back.GetExtension(gpb_server::test_field_string), "x");
    // Extensions that the program did not know would land in the unknown fields. An empty set
    // shows that the parser recognised both of them.
    EXPECT_TRUE(back.unknown_fields().empty());
    gpb_server::ClientIdentity copy;
    // The copy is made from the parsed message and compared with the original one, so a loss in
    // parsing or in copying would be noticed.
    copy.CopyFrom(back);
    EXPECT_TRUE(MessageDifferencer::Equals(copy, identity));

    // An identity set keeps order and duplicates.
    gpb_server::ClientIdentitySet set;
    // "bob" is added twice on purpose: a repeated field is a list, so the parser neither sorts nor
    // merges equal entries. Code that needs unique identities has to remove duplicates itself.
    for (const char *user : {"bob", "alice", "bob"}) {
        auto *client = set.add_client();
        client->set_clientname("host-1");
        client->set_shortname(user);
    }
    ASSERT_TRUE(set.SerializeToString(&bytes));
    gpb_server::ClientIdentitySet setBack;
    ASSERT_TRUE(setBack.ParseFromString(bytes));
    ASSERT_EQ(setBack.client_size(), 3);
    EXPECT_EQ(setBack.client(0).shortname(), "bob");
    EXPECT_EQ(setBack.client(1).shortname(), "alice");
    EXPECT_EQ(setBack.client(2).shortname(), "bob");
}

// The order of map entries on the wire is not fixed by default. Deterministic mode sorts them by
// key, which is needed wherever bytes are compared, as two equal maps could otherwise give
// different output.
TEST(WireMaps, DeterministicOutputOrdersEntriesByKey)
{
    vt_rest_server::EMMVTModel model;
    // Key 7 goes in before key 3, so output that simply followed the order of insertion would fail
    // the check for 3 below.
    for (uint64_t key : {7u, 3u}) {
        // The index operator creates the entry when the key is new. Its device starts empty, so
        // the three required fields are set below to let the model be serialized.
        vt_rest_server::MobileDevice &device = (*model.mutable_devices())[key];
        device.set_device_id("d" + std::to_string(key));
        device.set_ucg_id(key);
        device.set_manifest_id(int64_t(key));
    }
    std::string bytes;
    {
        // The inner block ends the life of both streams before the string is read. The coded
        // stream returns its unused buffer on destruction; until then the string may be longer
        // than the encoded data.
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        coded.SetSerializationDeterministic(true);
        ASSERT_TRUE(model.SerializeToCodedStream(&coded));
    }
    const auto entries = wireEntries(bytes);
    // A map is encoded as a repeated nested message, so two keys give two top-level entries.
    ASSERT_EQ(entries.size(), 2u);
    // The first entry's key: skip the tag and length, then read field 1.
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
    // The tag of the map field itself, number 1 with wire type 2, which is 10. Each step is
    // asserted because a wrong one would leave the stream at the wrong place for the next.
    ASSERT_EQ(in.ReadTag(), (1u << 3) | 2u);
    uint32_t length = 0;
    // The length is read only to move past it; what follows is the content of the first entry.
    ASSERT_TRUE(in.ReadVarint32(&length));
    // Inside an entry the key is field 1 and the value field 2. The key is a varint here, so its
    // tag is 8.
    ASSERT_EQ(in.ReadTag(), 1u << 3);
    uint64_t key = 0;
    ASSERT_TRUE(in.ReadVarint64(&key));
    EXPECT_EQ(key, 3u);

    vt_rest_server::EMMVTModel back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    // at() needs the key to be there, unlike the index operator used below, which would add an
    // empty device for a missing one.
    EXPECT_EQ(back.devices().at(7).device_id(), "d7");
    (*back.mutable_devices())[5].set_device_id("d5");
    (*back.mutable_devices())[5].set_ucg_id(5);
    EXPECT_FALSE(back.IsInitialized()); // the device under key 5 lacks manifest_id
}

// -------------------------------------------------------------- equality

TEST(WireEquality, SetAtDefaultDiffersFromUnset)
{
    gpb_server::FeatureFlags a;
    gpb_server::FeatureFlags b;
    EXPECT_TRUE(MessageDifferencer::Equals(a, b));
    // The flag already reads true when unset, so this changes only its presence.
    b.set_kiosk_policy_enabled(true);
    EXPECT_EQ(a.kiosk_policy_enabled(), b.kiosk_policy_enabled());
    // The comparison looks at presence as well as value. Code that uses it to detect changed
    // settings will see a difference even when both sides read the same.
    EXPECT_FALSE(MessageDifferencer::Equals(a, b));
}

// Fills nested messages, a repeated one, an enum and an unknown number, so that a loss in any of
// these kinds breaks the equality after the round trip.
TEST(WireEquality, RoundTripGivesAnEqualMessage)
{
    gpb_server::Preferences prefs;
    prefs.set_servername("server");
    // The mutable_ call creates the sub-message and marks it as present, so it is written with the
    // one field set here.
    prefs.mutable_mdm()->set_host("mdm.example");
    prefs.mutable_inventorysettings()->set_shared_secret("s3cret");
    auto *ldap = prefs.add_ldapserver();
    ldap->set_id(9);
    ldap->set_password("pw");
    // ca and expected_hostname are both required once the configuration is present; without either
    // of them the serialization of prefs below would not be allowed.
    prefs.mutable_nats_configuration()->set_ca("CA");
    prefs.mutable_nats_configuration()->set_expected_hostname("nats");
    prefs.mutable_nats_configuration()->add_servers("tls://a:4222");
    prefs.set_default_device_state(gpb_server::kTracked);
    // Number 99 is stored as an unknown field with the value 5. It takes part in the comparison,
    // so it must survive writing and parsing too.
    prefs.mutable_unknown_fields()->AddVarint(99, 5);
    std::string bytes;
    ASSERT_TRUE(prefs.SerializeToString(&bytes));
    gpb_server::Preferences back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_TRUE(MessageDifferencer::Equals(back, prefs));

    // Swapping a received configuration into the stored one.
    gpb_server::NatsConfiguration stored;
    // Swap exchanges the contents without copying them field by field. The stored object was
    // empty, so the received message is left with an empty configuration. That one still counts as
    // present but now lacks its required fields, so back is no longer complete and must not be
    // serialized as it is.
    stored.Swap(back.mutable_nats_configuration());
    EXPECT_EQ(stored.servers(0), "tls://a:4222");
    EXPECT_FALSE(back.nats_configuration().has_ca());
}

} // namespace
