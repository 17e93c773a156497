// The client, kiosk, installer and HTTPS fileset schema files are wire
// formats shared with the server and the kiosk application: these tables
// pin every message, field (number, label, type, declared default) and enum
// value, in declaration order, so that an edit that changes the wire shows
// up here.

#include "vantrell/vt_gpb/HttpsFilesets.pb.h"
#include "vantrell/vt_gpb/InstallersInfo.pb.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <QString>
#include <QStringList>

#include <iterator>

#include <gtest/gtest.h>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileOptions;

namespace {

// What the header of one schema file must look like, checked by FileHeaders. The two message tests
// and the enum test also walk the files through this table.
struct FileSpec
{
    // The name under which the file is registered in the descriptor pool, compared as a whole
    // string, so it has to match the import path and not a path on disk.
    const char *path;
    const char *package;
    const char *syntax;
    const char *imports; // blank-separated, in order
    // Whether the file writes the optimize_for option itself. The effective value has to be SPEED
    // in either case, as that is also protobuf's default.
    bool optimizeForSpeed;
    // Whether the file writes cc_generic_services. The value must be false both when it is written
    // and when it is left to the default.
    bool noGenericServices;
    // Whether cc_enable_arenas is written in the file; only its presence is compared, not its
    // value.
    bool arenas;
    // Top-level messages only. HttpsFilesets.proto has 7 here but 8 rows in kMessages, because
    // DataUrlEntry is nested in RevisionMetadata.
    int messageCount;
    // Top-level enums only, so VTClientMessages.proto has 0 although two enums are nested in its
    // messages.
    int enumCount;
    // True where the position of a message in the file is itself pinned; then the rows of that
    // file in kMessages must stand in declaration order. For the other files a row may stand
    // anywhere in the table.
    bool messageOrderFixed;
};

// The order of these rows must match the order of the file groups in kMessages, because
// NoMessageMissingAndFixedOrder adds up message counts to find where each group starts.
// VTClientMessages.proto fills rows 0 to 27 and KioskProtocol.proto rows 28 to 54, so the first
// row of InstallersInfo.proto is row 55.
const FileSpec kFiles[] = {
    {"vantrell/vt_gpb/VTClientMessages.proto", "gpb_client", "proto2", "vantrell/vt_gpb/VTInventoryMessages.proto",
     true, false, false, 28, 0, true},
    {"vantrell/vt_gpb/KioskProtocol.proto", "gpb_kiosk", "proto2", "vantrell/vt_gpb/VTInventoryMessages.proto", true,
     true, false, 27, 2, false},
    {"vantrell/vt_gpb/InstallersInfo.proto", "gpb_installer", "proto2", "", true, false, false, 2, 3, true},
    {"vantrell/vt_gpb/HttpsFilesets.proto", "gpb_https_filesets", "proto3", "", false, false, true, 7, 1, false},
};

// Fields as "name number label type [=default]", separated by ';', in
// declaration order. label: req, opt, rep, or one for a proto3 singular
// field; type: the descriptor's type name, with ":<full name>" for message
// and enum types. A default token means the schema declares that default.
struct MessageSpec
{
    // Package, enclosing messages and name joined by dots, as the pool expects it; a nested
    // message is written "gpb_https_filesets.RevisionMetadata.DataUrlEntry".
    const char *fullName;
    // An empty string stands for a message without fields. Blanks around an entry do not matter,
    // but where a literal is broken over lines the ';' has to be kept, or two fields would run
    // into one.
    const char *fields;
};

// One row per message, nested ones included. A new message needs its row here and a higher
// messageCount in kFiles if it is top-level; in a file with a fixed order the row must go to the
// matching position.
const MessageSpec kMessages[] = {
    // VTClientMessages.proto, in file order.
    {"gpb_client.EnvironmentVariable", "name 1 req string; value 2 req string"},
    {"gpb_client.FileToExecute",
     "id 1 req uint32 =0; wait 2 opt bool =true; wait_minutes 3 opt int32 =0; dos_window 4 opt bool =false;"
     "arguments 5 rep string; wait_seconds 6 opt uint32;"
     "env_variables 7 rep message:gpb_client.EnvironmentVariable"},
    {"gpb_client.FileToExecuteArray", "filesToExecute 1 rep message:gpb_client.FileToExecute"},
    {"gpb_client.EmbeddedScript", "path 1 req string; contents 2 req bytes"},
    {"gpb_client.FilesetScriptStatus", "file_id 1 req uint32; script_path 2 opt string; activation_state 3 opt uint32;"
                                       "execution_date 4 opt uint32; exit_code 5 opt int32;"
                                       "script_type 6 opt enum:gpb_client.FilesetScriptStatus.Type =Executable"},
    {"gpb_client.FilesetStatus",
     "fs_revision_id 1 opt uint32; status 2 opt int32; percentage 3 opt int32; theTime 4 opt uint32;"
     "version 5 opt uint32; installType 6 opt int32; scripts 7 rep message:gpb_client.FilesetScriptStatus;"
     "is_selected_by_default 8 opt bool =true; trigger_association_id 9 opt uint32"},
    {"gpb_client.FilesetStatusList", "filesetStatus 1 rep message:gpb_client.FilesetStatus; ucgid 2 opt uint64"},
    {"gpb_client.KioskFilesetInfo", "fsid 1 req uint32; download_count 2 opt uint32 =0"},
    {"gpb_client.KioskFilesetInfoList", "info 1 rep message:gpb_client.KioskFilesetInfo"},
    {"gpb_client.SoftwareUpdate", "identifier 1 req string; locale 2 rep string"},
    {"gpb_client.SoftwareUpdateList", "ucgId 2 opt uint64; updates 1 rep message:gpb_client.SoftwareUpdate"},
    {"gpb_client.AutoSoftwareUpdateFileset",
     "fsid 1 req uint32; name 2 req string; version 3 req uint32; client_identifier 4 req string;"
     "locales 5 rep string"},
    {"gpb_client.AutoSoftwareUpdateFilesetResponse", "filesets 1 rep message:gpb_client.AutoSoftwareUpdateFileset"},
    {"gpb_client.UserManifest",
     "model_number 1 req int32; user_id 2 req uint64; macAddresses 3 rep string; serialNumber 4 opt string;"
     "client_name 5 opt string; filesets 10 rep message:gpb_client.UserManifestFileset;"
     "imagingFilesets 11 rep message:gpb_client.UserManifestFileset;"
     "restrictions 12 rep message:gpb_client.UserManifestRestriction; is_cloud_imaging 13 opt bool;"
     "excluded_deployments 14 rep uint64;"
     "single_apply_configs 15 rep message:gpb_client.UserManifestSingleApplyDDMConfig"},
    {"gpb_client.UserFilesetDependency",
     "fileset_revision_id 1 req uint32; version 2 req uint32; fileset_id 3 opt uint32;"
     "revision_selected_by_default 4 opt bool"},
    {"gpb_client.UserManifestFileset",
     "revision_id 1 req uint32; version 2 opt uint32; kiosk 4 opt bool; download_time 5 opt uint32;"
     "activate_time 6 opt uint32; passive_time 7 opt uint32; delete_time 8 opt uint32;"
     "dependencies 9 rep message:gpb_client.UserFilesetDependency; applink_id 10 opt uint32;"
     "license_assignment 11 opt enum:gpb_server.LicenseAssignmentType; applink_type 12 opt uint32;"
     "reboot_deadline_time 13 opt uint32; critical_level 14 opt uint32; id 15 opt uint32;"
     "revision_selected_by_default 16 opt bool; distance_to_target 17 opt uint32;"
     "association_id 18 opt uint32; fileset_name 19 opt string; fileset_revision_name 20 opt string;"
     "allowed_timeslot_id 21 opt uint32; allowed_timeslot 22 opt string; deployment_id 23 opt uint64"},
    {"gpb_client.UserManifestRestriction",
     "bundle_id 1 req string; fileset_revision_id 2 opt uint32; fileset_version 3 opt uint32;"
     "fileset_id 5 opt uint32; distance_to_target 6 opt uint32; association_id 7 opt uint32;"
     "deployment_id 8 opt uint64; is_unique 9 opt bool =true"},
    {"gpb_client.UserManifestSingleApplyDDMConfig",
     "bundle_id 1 req string; fileset_revision_id 2 req uint32; fileset_version 3 req uint32;"
     "fileset_id 4 req uint32; distance_to_target 5 req uint32; association_id 6 req uint32;"
     "deployment_id 7 opt uint64"},
    {"gpb_client.UserManifestDuplicate",
     "user_id 1 req uint64; client_name 2 req string; duplicated_user_id 3 req uint64"},
    {"gpb_client.UserManifestResponse", "manifests 1 rep message:gpb_client.UserManifest;"
                                        "duplicateManifests 2 rep message:gpb_client.UserManifestDuplicate"},
    {"gpb_client.Platform",
     "constant 1 req int32; type 2 req enum:gpb_client.Platform.Type; description 3 req string;"
     "ppc 4 opt bool; is_abstract 5 opt bool; minor_version 6 opt uint32; smartgroup_order 7 opt int32;"
     "major_version 8 opt uint32; is_obsolete 9 opt bool"},
    {"gpb_client.RestrictionsRequest", "user_id 1 req uint64"},
    {"gpb_client.RestrictionsResponse", "contents 1 req bytes"},
    {"gpb_client.Login", "client_name 1 req string; fingerprint 2 req string; root_free_space 3 req uint64;"
                         "ipAddress 5 opt string; client_version 6 opt string; serial_number 7 opt string"},
    {"gpb_client.LoginResponse", "last_model_version 1 req int32; user_allowed 2 req bool; last_user_id 3 req uint64;"
                                 "inventory_settings 4 opt message:gpb_server.DjangoServerData;"
                                 "mdm_settings 5 opt message:gpb_server.DjangoServerData; user_archived 6 opt bool;"
                                 "state 7 opt uint32; management_mode 8 opt uint32; current_client_name 9 opt string"},
    {"gpb_client.Tickle",
     "user_id 1 req uint64; model_version 2 req int32; imaging_client 3 opt bool; ipAddress 4 opt string"},
    {"gpb_client.FilesetIdList", "top_fs 1 req uint32; dependencies 2 rep uint32"},
    {"gpb_client.TickleResponse",
     "last_model_version 1 req int32; user_locked 2 req bool;"
     "inventory_settings 3 opt message:gpb_server.DjangoServerData;"
     "mdm_settings 4 opt message:gpb_server.DjangoServerData; reinstall_filesets 5 rep uint32;"
     "user_archived 6 opt bool; allow_user_data_collection 7 opt bool =true; state 9 opt uint32;"
     "management_mode 10 opt uint32; current_client_name 11 opt string;"
     "reinstall_filesets_with_dependencies_list 12 rep message:gpb_client.FilesetIdList;"
     "feature_flags 13 opt message:gpb_server.FeatureFlags; scheduled_for_upgrade 14 opt bool;"
     "available_upgrader_version 15 opt string; available_client_version 16 opt string;"
     "available_client_version_revision 17 opt string"},

    // KioskProtocol.proto.
    {"gpb_kiosk.MsgWrapper",
     "msgType 1 req enum:gpb_kiosk.MsgType; controllerState 2 opt message:gpb_kiosk.ControllerState;"
     "filesetReq 3 opt message:gpb_kiosk.Request; geoLocationReq 7 opt message:gpb_kiosk.GeoLocationReq;"
     "geoLocationResp 8 opt message:gpb_kiosk.GeoLocationResp;"
     "startTvSessionReq 9 opt message:gpb_kiosk.StartTvSessionRequest;"
     "uninstallReq 10 opt message:gpb_kiosk.UninstallRequest;"
     "installReq 11 opt message:gpb_kiosk.InstallRequest;"
     "reinstallReq 12 opt message:gpb_kiosk.ReinstallRequest;"
     "getUserNotificationsReq 14 opt message:gpb_kiosk.GetUserNotificationsReq;"
     "getUserNotificationsResp 15 opt message:gpb_kiosk.GetUserNotificationsResp;"
     "ackUserNotificationReq 16 opt message:gpb_kiosk.AckUserNotificationReq;"
     "newUserNotifications 17 opt message:gpb_kiosk.NewUserNotifications;"
     "clientStatusReq 18 opt message:gpb_kiosk.ClientStatusReq;"
     "clientStatusResp 19 opt message:gpb_kiosk.ClientStatusResp;"
     "verifyReq 20 opt message:gpb_kiosk.VerifyReq; verifyResp 21 opt message:gpb_kiosk.VerifyResp;"
     "httpGetReq 22 opt message:gpb_kiosk.HttpGetReq; httpGetResp 23 opt message:gpb_kiosk.HttpGetResp"},
    {"gpb_kiosk.Request", "filesets_to_modify 1 rep message:gpb_kiosk.KioskFileset; has_logged_out 2 opt bool;"
                          "logged_in_user_name 3 opt string"},
    {"gpb_kiosk.InstallRequest", "filesets 1 rep message:gpb_kiosk.KioskFileset"},
    {"gpb_kiosk.UninstallRequest", "filesets 1 rep message:gpb_kiosk.KioskFileset"},
    {"gpb_kiosk.ReinstallRequest", "filesets 1 rep message:gpb_kiosk.KioskFileset"},
    {"gpb_kiosk.Size", "value 1 req uint64; display_value 2 req string"},
    {"gpb_kiosk.KioskInfo",
     "category_id 1 opt uint32 =0; title 4 opt string; icon_data 5 opt bytes; description 6 opt string;"
     "rating 7 opt double =0; itunes_store_url 8 opt string;"
     "fileset_type 9 opt enum:gpb_kiosk.KioskInfo.KioskFilesetType =TypeNormalFileset;"
     "mdm_icon_id 10 opt uint32; publisher 11 opt string; release_date 12 opt string;"
     "version 13 opt string; size 14 opt message:gpb_kiosk.Size"},
    {"gpb_kiosk.KioskFilesetDependency",
     "fileset_revision_id 1 req uint32; version 2 req uint32; fileset_id 3 opt uint32"},
    {"gpb_kiosk.KioskFileset", "fileset_revision_id 1 req uint32; status 3 opt enum:gpb_kiosk.KioskFileset.Status;"
                               "status_time 4 opt uint32; progress 5 opt float; version 7 opt uint32;"
                               "download_count 9 opt uint32 =0; package 10 opt bool; update 13 opt bool;"
                               "kiosk_info 20 opt message:gpb_kiosk.KioskInfo; error_message 21 opt string;"
                               "package_uninstallable 22 opt bool;"
                               "dependencies 30 rep message:gpb_kiosk.KioskFilesetDependency;"
                               "dependent_fileset_installed 31 opt bool;"
                               "license_assignment 40 opt enum:gpb_server.LicenseAssignmentType;"
                               "reboot_deadline_date 41 opt uint32 =0; fileset_id 42 opt uint32;"
                               "trigger_association_id 43 opt uint32; distance 44 opt uint32;"
                               "installability 45 opt enum:gpb_kiosk.KioskFileset.KiokInstallability =Installable;"
                               "uninstallability 46 opt enum:gpb_kiosk.KioskFileset.KiokInstallability =Uninstallable;"
                               "reboot_mode 47 opt enum:gpb_kiosk.KioskFileset.RebootMode =None;"
                               "reinstallability 48 opt enum:gpb_kiosk.KioskFileset.KiokInstallability =Reinstallable;"
                               "is_vpp 49 opt bool; update_available 50 opt bool =false"},
    {"gpb_kiosk.KioskCategory", "id 1 req uint32; parent_id 2 req uint32; name 3 req string; icon_data 4 opt bytes;"
                                "description 5 opt string"},
    {"gpb_kiosk.KioskCategoryResponse", "categories 1 rep message:gpb_kiosk.KioskCategory"},
    {"gpb_kiosk.ModelProfile",
     "profile_id 1 req string; fs_id 2 req uint32; version 3 req uint32; reinstall 4 opt bool =true;"
     "force_reinstall_count 5 opt uint32"},
    {"gpb_kiosk.ControllerState",
     "fileset 1 rep message:gpb_kiosk.KioskFileset; should_reboot 2 opt bool; status_text 3 opt string;"
     "progress 4 opt double; message 5 opt string; message_detail 6 opt string;"
     "category_response 7 opt message:gpb_kiosk.KioskCategoryResponse; itunes_vpp_url 8 opt string;"
     "allow_user_data_collection 9 opt bool =true; profiles 10 rep message:gpb_kiosk.ModelProfile;"
     "inventory_settings 12 opt message:gpb_server.DjangoServerData;"
     "mdm_settings 13 opt message:gpb_server.DjangoServerData; vpp_organization_name 14 opt string;"
     "connected 15 opt bool =false; ignoreProfilesInfo 19 opt bool =true;"
     "locked_status 20 opt bool =false; soft_reboot_deadline 21 opt uint32;"
     "forced_reboot_deadline 22 opt uint32; device_id 23 opt string; enrolled 24 opt bool =false;"
     "tracking_state 25 opt enum:gpb_kiosk.ControllerState.TrackingState =Untracked"},
    {"gpb_kiosk.GeoLocationReq", ""},
    {"gpb_kiosk.GeoLocationResp",
     "error 1 req enum:gpb_kiosk.GeoLocationError; latitude 2 opt double; longitude 3 opt double;"
     "altitude 4 opt double; timestamp 5 opt int64; horizontalAccuracy 6 opt double;"
     "verticalAccuracy 7 opt double"},
    {"gpb_kiosk.GetUserNotificationsReq", "requestId 1 req int32; username 2 req string"},
    {"gpb_kiosk.UserNotification", "messageId 1 req int32; jsonMessage 2 req string"},
    {"gpb_kiosk.GetUserNotificationsResp",
     "requestId 1 req int32; notifications 2 rep message:gpb_kiosk.UserNotification"},
    {"gpb_kiosk.AckUserNotificationReq", "username 1 req string; messageId 2 req int32"},
    {"gpb_kiosk.NewUserNotifications", ""},
    {"gpb_kiosk.StartTvSessionRequest", "url 1 req string"},
    {"gpb_kiosk.ClientStatusReq", "requestId 1 req int32"},
    {"gpb_kiosk.ClientStatusResp", "requestId 1 req int32; clientStatusJson 2 req string"},
    {"gpb_kiosk.VerifyReq", "requestId 1 req int32"},
    {"gpb_kiosk.VerifyResp", "requestId 1 req int32"},
    {"gpb_kiosk.HttpGetReq", "requestId 1 req int32; kind 2 req string"},
    {"gpb_kiosk.HttpGetResp", "requestId 1 req int32; error 2 opt string; body 3 opt string"},

    // InstallersInfo.proto, in file order.
    {"gpb_installer.InstallerInfo",
     "unique_identifier 1 req string; version 2 opt string; pkg_name 3 opt string; locale 4 opt string;"
     "install_parameters 5 opt string; installer_type 6 opt enum:gpb_installer.InstallerType"},
    {"gpb_installer.InstallerInfoList", "installer_info_list 1 rep message:gpb_installer.InstallerInfo"},

    // HttpsFilesets.proto.
    {"gpb_https_filesets.RevisionMetadataRequestItem", "revision_id 1 one uint32; version 2 one uint32"},
    {"gpb_https_filesets.RevisionMetadataRequest",
     "items 1 rep message:gpb_https_filesets.RevisionMetadataRequestItem"},
    {"gpb_https_filesets.RevisionMetadata",
     "status 1 one enum:gpb_https_filesets.Status; revision_id 2 one uint32; fileset_version 3 one uint32;"
     "fileset_container_url 4 one string; index_url 5 one string;"
     "data_url 6 rep message:gpb_https_filesets.RevisionMetadata.DataUrlEntry"},
    {"gpb_https_filesets.RevisionMetadata.DataUrlEntry", "key 1 one uint32; value 2 one string"},
    {"gpb_https_filesets.RevisionMetadataList", "items 1 rep message:gpb_https_filesets.RevisionMetadata"},
    {"gpb_https_filesets.FileIndexEntry",
     "file_id 1 one uint64; compressed_data_size 2 one uint64; compressed_resource_size 3 one uint64"},
    {"gpb_https_filesets.DataIndexEntry",
     "entries 1 rep message:gpb_https_filesets.FileIndexEntry; data_suffix 2 one uint32"},
    {"gpb_https_filesets.Index", "entries 1 rep message:gpb_https_filesets.DataIndexEntry"},
};

// Values as "NAME=number", blank-separated, in declaration order.
struct EnumSpec
{
    // Looked up in the pool like a message name, so an enum inside a message carries that
    // message's name, as in "gpb_client.Platform.Type".
    const char *fullName;
    // Compared as one string without tidying the blanks, unlike the field lists: a literal broken
    // over lines must end with a single blank, and the whole text must not.
    const char *values;
};

// Rows are found by name, so their order is free, but their number must equal the number of enums
// in the files. Gaps in the numbering, such as the missing 5 in Platform.Type, are pinned as they
// are, because a changed number changes the wire.
const EnumSpec kEnums[] = {
    {"gpb_client.FilesetScriptStatus.Type", "Executable=0 Installer=1"},
    {"gpb_client.Platform.Type", "UNKNOWN=0 WIN=1 MAC=2 IOS=3 LINUX=4 CHROMEOS=6 ANDROID_EMM=7"},
    {"gpb_kiosk.MsgType",
     "controllerState=0 filesetReq=1 geoLocationReq=5 geoLocationResp=6 startTvSessionRequest=7 "
     "uninstallReq=8 installReq=9 reinstallReq=10 getUserNotificationsReq=12 getUserNotificationsResp=13 "
     "ackUserNotificationReq=14 newUserNotifications=15 clientStatusReq=16 clientStatusResp=17 "
     "verifyReq=18 verifyResp=19 httpGetReq=20 httpGetResp=21"},
    {"gpb_kiosk.GeoLocationError",
     "geoLocationAccessError=0 geoLocationClosedError=1 geoLocationUnknownSourceError=2 geoLocationNoError=3"},
    {"gpb_kiosk.KioskInfo.KioskFilesetType",
     "TypeNormalFileset=0 TypeAppStoreMacApp=1 TypeAppStoreiOSApp=2 TypeAppStoreBook=3 "
     "TypeAppStoreUniversalApp=4 TypeProfile=5 TypeOSUpdate=6 TypeAutopkg=7 TypeWinget=8"},
    {"gpb_kiosk.KioskFileset.Status",
     "NOT_INSTALLED=0 WAITING_FOR_INSTALLATION=1 DOWNLOADING=2 INSTALLING=3 INSTALLED=4 UNINSTALLING=5 "
     "REINSTALL=6 INSTALL_FAILED=7 APP_STORE_VPP_USER_NOT_ASSOCIATED=8 APP_STORE_FATAL_ERROR=9 "
     "APP_STORE_LICENSE_ASSOCIATED=10 APP_STORE_NOT_ENOUGH_LICENSES=11 APP_STORE_NO_LICENSE_NEEDED=12 "
     "APP_STORE_NO_VPP_USER=13 APP_STORE_VPP_USER_RETIRED=14 APP_STORE_NO_VPP_TOKEN=15 "
     "APP_STORE_INSTALLED=16 APP_STORE_INSTALLING=17 APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE=18 "
     "WAITING_FOR_DOWNLOAD=19 MDM_ENROLLMENT_MISSING=20 MDM_OS_UPDATE_PREPARING=21 INVALID=66"},
    {"gpb_kiosk.KioskFileset.KiokInstallability",
     "Installable=0 Uninstallable=1 DeviceRequiresMDMEnrolment=2 DependencyIsNotInstallable=3 "
     "DependentIsInstalled=4 Installed=5 NotInstalled=6 NotUninstallable=7 Reinstallable=8 "
     "VPPNotReinstallable=9"},
    {"gpb_kiosk.KioskFileset.RebootMode", "None=0 Soft=1 Hard=2"},
    {"gpb_kiosk.ControllerState.TrackingState", "Untracked=0 Tracked=1 Missing=2"},
    {"gpb_installer.InstallerType", "MacOSX_PKG=1 WindowsEXE=2 WindowsMSI=3 WindowsMSP=4 WindowsCBS=5"},
    {"gpb_installer.Severity",
     "kUnknownSeverity=1 kLowSeverity=2 kModerateSeverity=3 kImportantSeverity=4 kCriticalSeverity=5"},
    {"gpb_installer.Platform", "kMac=0 kWin=1 kIosMDM=2 kMacMDM=3 kWinOnline=4 kTvosMDM=5 kIpadosMDM=6 kVisionosMDM=7"},
    {"gpb_https_filesets.Status", "Success=0 NotFound=1 Error=2 Queued=3"},
};

// Linking the generated code registers each file with the generated pool;
// touching one descriptor per file makes sure they are all built.
const DescriptorPool *pool()
{
    // The results are dropped; the calls are made for their effect. A file added to kFiles needs a
    // call of its own here, so that looking it up does not depend on other code having used it.
    gpb_client::Login::descriptor();
    gpb_kiosk::MsgWrapper::descriptor();
    gpb_installer::InstallerInfo::descriptor();
    gpb_https_filesets::Index::descriptor();
    // The pool belongs to protobuf and lasts as long as the program, so callers may keep
    // descriptors from it and must not delete it.
    return DescriptorPool::generated_pool();
}

// Turns the cardinality of a field into the table's label. Repeated and required are tested first,
// since what is left is told apart only by the syntax of the file: a singular field is "opt" in
// proto2 and "one" in proto3.
QString labelToken(const FieldDescriptor *field)
{
    if (field->is_repeated())
        return QStringLiteral("rep");
    if (field->is_required())
        return QStringLiteral("req");
    return field->file()->syntax() == FileDescriptor::SYNTAX_PROTO3 ? QStringLiteral("one") : QStringLiteral("opt");
}

// Gives the schema type, not the C++ type, so a change from uint32 to fixed32 is seen although
// both are held in the same C++ type.
QString typeToken(const FieldDescriptor *field)
{
    QString token = QString::fromLatin1(field->type_name());
    // message_type() is null for a field that is not a message, and enum_type() below is null for
    // one that is not an enum. The full name is added so that pointing a field at another type
    // shows up: "message" alone would read the same.
    if (field->message_type())
        token += QLatin1Char(':') + QString::fromStdString(field->message_type()->full_name());
    if (field->enum_type())
        token += QLatin1Char(':') + QString::fromStdString(field->enum_type()->full_name());
    return token;
}

// Writes a declared default as text. The switch goes by the C++ type because protobuf has one
// accessor for each of those, and calling the accessor of another type is a fatal error.
// describeFields calls this only for fields that declare a default.
QString defaultText(const FieldDescriptor *field)
{
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
        return QString::number(field->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
        return QString::number(field->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32:
        return QString::number(field->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64:
        return QString::number(field->default_value_uint64());
    case FieldDescriptor::CPPTYPE_DOUBLE:
        // QString::number drops needless decimals, so a declared 0.0 reads "0", as in the row of
        // KioskInfo.rating.
        return QString::number(field->default_value_double());
    case FieldDescriptor::CPPTYPE_FLOAT:
        return QString::number(field->default_value_float());
    case FieldDescriptor::CPPTYPE_BOOL:
        return field->default_value_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case FieldDescriptor::CPPTYPE_ENUM:
        // The name and not the number, so the table can say "=Executable" for script_type.
        return QString::fromStdString(field->default_value_enum()->name());
    case FieldDescriptor::CPPTYPE_STRING:
        // The quotes keep a declared empty default visible as a pair of quotes, where bare text
        // would leave nothing after the '='.
        return QLatin1Char('"') + QString::fromStdString(field->default_value_string()) + QLatin1Char('"');
    case FieldDescriptor::CPPTYPE_MESSAGE:
        // A message field cannot declare a default, so it falls through to the empty string. There
        // is no default label, which lets a compiler warn if an enumerator has no case.
        break;
    }
    return QString();
}

// The descriptor's fields in the table's notation.
QStringList describeFields(const Descriptor *message)
{
    QStringList out;
    // field(i) counts in declaration order, not by field number. SoftwareUpdateList shows the
    // difference: ucgId with number 2 comes before updates with number 1.
    for (int i = 0; i < message->field_count(); ++i) {
        const FieldDescriptor *field = message->field(i);
        // The number is put in by a call of its own because the arg() that takes several values
        // accepts only strings; that last call fills %3 and %4 together. The result for
        // FileToExecute.wait starts as "wait 2 opt bool".
        QString text = QStringLiteral("%1 %2 %3 %4")
                           .arg(QString::fromStdString(field->name()))
                           .arg(field->number())
                           .arg(labelToken(field), typeToken(field));
        // True only when the schema spells the default out. An optional uint32 reads as 0 with or
        // without "=0", yet the texts differ, so adding or dropping an explicit default fails the
        // test.
        if (field->has_default_value())
            text += QStringLiteral(" =") + defaultText(field);
        out << text;
    }
    return out;
}

// Brings a row of kMessages into the form that describeFields returns, one string per field, so
// the two lists can be compared directly.
QStringList expectedFields(const char *spec)
{
    QStringList out;
    // simplified() trims each entry and folds runs of blanks: "id 1 req uint32 =0; wait 2 opt bool
    // =true" gives "id 1 req uint32 =0" and "wait 2 opt bool =true". Skipping empty parts turns an
    // empty row into an empty list, which is what a message without fields yields.
    for (const QString &entry : QString::fromLatin1(spec).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        out << entry.simplified();
    return out;
}

// Finds the row for a file by its path, or nullptr. It returns the address of the row itself, not
// a copy, so the caller can test whether it got the very row it started from.
const FileSpec *fileSpecOf(const FileDescriptor *file)
{
    for (const FileSpec &spec : kFiles) {
        if (file->name() == spec.path)
            return &spec;
    }
    return nullptr;
}

// Pins what stands around the messages: package, syntax, imports, options and the number of
// declarations. A message added to a file changes its count here even before anyone looks at its
// fields.
TEST(ClientSchemaDescriptorTest, FileHeaders)
{
    for (const FileSpec &spec : kFiles) {
        // Adds the path to each failure message of this round, as the checks below do not say
        // which file they are on.
        SCOPED_TRACE(spec.path);
        const FileDescriptor *file = pool()->FindFileByName(spec.path);
        // ASSERT leaves the whole test at once, which is needed because the lines below
        // dereference the pointer; files later in the table are then not checked.
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->package(), spec.package);
        EXPECT_STREQ(FileDescriptor::SyntaxName(file->syntax()), spec.syntax);
        QStringList imports;
        // Direct imports in the order the file lists them, so swapping two of them would fail as
        // well.
        for (int i = 0; i < file->dependency_count(); ++i)
            imports << QString::fromStdString(file->dependency(i)->name());
        EXPECT_EQ(imports.join(QLatin1Char(' ')), QString::fromLatin1(spec.imports));

        const FileOptions &options = file->options();
        // The has_ call tells whether the option is written in the file, and the next line checks
        // the value in effect. Both are needed, as an option that is left out still reads as
        // SPEED.
        EXPECT_EQ(options.has_optimize_for(), spec.optimizeForSpeed);
        EXPECT_EQ(options.optimize_for(), FileOptions::SPEED);
        EXPECT_EQ(options.has_cc_generic_services(), spec.noGenericServices);
        EXPECT_FALSE(options.cc_generic_services());
        EXPECT_EQ(options.has_cc_enable_arenas(), spec.arenas);

        EXPECT_EQ(file->message_type_count(), spec.messageCount);
        EXPECT_EQ(file->enum_type_count(), spec.enumCount);
        // No file may declare a service or a top-level extension; those declared inside a message
        // are counted in EveryMessageFieldByField.
        EXPECT_EQ(file->service_count(), 0);
        EXPECT_EQ(file->extension_count(), 0);
    }
}

// Compares each row of kMessages with the descriptor of that name. It starts from the table, so it
// cannot notice a message that has no row; NoMessageMissingAndFixedOrder covers that side.
TEST(ClientSchemaDescriptorTest, EveryMessageFieldByField)
{
    for (const MessageSpec &spec : kMessages) {
        SCOPED_TRACE(spec.fullName);
        const Descriptor *message = pool()->FindMessageTypeByName(spec.fullName);
        ASSERT_NE(message, nullptr);
        // The lists must agree in length, order and text, so an added, removed, moved, renamed or
        // renumbered field fails here.
        EXPECT_EQ(describeFields(message), expectedFields(spec.fields));
        // This also catches a proto3 field that is given the optional keyword: labelToken would
        // still call it "one", but protobuf puts such a field into a oneof of its own.
        EXPECT_EQ(message->oneof_decl_count(), 0);
        EXPECT_EQ(message->extension_range_count(), 0);
        EXPECT_EQ(message->extension_count(), 0);
        // protobuf turns a map field into a repeated message field with a generated entry type,
        // named after the field: data_url gives DataUrlEntry. This check proves that data_url is a
        // real map and that no other message in the table is a map entry.
        EXPECT_EQ(message->options().map_entry(), QByteArray(spec.fullName).endsWith("DataUrlEntry"));
    }
}

// Every message of the four files is in the table, and where the declaration
// order is part of the format (it is the descriptor index) it is the table's.
TEST(ClientSchemaDescriptorTest, NoMessageMissingAndFixedOrder)
{
    QStringList tableNames;
    for (const MessageSpec &spec : kMessages)
        tableNames << QString::fromLatin1(spec.fullName);
    // The table row where the current file's group begins. It takes the values 0, 28, 55 and 57 in
    // turn and ends at 65.
    int index = 0;
    for (const FileSpec &fileSpec : kFiles) {
        SCOPED_TRACE(fileSpec.path);
        const FileDescriptor *file = pool()->FindFileByName(fileSpec.path);
        ASSERT_NE(file, nullptr);
        // Compares addresses, so it also fails when an earlier row of kFiles has the same path.
        ASSERT_EQ(fileSpecOf(file), &fileSpec);
        for (int i = 0; i < file->message_type_count(); ++i) {
            const Descriptor *message = file->message_type(i);
            const QString name = QString::fromStdString(message->full_name());
            // Membership alone is enough for files without a fixed order; where the row stands
            // does not matter for them.
            EXPECT_TRUE(tableNames.contains(name)) << name.toStdString();
            // Goes one level deep, as does the count further down; a message nested deeper would
            // need both extended.
            for (int n = 0; n < message->nested_type_count(); ++n)
                EXPECT_TRUE(tableNames.contains(QString::fromStdString(message->nested_type(n)->full_name())));
            if (fileSpec.messageOrderFixed) {
                // Keeps at() below inside the list when the table is too short, since an index out
                // of range would abort the program.
                ASSERT_LT(index + i, tableNames.size());
                // i is the descriptor index within the file. Only top-level messages are matched
                // against the first rows of the group, so a nested message added to a fixed file
                // needs its row after all of those.
                EXPECT_EQ(name, tableNames.at(index + i)) << "at index " << i;
            }
        }
        // Nested messages have rows too, so they count towards the start of the next group:
        // HttpsFilesets.proto moves the index on by 7 + 1.
        int nested = 0;
        for (int i = 0; i < file->message_type_count(); ++i)
            nested += file->message_type(i)->nested_type_count();
        index += file->message_type_count() + nested;
    }
    // The sum 28 + 27 + 2 + 8 has to match the number of rows. With every message already found in
    // the table, this rules out a row that is left over or given twice.
    EXPECT_EQ(index, tableNames.size());
}

// Works in two steps, because the loop over the rows alone would pass if a file gained an enum
// that has no row: first the number of enums in the files is held against the table, then each row
// against its descriptor.
TEST(ClientSchemaDescriptorTest, EveryEnumValueByValue)
{
    int enumsInFiles = 0;
    for (const FileSpec &fileSpec : kFiles) {
        const FileDescriptor *file = pool()->FindFileByName(fileSpec.path);
        ASSERT_NE(file, nullptr);
        // Top-level enums are added here and those inside messages just below. By file that makes
        // 0 + 2, 2 + 5, 3 + 0 and 1 + 0, in all 13.
        enumsInFiles += file->enum_type_count();
        for (int i = 0; i < file->message_type_count(); ++i)
            enumsInFiles += file->message_type(i)->enum_type_count();
    }
    EXPECT_EQ(enumsInFiles, int(std::size(kEnums)));

    for (const EnumSpec &spec : kEnums) {
        SCOPED_TRACE(spec.fullName);
        const EnumDescriptor *enumType = pool()->FindEnumTypeByName(spec.fullName);
        ASSERT_NE(enumType, nullptr);
        QStringList values;
        // value(i) follows the declaration order, which matters in proto2: the first declared
        // value is the default of a field that names none, so swapping values can change what an
        // unset field reads as.
        for (int i = 0; i < enumType->value_count(); ++i)
            values << QStringLiteral("%1=%2")
                          .arg(QString::fromStdString(enumType->value(i)->name()))
                          .arg(enumType->value(i)->number());
        EXPECT_EQ(values.join(QLatin1Char(' ')), QString::fromLatin1(spec.values));
    }
}

// Names the kiosk application and the JSON form rely on: the JSON name of a
// field is its lowerCamelCase form.
TEST(ClientSchemaDescriptorTest, KioskJsonNames)
{
    // One field and the JSON name its descriptor must report.
    struct Case
    {
        const char *message;
        const char *field;
        const char *jsonName;
    };
    // The list mixes names with underscores, where each underscore goes and the next letter is
    // raised, so filesets_to_modify becomes filesetsToModify, with names already in camel case,
    // which must come out unchanged.
    const Case cases[] = {
        {"gpb_kiosk.MsgWrapper", "msgType", "msgType"},
        {"gpb_kiosk.MsgWrapper", "startTvSessionReq", "startTvSessionReq"},
        {"gpb_kiosk.Request", "filesets_to_modify", "filesetsToModify"},
        {"gpb_kiosk.Request", "logged_in_user_name", "loggedInUserName"},
        {"gpb_kiosk.KioskFileset", "fileset_revision_id", "filesetRevisionId"},
        {"gpb_kiosk.ControllerState", "ignoreProfilesInfo", "ignoreProfilesInfo"},
        {"gpb_kiosk.ControllerState", "inventory_settings", "inventorySettings"},
    };
    for (const Case &c : cases) {
        const Descriptor *message = pool()->FindMessageTypeByName(c.message);
        ASSERT_NE(message, nullptr);
        const FieldDescriptor *field = message->FindFieldByName(c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // json_name() also reflects a json_name option set in the schema, so an override that
        // differs from the derived name would fail here.
        EXPECT_EQ(field->json_name(), c.jsonName);
    }
}

} // namespace
