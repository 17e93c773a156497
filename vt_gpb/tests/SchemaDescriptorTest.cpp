// The schema as reflection sees it: files, declaration order, numbers,
// labels, defaults and captions of the fields that peers and the display
// code depend on.

#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"
#include "vantrell/vt_gpb/VTGPBModelMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

const DescriptorPool *pool()
{
    return DescriptorPool::generated_pool();
}

const FileDescriptor *file(const std::string &name)
{
    return pool()->FindFileByName("vantrell/vt_gpb/" + name);
}

std::string labelOf(const FieldDescriptor *f)
{
    if (f->is_map())
        return "map";
    if (f->is_required())
        return "required";
    return f->is_repeated() ? "repeated" : "optional";
}

// The declared default as the schema spells it, or "" when none is declared.
std::string declaredDefault(const FieldDescriptor *f)
{
    if (!f->has_default_value())
        return "";
    switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
        return "\"" + f->default_value_string() + "\"";
    case FieldDescriptor::CPPTYPE_BOOL:
        return f->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_ENUM:
        return f->default_value_enum()->name();
    case FieldDescriptor::CPPTYPE_INT32:
        return std::to_string(f->default_value_int32());
    case FieldDescriptor::CPPTYPE_INT64:
        return std::to_string(f->default_value_int64());
    case FieldDescriptor::CPPTYPE_UINT32:
        return std::to_string(f->default_value_uint32());
    case FieldDescriptor::CPPTYPE_UINT64:
        return std::to_string(f->default_value_uint64());
    default:
        return "?";
    }
}

std::string typeOf(const FieldDescriptor *f)
{
    if (f->type() == FieldDescriptor::TYPE_MESSAGE)
        return f->message_type()->full_name();
    if (f->type() == FieldDescriptor::TYPE_ENUM)
        return f->enum_type()->full_name();
    return f->type_name();
}

std::string captionOf(const FieldDescriptor *f)
{
    return f->options().HasExtension(model::header_name) ? f->options().GetExtension(model::header_name)
                                                         : std::string();
}

template<typename Each>
void forEachMessage(const Descriptor *d, const Each &each)
{
    each(d);
    for (int i = 0; i < d->nested_type_count(); ++i)
        forEachMessage(d->nested_type(i), each);
}

template<typename Each>
void forEachMessage(const FileDescriptor *fd, const Each &each)
{
    for (int i = 0; i < fd->message_type_count(); ++i)
        forEachMessage(fd->message_type(i), each);
}

const char *const kOurFiles[] = {"VTInventoryMessages.proto", "VTServerMessages.proto", "VTDjangoRestMessages.proto",
                                 "VTGPBModelMessages.proto"};

// ---------------------------------------------------------------- files

struct FileRow
{
    const char *name;
    const char *package;
    std::vector<std::string> imports;
    bool optimizeForSpeedSet;
    bool genericServicesOff;
};

TEST(SchemaFiles, PackagesImportsAndOptions)
{
    const FileRow rows[] = {
        {"VTInventoryMessages.proto", "gpb_server", {}, true, false},
        {"VTServerMessages.proto",
         "gpb_server",
         {"vantrell/vt_gpb/VTInventoryMessages.proto", "vantrell/vt_gpb/VTGPBModelMessages.proto"},
         true,
         false},
        {"VTDjangoRestMessages.proto",
         "vt_rest_server",
         {"vantrell/vt_gpb/KioskProtocol.proto", "vantrell/vt_gpb/VTGPBModelMessages.proto",
          "vantrell/vt_gpb/VTInventoryMessages.proto"},
         false,
         true},
        {"VTGPBModelMessages.proto", "model", {"google/protobuf/descriptor.proto"}, false, true},
    };
    for (const FileRow &row : rows) {
        SCOPED_TRACE(row.name);
        const FileDescriptor *fd = file(row.name);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->package(), row.package);
        EXPECT_EQ(fd->syntax(), FileDescriptor::SYNTAX_PROTO2);
        std::vector<std::string> imports;
        for (int i = 0; i < fd->dependency_count(); ++i)
            imports.push_back(fd->dependency(i)->name());
        EXPECT_EQ(imports, row.imports);
        google::protobuf::FileDescriptorProto proto;
        fd->CopyTo(&proto);
        EXPECT_EQ(proto.options().has_optimize_for(), row.optimizeForSpeedSet);
        EXPECT_EQ(fd->options().optimize_for(), google::protobuf::FileOptions::SPEED);
        EXPECT_EQ(proto.options().has_cc_generic_services(), row.genericServicesOff);
        EXPECT_EQ(proto.options().has_py_generic_services(), row.genericServicesOff);
        EXPECT_FALSE(fd->options().cc_generic_services());
        EXPECT_EQ(fd->service_count(), 0);
    }
}

TEST(SchemaFiles, FieldOptionsOfTheModelFile)
{
    const FileDescriptor *fd = file("VTGPBModelMessages.proto");
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->message_type_count(), 0);
    ASSERT_EQ(fd->extension_count(), 2);
    const struct
    {
        const char *name;
        int number;
        FieldDescriptor::Type type;
    } rows[] = {{"header_name", 52001, FieldDescriptor::TYPE_STRING}, {"visible", 52002, FieldDescriptor::TYPE_BOOL}};
    for (int i = 0; i < 2; ++i) {
        const FieldDescriptor *ext = fd->extension(i);
        EXPECT_EQ(ext->name(), rows[i].name);
        EXPECT_EQ(ext->full_name(), std::string("model.") + rows[i].name);
        EXPECT_EQ(ext->number(), rows[i].number);
        EXPECT_EQ(ext->type(), rows[i].type);
        EXPECT_EQ(labelOf(ext), "optional");
        EXPECT_EQ(ext->containing_type()->full_name(), "google.protobuf.FieldOptions");
    }
}

// Only one map user, no oneof, no packed option, `visible` nowhere, and the
// REST file carries exactly its hundred captions.
TEST(SchemaFiles, FileWideRules)
{
    std::vector<std::string> maps;
    int restCaptions = 0;
    for (const char *name : kOurFiles) {
        SCOPED_TRACE(name);
        forEachMessage(file(name), [&](const Descriptor *d) {
            EXPECT_EQ(d->oneof_decl_count(), 0) << d->full_name();
            for (int i = 0; i < d->field_count(); ++i) {
                const FieldDescriptor *f = d->field(i);
                EXPECT_FALSE(f->options().has_packed()) << f->full_name();
                EXPECT_FALSE(f->options().HasExtension(model::visible)) << f->full_name();
                if (f->is_map())
                    maps.push_back(f->full_name());
                if (f->file()->name() == "vantrell/vt_gpb/VTDjangoRestMessages.proto" && !captionOf(f).empty())
                    ++restCaptions;
            }
        });
    }
    EXPECT_EQ(maps, (std::vector<std::string>{"vt_rest_server.EMMVTAutoEnrolledDevices.devices",
                                              "vt_rest_server.EMMVTModel.devices"}));
    EXPECT_EQ(restCaptions, 100);
}

// ---------------------------------------------------------- declarations

std::vector<std::string> messageNames(const FileDescriptor *fd)
{
    std::vector<std::string> names;
    for (int i = 0; i < fd->message_type_count(); ++i)
        names.push_back(fd->message_type(i)->name());
    return names;
}

std::vector<std::string> enumNames(const FileDescriptor *fd)
{
    std::vector<std::string> names;
    for (int i = 0; i < fd->enum_type_count(); ++i)
        names.push_back(fd->enum_type(i)->name());
    return names;
}

TEST(SchemaDeclarations, InventoryFileOrder)
{
    const FileDescriptor *fd = file("VTInventoryMessages.proto");
    EXPECT_EQ(messageNames(fd), (std::vector<std::string>{"DjangoServerData", "FilesetInfo", "FeatureFlags"}));
    EXPECT_EQ(enumNames(fd),
              (std::vector<std::string>{"LicenseAssignmentType", "ConflictResolutionType", "DEPProfileMDMPolicy"}));
}

TEST(SchemaDeclarations, ServerFileOrder)
{
    const FileDescriptor *fd = file("VTServerMessages.proto");
    const std::vector<std::string> messages = {"NameComment",
                                               "ServerStatus",
                                               "ModelInfo",
                                               "ProxyAuthentication",
                                               "ProxyAuthentications",
                                               "ClientsGroupsModelSettings",
                                               "LoginAdditionalData",
                                               "PreLoginDjangoServerData",
                                               "MdmServerConfiguration",
                                               "LDAPServer",
                                               "DjangoServerDataList",
                                               "NatsConfiguration",
                                               "VPPv2NotificationsStatus",
                                               "CustomPackageConfig",
                                               "Preferences",
                                               "ClientIdentity",
                                               "ClientIdentitySet",
                                               "LDAPExtract",
                                               "LDAPExtractResponse",
                                               "FilesetAndRevisionId",
                                               "FilesetRevisionInfo",
                                               "FilesetData",
                                               "FilesetDataResponse",
                                               "FilesetScriptStatusData",
                                               "FilesetStatusData",
                                               "FilesetStatusDataResponse",
                                               "FilesetDependencies",
                                               "FileSearchData",
                                               "FileSearchDataResponse",
                                               "UserStatusData",
                                               "UserStatusDataResponse",
                                               "MobileClientInfo",
                                               "UserClientGroupCloneData",
                                               "UserClientGroupCloneDataList",
                                               "ObjectKey",
                                               "ObjectKeyList",
                                               "ChangePacket",
                                               "ChangeVectorResponse",
                                               "FileFolderInfo",
                                               "FileFolderInfoData",
                                               "DuplicateFilesetFileInfo",
                                               "DuplicateFilesetFileInfoList",
                                               "DuplicateFilesetReply",
                                               "IDList",
                                               "FilesetIDList",
                                               "FilesetProperty",
                                               "FilesetPropertiesList",
                                               "Association",
                                               "Associations",
                                               "AuditFileData",
                                               "AuditFiles",
                                               "SoftwareUpdateRequest",
                                               "SoftwareUpdateRequestResponse",
                                               "MoveItem",
                                               "MoveItemResponse",
                                               "AuditMoveItem",
                                               "AuditMoveItemResponse",
                                               "DeleteItem",
                                               "DeleteItemResponse",
                                               "AuditDeleteItem",
                                               "AuditDeleteItemResponse",
                                               "CloneItem",
                                               "CloneItemResponse",
                                               "ConvertSmartGroupToStandardResponse",
                                               "PermissionsItemResponse",
                                               "PermissionsItem",
                                               "PartialFileData",
                                               "AuditLockedItem",
                                               "AuditLockedItemResponse",
                                               "AuditUserClientGroupCloneData",
                                               "AuditUserClientGroupCloneDataResponse",
                                               "AuditAssociation",
                                               "AuditAssociationResponse",
                                               "AuditScript",
                                               "AuditScriptResponse",
                                               "AuditPreferences",
                                               "AuditFilesetDependencies",
                                               "AuditFilesetDependenciesResponse",
                                               "AuditChangePacket",
                                               "AdminRequest",
                                               "AdminAnswer"};
    EXPECT_EQ(messages.size(), 81u);
    EXPECT_EQ(messageNames(fd), messages);
    EXPECT_EQ(enumNames(fd),
              (std::vector<std::string>{"AdminRequestType", "LDAPServerType", "LDAPProtocol", "LDAPServerCertCheck",
                                        "DeviceState", "LDAPExtractType", "DeploymentID"}));
    ASSERT_EQ(fd->extension_count(), 2);
    EXPECT_EQ(fd->extension(0)->full_name(), "gpb_server.test_field_int");
    EXPECT_EQ(fd->extension(1)->full_name(), "gpb_server.test_field_string");
}

TEST(SchemaDeclarations, RestFileOrder)
{
    const FileDescriptor *fd = file("VTDjangoRestMessages.proto");
    const std::vector<std::string> messages = {"StringConstants",
                                               "IOSDevice",
                                               "IOSDeviceList",
                                               "MDMCommandStatus",
                                               "MDMProfile",
                                               "MDMAppLinksInfo",
                                               "MDMEnterpriseAppInfo",
                                               "MDMHostedMediaInfo",
                                               "MDMOSUpdate",
                                               "DDMAsset",
                                               "DDMConfiguration",
                                               "MobileDevice",
                                               "MDMVTModelManifest",
                                               "MDMVTModel",
                                               "EMMVTAutoEnrolledDevices",
                                               "EMMVTModel",
                                               "DeviceManifest",
                                               "Association",
                                               "AppLinksList",
                                               "HealthCheck",
                                               "ITunesAppVersionHistory",
                                               "IOSAppLink",
                                               "IOSInstalledApp",
                                               "IOSInstalledProfile",
                                               "IOSInstalledCertificate",
                                               "AppleManagedCertificate",
                                               "IOSManagedApp",
                                               "IOSManagedMedia",
                                               "IOSUser",
                                               "IOSVPPRedemptionCodeAndLink",
                                               "IOSVPPRedemptionEvent",
                                               "IOSVPPManualRedemption",
                                               "IOSVPPManualRedemptionRequest",
                                               "IOSVPPOrderAndCodes",
                                               "IOSVPPRedemptionCodeInventory",
                                               "IOSVPPExcelSpreadsheetUpload",
                                               "IOSVPPManualCodeUpload",
                                               "IOSVPPExcelSpreadsheetUploadResponse",
                                               "IOSIcon",
                                               "IOSFileUpload",
                                               "IOSEnterpriseApp",
                                               "IOSHostedMedia",
                                               "IOSVPPRedemptionCodeAssignment",
                                               "ProfileAttributes",
                                               "DeviceSmartGroups",
                                               "DeviceSmartGroupsList"};
    EXPECT_EQ(messages.size(), 46u);
    EXPECT_EQ(messageNames(fd), messages);
    EXPECT_EQ(enumNames(fd), (std::vector<std::string>{"NoConcurrentRunKey"}));
    EXPECT_EQ(fd->extension_count(), 0);
}

// Enums: values in declaration order, which is not always the numeric one
// (the descriptor lists them in that order to every peer that walks them),
// and the numeric gaps that the server's own enumerators rely on.
TEST(SchemaDeclarations, EnumValues)
{
    const struct
    {
        const char *name;
        std::vector<std::pair<std::string, int>> values;
    } rows[] = {
        {"gpb_server.FilesetInfo.Type",
         {{"ITUNES_APP", 1},
          {"ENTERPRISE_APP", 2},
          {"PROFILE", 3},
          {"HOSTED_MEDIA", 4},
          {"OS_UPDATE", 5},
          {"POLICY_FRAGMENT", 6},
          {"PLAY_STORE_APP", 7},
          {"DDM_ASSET", 8},
          {"DDM_CONFIGURATION", 9}}},
        {"gpb_server.LicenseAssignmentType",
         {{"kAssignLicenseToUser", 1}, {"kAssignLicenseToDevice", 2}, {"kAssignLicenseToDeviceIfPossible", 3}}},
        {"gpb_server.ConflictResolutionType",
         {{"kConflictResolutionNotSet", 0},
          {"kConflictResolutionRemoveNew", 1},
          {"kConflictResolutionRemoveOld", 2},
          {"kConflictResolutionReplaceOld", 3}}},
        {"gpb_server.DEPProfileMDMPolicy",
         {{"kDEPProfileMDMPolicyTrustChain", 0}, {"kDEPProfileMDMPolicyCertificate", 1}}},
        {"gpb_server.ProxyAuthentication.ProxyProtocol", {{"HTTPProtocol", 0}, {"SOCKSProtocol", 1}}},
        {"gpb_server.ClientsGroupsModelSettings.Constants",
         {{"kDefaultCgmIfRefreshInterval", 60}, {"kDefaultCgmIfMaxSize", 150000}}},
        {"gpb_server.FilesetScriptStatusData.Type", {{"Executable", 0}, {"Installer", 1}}},
        {"gpb_server.DeviceState", {{"kTracked", 0}, {"kUntracked", 3}}},
        {"gpb_server.LDAPServerType",
         {{"ActiveDirectory", 0}, {"OpenDirectory", 1}, {"NovelleDirectory", 2}, {"SambaLDAP", 3}}},
        {"gpb_server.LDAPProtocol", {{"LDAP", 0}, {"LDAPS", 1}, {"STARTTLS", 2}}},
        {"gpb_server.LDAPServerCertCheck", {{"CHECK_VALIDITY", 0}, {"CHECK_NONE", 1}}},
        {"gpb_server.LDAPExtractType",
         {{"LDAPTypeGroup", 1},
          {"LDAPTypeUser", 2},
          {"LDAPTypeComputer", 3},
          {"LDAPTypeClone", 4},
          {"LDAPTypeDomain", 5},
          {"LDAPTypeGroupClone", 6}}},
        {"gpb_server.DeploymentID", {{"NO_DEPLOYMENT", 0}}},
        {"vt_rest_server.HealthCheck.FcmStatus",
         {{"FCM_STATUS_OK", 0},
          {"FCM_STATUS_CONFIGURATION_ERROR", 1},
          {"FCM_STATUS_NO_API_KEY", 2},
          {"FCM_STATUS_NO_PROJECT_NUMBER", 3},
          {"FCM_STATUS_UNKNOWN", 4}}},
        {"vt_rest_server.Association.Type",
         {{"ITUNES_APP", 1},
          {"ENTERPRISE_APP", 2},
          {"BOOK", 3},
          {"PROFILE", 4},
          {"HOSTED_MEDIA", 5},
          {"OS_UPDATE", 6},
          {"GOOGLE_POLICY_FRAGMENT", 7},
          {"WINDOWS_MDM_PROFILE", 8},
          {"DDM_CONFIGURATION", 9},
          {"VANTRELL_POLICY", 10}}},
        {"vt_rest_server.IOSDevice.Columns", {{"NUM_DEFAULT_INVENTORY_COLUMNS", 8}}},
        {"vt_rest_server.MDMCommandStatus.CommandStatus",
         {{"NOT_SENT", 0},
          {"ACKNOWLEDGED", 1},
          {"COMMAND_ERROR", 2},
          {"COMMAND_FORMAT_ERROR", 3},
          {"NOT_NOW", 4},
          {"SENT", 5}}},
        {"vt_rest_server.IOSAppLink.Type", {{"IOS_APP", 1}, {"OSX_APP", 3}, {"BOOK", 2}, {"UNIVERSAL_APP", 4}}},
        {"vt_rest_server.IOSFileUpload.UploadType",
         {{"APPLICATION", 1}, {"MEDIA_EPUB", 2}, {"MEDIA_PDF", 3}, {"MEDIA_IBOOKS", 4}}},
        {"vt_rest_server.IOSVPPRedemptionEvent.ReasonType", {{"PROPER", 1}, {"MANUAL", 2}}},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUploadResponse.UploadResultMask",
         {{"UNKNOWN_APPLINK", 1}, {"DATA_ERROR", 4}}},
        {"vt_rest_server.NoConcurrentRunKey",
         {{"VPP_ORGANIZATION_KEY", 0},
          {"DASHBOARD_DATA_KEY", 1},
          {"APN_SENDING_KEY", 2},
          {"FCM_STATUS_KEY", 3},
          {"CHROMEBOOK_SYNC_KEY", 4},
          {"CLASSROOM_PROFILES_KEY", 5},
          {"LDAP_CUSTOM_FIELD_SYNC_KEY", 6},
          {"MODEL_UPDATE_SYNC_KEY", 7},
          {"IOS_COMMANDS_UPDATING_KEY", 8},
          {"EMM_SYNC_PUSH_KEY", 9},
          {"EMM_SYNC_PULL_KEY", 10},
          {"START_OPERATION_SYNC_KEY", 11},
          {"UPDATES_INSTALL_SYNC_KEY", 12},
          {"MODEL_UPDATE_RUNNING_KEY", 14},
          {"DEP_SYNC_KEY", 15},
          {"DUPLICATE_FS_SYNC_KEY", 16}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const EnumDescriptor *e = pool()->FindEnumTypeByName(row.name);
        ASSERT_NE(e, nullptr);
        std::vector<std::pair<std::string, int>> values;
        for (int i = 0; i < e->value_count(); ++i)
            values.emplace_back(e->value(i)->name(), e->value(i)->number());
        EXPECT_EQ(values, row.values);
    }
}

TEST(SchemaDeclarations, AdminRequestTypeHasItsHundredAndFiveValues)
{
    const EnumDescriptor *e = gpb_server::AdminRequestType_descriptor();
    ASSERT_EQ(e->value_count(), 105);
    EXPECT_EQ(e->value(0)->name(), "VTS_ADMIN_NO_REQUEST");
    EXPECT_EQ(e->value(0)->number(), 0);
    EXPECT_EQ(e->value(104)->name(), "VTS_RESTART_GRAFANA_SERVICE");
    EXPECT_EQ(e->value(104)->number(), 123);
    // 124 is declared between 62 and 63.
    const EnumDescriptor *found = e;
    const int index124 = found->FindValueByNumber(124)->index();
    EXPECT_EQ(e->value(index124 - 1)->name(), "VTS_DELETE_FILESET_OBJECTS");
    EXPECT_EQ(e->value(index124 + 1)->name(), "VTS_DELETE_FILESET_GROUP");
    for (int absent : {8, 9, 10, 11, 13, 20, 21, 35, 42, 43, 47, 54, 60, 66, 67, 73, 76, 110, 113, 114})
        EXPECT_EQ(e->FindValueByNumber(absent), nullptr) << absent;
}

// ----------------------------------------------------------------- fields

struct FieldRow
{
    const char *field; // full name
    int number;
    const char *label;
    const char *type;
    const char *defaultValue; // as declared, "" when none
    const char *caption;      // header_name, "" when none
};

TEST(SchemaFields, NumbersLabelsTypesDefaultsAndCaptions)
{
    const FieldRow rows[] = {
        // shared inventory settings
        {"gpb_server.DjangoServerData.host", 1, "optional", "string", "\"localhost\"", ""},
        {"gpb_server.DjangoServerData.server_ssl_port", 2, "optional", "int32", "20445", ""},
        {"gpb_server.DjangoServerData.shared_secret", 4, "optional", "string", "\"\"", ""},
        {"gpb_server.DjangoServerData.enable_server", 5, "optional", "bool", "true", ""},
        {"gpb_server.DjangoServerData.machine_id", 8, "optional", "string", "", ""},
        {"gpb_server.FilesetInfo.fileset_id", 1, "required", "uint32", "", ""},
        {"gpb_server.FilesetInfo.fs_type", 2, "optional", "gpb_server.FilesetInfo.Type", "", ""},
        {"gpb_server.FeatureFlags.kiosk_policy_enabled", 1, "optional", "bool", "true", ""},
        {"gpb_server.FeatureFlags.is_http_filesets_enabled", 3, "optional", "bool", "", ""},
        {"gpb_server.FeatureFlags.new_deployments_enabled", 4, "optional", "bool", "true", ""},
        // server status and login
        {"gpb_server.ServerStatus.model_number", 1, "required", "int32", "", ""},
        {"gpb_server.ServerStatus.runtime_environment", 30, "optional", "string", "", ""},
        {"gpb_server.LoginAdditionalData.vtxserver_admin_port", 5, "optional", "int32", "20016", ""},
        {"gpb_server.LoginAdditionalData.vtxserver_server_ssl_port", 7, "optional", "int32", "20017", ""},
        {"gpb_server.LoginAdditionalData.emm_android_enabled", 9, "optional", "bool", "false", ""},
        {"gpb_server.LoginAdditionalData.feature_flags", 10, "required", "gpb_server.FeatureFlags", "", ""},
        {"gpb_server.LoginAdditionalData.clients_groups_model_settings", 12, "required",
         "gpb_server.ClientsGroupsModelSettings", "", ""},
        // identities
        {"gpb_server.ClientIdentity.clientName", 1, "required", "string", "", ""},
        {"gpb_server.ClientIdentity.shortName", 2, "required", "string", "", ""},
        {"gpb_server.ClientIdentitySet.ucgId", 2, "optional", "uint64", "", ""},
        {"gpb_server.ClientIdentitySet.client", 1, "repeated", "gpb_server.ClientIdentity", "", ""},
        {"gpb_server.test_field_int", 101, "optional", "int32", "", "Test Field Integer"},
        {"gpb_server.test_field_string", 102, "optional", "string", "", ""},
        // preferences and services
        {"gpb_server.ProxyAuthentication.protocol", 1, "required", "gpb_server.ProxyAuthentication.ProxyProtocol", "",
         ""},
        {"gpb_server.ProxyAuthentication.password", 5, "required", "string", "", ""},
        {"gpb_server.MdmServerConfiguration.server_ssl_port", 3, "optional", "int32", "20443", ""},
        {"gpb_server.MdmServerConfiguration.admin_ssl_port", 4, "optional", "int32", "20445", ""},
        {"gpb_server.MdmServerConfiguration.shared_secret", 5, "optional", "string", "\"\"", ""},
        {"gpb_server.MdmServerConfiguration.inventory_interval", 6, "optional", "uint32", "24", ""},
        {"gpb_server.MdmServerConfiguration.fast_smart_group_inventory_refresh_period", 11, "optional", "int32", "1",
         ""},
        {"gpb_server.MdmServerConfiguration.inventory_clear_ldap_custom_field_if_no_match", 10, "optional", "bool",
         "false", ""},
        {"gpb_server.NatsConfiguration.servers", 1, "repeated", "string", "", ""},
        {"gpb_server.NatsConfiguration.ca", 4, "required", "string", "", ""},
        {"gpb_server.NatsConfiguration.expected_hostname", 5, "required", "string", "", ""},
        {"gpb_server.NatsConfiguration.client_private_key", 7, "optional", "string", "", ""},
        {"gpb_server.CustomPackageConfig.sync_computer_name", 1, "required", "bool", "true", ""},
        {"gpb_server.CustomPackageConfig.verify_interval", 3, "required", "uint32", "120", ""},
        {"gpb_server.CustomPackageConfig.tornel5_address", 11, "optional", "string", "\"no.tornel.set\"", ""},
        {"gpb_server.Preferences.serverName", 1, "required", "string", "", ""},
        {"gpb_server.Preferences.ldapServer", 3, "repeated", "gpb_server.LDAPServer", "", ""},
        {"gpb_server.Preferences.inventorysettings", 14, "optional", "gpb_server.DjangoServerData", "", ""},
        {"gpb_server.Preferences.default_license_assignment", 24, "optional", "gpb_server.LicenseAssignmentType",
         "kAssignLicenseToDeviceIfPossible", ""},
        {"gpb_server.Preferences.committed_auto_conflict_resolution_type", 29, "optional",
         "gpb_server.ConflictResolutionType", "kConflictResolutionNotSet", ""},
        {"gpb_server.Preferences.default_device_state", 31, "optional", "gpb_server.DeviceState", "kUntracked", ""},
        {"gpb_server.Preferences.tornel_upgrade_deadline", 33, "optional", "uint32", "7", ""},
        {"gpb_server.Preferences.win_custom_client_package", 38, "optional", "gpb_server.CustomPackageConfig", "", ""},
        // directory
        {"gpb_server.LDAPServer.id", 1, "required", "int64", "", ""},
        {"gpb_server.LDAPServer.port", 3, "optional", "uint32", "389", ""},
        {"gpb_server.LDAPServer.orphanChangeLimit", 12, "optional", "uint32", "50", ""},
        {"gpb_server.LDAPServer.server_cert_check", 14, "optional", "gpb_server.LDAPServerCertCheck", "", ""},
        {"gpb_server.LDAPExtract.uidPart", 11, "optional", "string", "", ""},
        {"gpb_server.LDAPExtract.flags", 9, "optional", "uint32", "0", ""},
        // filesets
        {"gpb_server.FilesetRevisionInfo.propertiesXML", 8, "required", "bytes", "", ""},
        {"gpb_server.FilesetScriptStatusData.script_type", 6, "optional", "gpb_server.FilesetScriptStatusData.Type",
         "Executable", ""},
        {"gpb_server.FilesetStatusData.fs_revision_id", 1, "required", "uint32", "", "Fileset Revision ID"},
        {"gpb_server.FilesetStatusData.user_id", 2, "required", "uint64", "", ""},
        {"gpb_server.FilesetStatusData.status_date", 4, "optional", "uint32", "", "When"},
        {"gpb_server.FilesetStatusData.name", 9, "optional", "string", "", "Client Name"},
        {"gpb_server.FilesetStatusData.is_selected_by_default", 14, "optional", "bool", "true", ""},
        {"gpb_server.FilesetIDList.is_ios", 2, "required", "bool", "", ""},
        {"gpb_server.FilesetProperty.plist_data", 3, "optional", "bytes", "", ""},
        {"gpb_server.FilesetProperty.found", 4, "required", "bool", "", ""},
        {"gpb_server.FilesetProperty.askAgainLater", 5, "optional", "bool", "", ""},
        // files and folders
        {"gpb_server.FileFolderInfo.fileset_id", 10, "optional", "uint32", "0", ""},
        {"gpb_server.FileFolderInfo.type", 28, "required", "uint32", "", ""},
        {"gpb_server.FileFolderInfo.fileset_revision", 29, "optional", "uint32", "0", ""},
        {"gpb_server.FileFolderInfo.data_size", 22, "optional", "int64", "", ""},
        {"gpb_server.FileFolderInfo.security_descriptor", 50, "optional", "bytes", "", ""},
        {"gpb_server.PartialFileData.hash", 2, "optional", "bytes", "", ""},
        // clients and change packets
        {"gpb_server.UserStatusData.filesetData", 13, "repeated", "gpb_server.FilesetStatusData", "", ""},
        {"gpb_server.UserClientGroupCloneData.SerialOrMAC", 30, "optional", "string", "", ""},
        {"gpb_server.IDList.ids", 1, "repeated", "uint64", "", ""},
        {"gpb_server.ObjectKey.objectType", 2, "required", "uint32", "", ""},
        {"gpb_server.ChangePacket.change_type", 3, "required", "gpb_server.AdminRequestType", "", ""},
        {"gpb_server.ChangePacket.filesetRevision", 32, "optional", "gpb_server.ObjectKey", "", ""},
        {"gpb_server.ChangePacket.payload", 13, "optional", "bytes", "", ""},
        {"gpb_server.ConvertSmartGroupToStandardResponse.items", 1, "required", "gpb_server.ObjectKeyList", "", ""},
        // associations
        {"gpb_server.Association.fileset_or_group_id", 2, "required", "uint32", "", "Fileset"},
        {"gpb_server.Association.user_id", 3, "required", "uint64", "", "Client/Group/Clone"},
        {"gpb_server.Association.id", 1, "optional", "uint32", "", "ID"},
        {"gpb_server.Association.is_kiosk", 10, "optional", "bool", "", "Type"},
        {"gpb_server.Association.is_imaging", 12, "optional", "bool", "", ""},
        {"gpb_server.Association.license_assignment", 17, "optional", "gpb_server.LicenseAssignmentType",
         "kAssignLicenseToUser", "License Assignment"},
        {"gpb_server.Association.reboot_deadline_date", 18, "optional", "uint32", "", "Reboot deadline"},
        {"gpb_server.Association.pinned_fileset_revisions", 21, "repeated", "uint32", "", "Revision"},
        {"gpb_server.Association.windrvfsids", 13, "repeated", "uint32", "", ""},
        {"gpb_server.Association.fs_name", 15, "optional", "bool", "", "Fake Column Fileset Name"},
        {"gpb_server.Association.user_name", 16, "optional", "bool", "", "Fake Column Client/Group/Clone Name"},
        // audit and admin
        {"gpb_server.AuditScript.wait", 4, "optional", "bool", "true", ""},
        {"gpb_server.AuditScript.dos_window", 6, "optional", "bool", "false", ""},
        {"gpb_server.AuditPreferences.prefs", 1, "required", "gpb_server.Preferences", "", ""},
        {"gpb_server.AuditChangePacket.revisionstr", 19, "optional", "string", "", ""},
        {"gpb_server.AdminRequest.requestType", 2, "required", "gpb_server.AdminRequestType", "", ""},
        {"gpb_server.AdminRequest.datafield9", 12, "optional", "uint64", "", ""},
        {"gpb_server.AdminAnswer.requestType", 1, "required", "gpb_server.AdminRequestType", "", ""},
        {"gpb_server.AdminAnswer.datafield8", 11, "optional", "uint64", "", ""},
        // REST: service data
        {"vt_rest_server.HealthCheck.fcm_status", 4, "optional", "vt_rest_server.HealthCheck.FcmStatus", "", ""},
        {"vt_rest_server.HealthCheck.version_match", 7, "optional", "bool", "", ""},
        {"vt_rest_server.StringConstants.auto_enroll_manifest_udid", 1, "optional", "string",
         "\"auto_enroll_manifest_udid\"", ""},
        {"vt_rest_server.DeviceSmartGroups.smart_group_ids", 2, "repeated", "uint64", "", ""},
        // REST: profiles, associations, manifests
        {"vt_rest_server.ProfileAttributes.osx", 1, "optional", "bool", "true", ""},
        {"vt_rest_server.ProfileAttributes.users", 3, "optional", "bool", "false", ""},
        {"vt_rest_server.ProfileAttributes.reinstall", 5, "optional", "bool", "true", ""},
        {"vt_rest_server.ProfileAttributes.forceMCX", 6, "optional", "bool", "false", ""},
        {"vt_rest_server.ProfileAttributes.contains_commands", 8, "optional", "bool", "false", ""},
        {"vt_rest_server.Association.type", 1, "required", "vt_rest_server.Association.Type", "", ""},
        {"vt_rest_server.Association.is_kiosk", 2, "required", "bool", "", ""},
        {"vt_rest_server.Association.license_assignment", 9, "optional", "gpb_server.LicenseAssignmentType",
         "kAssignLicenseToUser", ""},
        {"vt_rest_server.Association.deployment_id", 14, "optional", "uint64", "", ""},
        {"vt_rest_server.DeviceManifest.associations", 2, "repeated", "vt_rest_server.Association", "", ""},
        {"vt_rest_server.MDMVTModelManifest.manifest_id", 2, "required", "int64", "", ""},
        {"vt_rest_server.MobileDevice.ucg_id", 3, "required", "uint64", "", ""},
        // REST: device-management models
        {"vt_rest_server.MDMVTModel.kiosk_categories", 15, "optional", "gpb_kiosk.KioskCategoryResponse", "", ""},
        {"vt_rest_server.MDMVTModel.version", 17, "optional", "string", "", ""},
        {"vt_rest_server.MDMProfile.kiosk_info", 3, "optional", "gpb_kiosk.KioskInfo", "", ""},
        {"vt_rest_server.MDMProfile.reinstall", 7, "optional", "bool", "", ""},
        {"vt_rest_server.MDMProfile.modified", 11, "optional", "bool", "false", ""},
        {"vt_rest_server.MDMAppLinksInfo.configuration", 4, "optional", "string", "", ""},
        {"vt_rest_server.MDMEnterpriseAppInfo.configuration", 3, "optional", "string", "", ""},
        {"vt_rest_server.MDMEnterpriseAppInfo.lockable", 14, "optional", "bool", "", ""},
        {"vt_rest_server.MDMOSUpdate.kiosk_info", 5, "optional", "gpb_kiosk.KioskInfo", "", ""},
        {"vt_rest_server.DDMConfiguration.linked_asset_ids", 8, "repeated", "uint32", "", ""},
        {"vt_rest_server.DDMAsset.modified", 5, "optional", "bool", "false", ""},
        {"vt_rest_server.EMMVTModel.devices", 1, "map", "vt_rest_server.EMMVTModel.DevicesEntry", "", ""},
        {"vt_rest_server.EMMVTModel.auto_enrollment_manifest_id", 14, "optional", "int64", "", ""},
        {"vt_rest_server.EMMVTAutoEnrolledDevices.enterprise_name", 2, "required", "string", "", ""},
        // REST: iOS device records
        {"vt_rest_server.IOSDevice.device_capacity", 13, "optional", "float", "", ""},
        {"vt_rest_server.IOSDevice.battery_level", 76, "optional", "float", "", ""},
        {"vt_rest_server.IOSDevice.ucgid", 66, "optional", "uint64", "", "Vantrell Client id"},
        {"vt_rest_server.IOSDevice.last_cloud_backup_date", 112, "optional", "int32", "", ""},
        {"vt_rest_server.IOSDevice.enroll_date", 69, "optional", "uint32", "", ""},
        {"vt_rest_server.IOSDevice.managed_certificates", 143, "repeated", "vt_rest_server.AppleManagedCertificate", "",
         ""},
        {"vt_rest_server.IOSDevice.managed_apple_id_default_domains", 135, "repeated", "string", "", ""},
        {"vt_rest_server.IOSDevice.os_name", 144, "optional", "string", "", ""},
        {"vt_rest_server.MDMCommandStatus.status", 2, "optional", "vt_rest_server.MDMCommandStatus.CommandStatus", "",
         "Status"},
        {"vt_rest_server.IOSInstalledApp.bundle_size", 6, "optional", "fixed64", "", "Bundle Size"},
        {"vt_rest_server.IOSInstalledCertificate.is_ca", 17, "optional", "bool", "", "Is CA"},
        {"vt_rest_server.AppleManagedCertificate.is_ca", 18, "optional", "bool", "", "Is CA"},
        {"vt_rest_server.IOSManagedApp.app_config_state", 8, "optional", "string", "", "App-Config State"},
        {"vt_rest_server.IOSUser.data_quota", 4, "optional", "uint64", "", "Data Quota"},
        // REST: app catalogue and redemption codes
        {"vt_rest_server.IOSAppLink.management_flags", 10, "optional", "uint32", "0", ""},
        {"vt_rest_server.IOSAppLink.type", 20, "optional", "vt_rest_server.IOSAppLink.Type", "IOS_APP", ""},
        {"vt_rest_server.IOSAppLink.price", 22, "optional", "float", "", ""},
        {"vt_rest_server.ITunesAppVersionHistory.external_id", 2, "required", "uint64", "", ""},
        {"vt_rest_server.IOSEnterpriseApp.management_flags", 9, "optional", "uint32", "0", ""},
        {"vt_rest_server.IOSIcon.data", 2, "required", "bytes", "", ""},
        {"vt_rest_server.IOSFileUpload.kind", 1, "required", "vt_rest_server.IOSFileUpload.UploadType", "", ""},
        {"vt_rest_server.IOSVPPOrderAndCodes.upload_date", 7, "optional", "int32", "", ""},
        {"vt_rest_server.IOSVPPRedemptionEvent.redeem_date", 5, "optional", "uint32", "", ""},
        {"vt_rest_server.IOSVPPRedemptionEvent.reason_type", 11, "optional",
         "vt_rest_server.IOSVPPRedemptionEvent.ReasonType", "", ""},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUploadResponse.upload_result_mask", 2, "required", "int32", "", ""},
        {"vt_rest_server.IOSVPPRedemptionCodeAssignment.vpp_code", 1, "repeated", "string", "", ""},
    };
    for (const FieldRow &row : rows) {
        SCOPED_TRACE(row.field);
        const FieldDescriptor *f = pool()->FindFieldByName(row.field);
        if (f == nullptr)
            f = pool()->FindExtensionByName(row.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->number(), row.number);
        EXPECT_EQ(labelOf(f), row.label);
        EXPECT_EQ(typeOf(f), row.type);
        EXPECT_EQ(declaredDefault(f), row.defaultValue);
        EXPECT_EQ(captionOf(f), row.caption);
    }
}

// Declaration order where it differs from number order: reflection, the
// variant conversions and the display columns follow it.
TEST(SchemaFields, DeclarationOrder)
{
    const struct
    {
        const char *message;
        std::vector<int> numbers; // the first fields, in declaration order
    } rows[] = {
        {"gpb_server.DjangoServerData", {1, 2, 4, 5, 6, 7, 8}},
        {"gpb_server.ClientIdentitySet", {2, 1}},
        {"gpb_server.MdmServerConfiguration", {1, 3, 4, 5, 6, 7, 11, 10}},
        {"gpb_server.LDAPExtract", {1, 2, 3, 4, 5, 6, 11, 7, 8, 9, 10}},
        {"gpb_server.FileFolderInfo", {1, 2, 3, 10, 11, 28, 29, 4, 5, 6, 7, 8, 20, 21, 24, 25, 22, 23, 26, 27, 50}},
        {"gpb_server.UserStatusData", {1, 2, 3, 4, 5, 6, 7, 8, 20, 25, 26, 27, 28, 29, 13}},
        {"gpb_server.ChangePacket", {3, 4, 6, 7, 8, 32, 9, 10, 11, 12, 20, 21, 22, 23, 24, 25, 13, 26, 30}},
        {"gpb_server.Association", {2, 3, 4, 5, 6, 7, 1, 10, 11, 12, 17, 18, 19, 20, 21, 22, 13, 14, 15, 16}},
        {"gpb_server.AuditChangePacket", {1, 2, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"vt_rest_server.HealthCheck", {1, 2, 3, 4, 7}},
        {"vt_rest_server.Association", {1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"vt_rest_server.IOSDevice", {1, 2, 10, 11, 81, 70, 80, 12, 69, 5, 6, 7, 3, 4, 68}},
        {"vt_rest_server.MDMCommandStatus", {1, 2, 10, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
        {"vt_rest_server.IOSInstalledApp", {1, 2, 3, 8, 6, 7, 9}},
        {"vt_rest_server.IOSInstalledProfile", {1, 9, 2, 3, 4, 5, 6, 7, 8, 10}},
        {"vt_rest_server.MDMEnterpriseAppInfo", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"vt_rest_server.IOSVPPOrderAndCodes", {11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"vt_rest_server.IOSVPPRedemptionEvent", {1, 3, 2, 8, 9, 6, 5, 4, 11, 7, 10}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        const Descriptor *d = pool()->FindMessageTypeByName(row.message);
        ASSERT_NE(d, nullptr);
        ASSERT_GE(d->field_count(), int(row.numbers.size()));
        std::vector<int> numbers;
        for (size_t i = 0; i < row.numbers.size(); ++i)
            numbers.push_back(d->field(int(i))->number());
        EXPECT_EQ(numbers, row.numbers);
    }
    const Descriptor *device = vt_rest_server::IOSDevice::descriptor();
    EXPECT_EQ(device->field_count(), 133);
    EXPECT_EQ(device->field(device->field_count() - 1)->name(), "os_name");
    EXPECT_EQ(device->FindFieldByName("ucgid")->index(), 74);
}

// Field counts of every message of this share, so a lost or doubled field
// anywhere shows up even where no row above looks.
TEST(SchemaFields, EveryMessageHasItsFieldCount)
{
    const std::pair<const char *, int> rows[] = {
        {"gpb_server.DjangoServerData", 7},
        {"gpb_server.FilesetInfo", 4},
        {"gpb_server.FeatureFlags", 4},
        {"gpb_server.NameComment", 3},
        {"gpb_server.ServerStatus", 13},
        {"gpb_server.ModelInfo", 1},
        {"gpb_server.ProxyAuthentication", 5},
        {"gpb_server.ProxyAuthentications", 1},
        {"gpb_server.ClientsGroupsModelSettings", 2},
        {"gpb_server.LoginAdditionalData", 7},
        {"gpb_server.PreLoginDjangoServerData", 2},
        {"gpb_server.MdmServerConfiguration", 8},
        {"gpb_server.LDAPServer", 16},
        {"gpb_server.DjangoServerDataList", 1},
        {"gpb_server.NatsConfiguration", 6},
        {"gpb_server.VPPv2NotificationsStatus", 2},
        {"gpb_server.CustomPackageConfig", 12},
        {"gpb_server.Preferences", 28},
        {"gpb_server.ClientIdentity", 3},
        {"gpb_server.ClientIdentitySet", 2},
        {"gpb_server.LDAPExtract", 11},
        {"gpb_server.LDAPExtractResponse", 1},
        {"gpb_server.FilesetAndRevisionId", 2},
        {"gpb_server.FilesetRevisionInfo", 13},
        {"gpb_server.FilesetData", 10},
        {"gpb_server.FilesetDataResponse", 1},
        {"gpb_server.FilesetScriptStatusData", 6},
        {"gpb_server.FilesetStatusData", 16},
        {"gpb_server.FilesetStatusDataResponse", 1},
        {"gpb_server.FilesetDependencies", 2},
        {"gpb_server.FileSearchData", 5},
        {"gpb_server.FileSearchDataResponse", 1},
        {"gpb_server.UserStatusData", 15},
        {"gpb_server.UserStatusDataResponse", 1},
        {"gpb_server.MobileClientInfo", 5},
        {"gpb_server.UserClientGroupCloneData", 13},
        {"gpb_server.UserClientGroupCloneDataList", 1},
        {"gpb_server.ObjectKey", 2},
        {"gpb_server.ObjectKeyList", 1},
        {"gpb_server.ChangePacket", 19},
        {"gpb_server.ChangeVectorResponse", 1},
        {"gpb_server.FileFolderInfo", 21},
        {"gpb_server.FileFolderInfoData", 1},
        {"gpb_server.DuplicateFilesetFileInfo", 4},
        {"gpb_server.DuplicateFilesetFileInfoList", 2},
        {"gpb_server.DuplicateFilesetReply", 3},
        {"gpb_server.IDList", 1},
        {"gpb_server.FilesetIDList", 2},
        {"gpb_server.FilesetProperty", 5},
        {"gpb_server.FilesetPropertiesList", 1},
        {"gpb_server.Association", 20},
        {"gpb_server.Associations", 1},
        {"gpb_server.AuditFileData", 5},
        {"gpb_server.AuditFiles", 1},
        {"gpb_server.SoftwareUpdateRequest", 3},
        {"gpb_server.SoftwareUpdateRequestResponse", 1},
        {"gpb_server.MoveItem", 2},
        {"gpb_server.MoveItemResponse", 1},
        {"gpb_server.AuditMoveItem", 3},
        {"gpb_server.AuditMoveItemResponse", 1},
        {"gpb_server.DeleteItem", 3},
        {"gpb_server.DeleteItemResponse", 1},
        {"gpb_server.AuditDeleteItem", 3},
        {"gpb_server.AuditDeleteItemResponse", 1},
        {"gpb_server.CloneItem", 3},
        {"gpb_server.CloneItemResponse", 1},
        {"gpb_server.ConvertSmartGroupToStandardResponse", 1},
        {"gpb_server.PermissionsItemResponse", 1},
        {"gpb_server.PermissionsItem", 2},
        {"gpb_server.PartialFileData", 2},
        {"gpb_server.AuditLockedItem", 3},
        {"gpb_server.AuditLockedItemResponse", 1},
        {"gpb_server.AuditUserClientGroupCloneData", 4},
        {"gpb_server.AuditUserClientGroupCloneDataResponse", 1},
        {"gpb_server.AuditAssociation", 6},
        {"gpb_server.AuditAssociationResponse", 1},
        {"gpb_server.AuditScript", 6},
        {"gpb_server.AuditScriptResponse", 1},
        {"gpb_server.AuditPreferences", 3},
        {"gpb_server.AuditFilesetDependencies", 2},
        {"gpb_server.AuditFilesetDependenciesResponse", 1},
        {"gpb_server.AuditChangePacket", 17},
        {"gpb_server.AdminRequest", 12},
        {"gpb_server.AdminAnswer", 11},
        {"vt_rest_server.StringConstants", 1},
        {"vt_rest_server.IOSDevice", 133},
        {"vt_rest_server.IOSDeviceList", 1},
        {"vt_rest_server.MDMCommandStatus", 12},
        {"vt_rest_server.MDMProfile", 10},
        {"vt_rest_server.MDMAppLinksInfo", 15},
        {"vt_rest_server.MDMEnterpriseAppInfo", 14},
        {"vt_rest_server.MDMHostedMediaInfo", 3},
        {"vt_rest_server.MDMOSUpdate", 6},
        {"vt_rest_server.DDMAsset", 5},
        {"vt_rest_server.DDMConfiguration", 9},
        {"vt_rest_server.MobileDevice", 5},
        {"vt_rest_server.MDMVTModelManifest", 2},
        {"vt_rest_server.MDMVTModel", 11},
        {"vt_rest_server.EMMVTAutoEnrolledDevices", 2},
        {"vt_rest_server.EMMVTModel", 4},
        {"vt_rest_server.DeviceManifest", 2},
        {"vt_rest_server.Association", 15},
        {"vt_rest_server.AppLinksList", 1},
        {"vt_rest_server.HealthCheck", 5},
        {"vt_rest_server.ITunesAppVersionHistory", 2},
        {"vt_rest_server.IOSAppLink", 34},
        {"vt_rest_server.IOSInstalledApp", 17},
        {"vt_rest_server.IOSInstalledProfile", 10},
        {"vt_rest_server.IOSInstalledCertificate", 20},
        {"vt_rest_server.AppleManagedCertificate", 21},
        {"vt_rest_server.IOSManagedApp", 8},
        {"vt_rest_server.IOSManagedMedia", 6},
        {"vt_rest_server.IOSUser", 5},
        {"vt_rest_server.IOSVPPRedemptionCodeAndLink", 3},
        {"vt_rest_server.IOSVPPRedemptionEvent", 11},
        {"vt_rest_server.IOSVPPManualRedemption", 4},
        {"vt_rest_server.IOSVPPManualRedemptionRequest", 1},
        {"vt_rest_server.IOSVPPOrderAndCodes", 11},
        {"vt_rest_server.IOSVPPRedemptionCodeInventory", 2},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUpload", 2},
        {"vt_rest_server.IOSVPPManualCodeUpload", 3},
        {"vt_rest_server.IOSVPPExcelSpreadsheetUploadResponse", 3},
        {"vt_rest_server.IOSIcon", 2},
        {"vt_rest_server.IOSFileUpload", 7},
        {"vt_rest_server.IOSEnterpriseApp", 13},
        {"vt_rest_server.IOSHostedMedia", 8},
        {"vt_rest_server.IOSVPPRedemptionCodeAssignment", 1},
        {"vt_rest_server.ProfileAttributes", 8},
        {"vt_rest_server.DeviceSmartGroups", 2},
        {"vt_rest_server.DeviceSmartGroupsList", 1},
    };
    size_t seen = 0;
    for (const auto &[name, count] : rows) {
        const Descriptor *d = pool()->FindMessageTypeByName(name);
        ASSERT_NE(d, nullptr) << name;
        EXPECT_EQ(d->field_count(), count) << name;
        ++seen;
    }
    size_t declared = 0;
    for (const char *name : {"VTInventoryMessages.proto", "VTServerMessages.proto", "VTDjangoRestMessages.proto"})
        forEachMessage(file(name), [&](const Descriptor *d) { declared += d->options().map_entry() ? 0 : 1; });
    EXPECT_EQ(seen, declared);
}

TEST(SchemaFields, ExtensionRanges)
{
    for (const Descriptor *d :
         {gpb_server::ClientIdentity::descriptor(), gpb_server::FilesetStatusData::descriptor()}) {
        SCOPED_TRACE(d->full_name());
        ASSERT_EQ(d->extension_range_count(), 1);
        EXPECT_EQ(d->extension_range(0)->start, 100);
        EXPECT_EQ(d->extension_range(0)->end, 201); // exclusive
    }
    const FieldDescriptor *ext =
        gpb_server::test_field_int.number() == 101 ? pool()->FindExtensionByName("gpb_server.test_field_int") : nullptr;
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->containing_type(), gpb_server::ClientIdentity::descriptor());
    EXPECT_EQ(ext->extension_scope(), nullptr); // declared at the top level of the file
}

} // namespace
