// Binary form of the client, kiosk, installer and HTTPS fileset messages:
// what is written, what parses, required fields, implicit and declared
// defaults, and what happens to numbers the schema does not know.

#include "vt_gpb/tests/ProtocFixture.h"

#include "vantrell/vt_gpb/HttpsFilesets.pb.h"
#include "vantrell/vt_gpb/InstallersInfo.pb.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using google::protobuf::UnknownFieldSet;
using google::protobuf::util::MessageDifferencer;

namespace {

// Field numbers of a serialised message, in the order they are written.
std::vector<int> wireFieldNumbers(const std::string &bytes)
{
    // Parsing into UnknownFieldSet needs no schema, so whatever the bytes hold shows up as an
    // entry, in wire order. Only the top level is listed: a nested message counts as one
    // length-delimited entry, and its inner numbers do not appear.
    UnknownFieldSet fields;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a vector. After a failed parse the loop still runs over whatever was
    // read.
    EXPECT_TRUE(fields.ParseFromString(bytes));
    std::vector<int> numbers;
    for (int i = 0; i < fields.field_count(); ++i)
        numbers.push_back(fields.field(i).number());
    return numbers;
}

// One varint field as it appears on the wire.
std::string varintField(int number, quint64 value)
{
    // The writers are stacked: coded writes into stream, and stream grows out. They are declared
    // in that order so that coded, which still refers to stream, is destroyed first.
    // varintField(1, 5) gives the two bytes 08 05, since the tag is the field number shifted left
    // by three bits plus wire type 0.
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
        number, google::protobuf::internal::WireFormatLite::WIRETYPE_VARINT));
    coded.WriteVarint64(value);
    // StringOutputStream hands out the string's spare room as buffer, so out is longer than what
    // was written until the rest is given back. Without this call the returned string could carry
    // extra bytes at its end, as the return value may be taken before the streams are destroyed.
    coded.Trim();
    return out;
}

// One length-delimited field: tag, byte count, then the bytes untouched. Strings, nested messages
// and map entries share this form, so calls can be nested to build a message inside a message.
// bytesField(8, "old") gives 42 03 followed by the three letters.
std::string bytesField(int number, const std::string &value)
{
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.WriteTag(google::protobuf::internal::WireFormatLite::MakeTag(
        number, google::protobuf::internal::WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    // The prefix counts bytes, not characters, and is narrowed to 32 bits, so value must stay
    // below that limit.
    coded.WriteVarint32(quint32(value.size()));
    coded.WriteString(value);
    coded.Trim();
    return out;
}

// Copies by length, so zero bytes inside a serialised message survive. It lets protoc's output be
// compared directly with SerializeAsString.
std::string asStd(const QByteArray &bytes)
{
    return bytes.toStdString();
}

TEST(ClientSchemaRoundTripTest, LoginWritesOnlyWhatIsSetAndNeedsItsRequiredFields)
{
    gpb_client::Login login;
    login.set_client_name("host-1");
    login.set_fingerprint("0123abcd");
    login.set_root_free_space(1ull << 40);
    login.set_client_version("1.0.0");
    ASSERT_TRUE(login.IsInitialized());
    const std::string bytes = login.SerializeAsString();
    EXPECT_EQ(wireFieldNumbers(bytes), (std::vector<int>{1, 2, 3, 6}));

    gpb_client::Login back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    // Equals also compares presence: a field set to its default on one side and unset on the other
    // counts as a difference. A parse that set extra fields would therefore fail here.
    EXPECT_TRUE(MessageDifferencer::Equals(login, back));
    EXPECT_FALSE(back.has_serial_number());
    EXPECT_FALSE(back.has_ipaddress());

    gpb_client::Login partial;
    partial.set_client_name("host-1");
    partial.set_root_free_space(5);
    // The partial form is needed because the normal serialiser expects the required fields to be
    // set. It writes what is there, which gives the parser an input that is well formed but
    // incomplete.
    const std::string partialBytes = partial.SerializePartialAsString();
    EXPECT_FALSE(back.ParseFromString(partialBytes)) << "fingerprint is required";
    // The same bytes go through both parsers, so the difference lies only in the check for
    // required fields. Each parse clears back first, and nothing from the earlier login remains in
    // it.
    EXPECT_TRUE(back.ParsePartialFromString(partialBytes));
}

TEST(ClientSchemaRoundTripTest, ReplyWithoutOptionalFieldsReadsDefaults)
{
    const QByteArray bytes =
        vttest::protocEncode(QStringLiteral("VTClientMessages.proto"), QStringLiteral("gpb_client.TickleResponse"),
                             "last_model_version: 12 user_locked: false");
    ASSERT_FALSE(bytes.isEmpty());
    gpb_client::TickleResponse reply;
    ASSERT_TRUE(reply.ParseFromArray(bytes.constData(), int(bytes.size())));
    EXPECT_EQ(reply.last_model_version(), 12);
    // Presence and value are separate in proto2: the field is absent, yet its getter returns the
    // declared default, true. Code that must tell "sent as true" from "not sent" has to ask the
    // has method.
    EXPECT_FALSE(reply.has_allow_user_data_collection());
    EXPECT_TRUE(reply.allow_user_data_collection());
    EXPECT_FALSE(reply.has_inventory_settings());
    // Reading an unset submessage returns its shared default instance, whose own declared defaults
    // apply. It neither creates the submessage nor marks it as present;
    // mutable_inventory_settings() would do both and change the bytes written below.
    EXPECT_EQ(reply.inventory_settings().host(), "localhost");
    EXPECT_EQ(reply.inventory_settings().server_ssl_port(), 20445);
    EXPECT_FALSE(reply.has_feature_flags());
    EXPECT_TRUE(reply.feature_flags().kiosk_policy_enabled());
    // Equality holds only if the reads above left the message unchanged and the generated class
    // writes the same two fields in the same form as protoc.
    EXPECT_EQ(reply.SerializeAsString(), asStd(bytes));

    const QByteArray noLock =
        vttest::protocEncode(QStringLiteral("VTClientMessages.proto"), QStringLiteral("gpb_client.LoginResponse"),
                             "last_model_version: 3 user_allowed: true last_user_id: 0");
    gpb_client::LoginResponse login;
    ASSERT_TRUE(login.ParseFromArray(noLock.constData(), int(noLock.size())));
    // An explicit 0 is written and read as present, so a user id of 0 differs from no user id at
    // all.
    EXPECT_TRUE(login.has_last_user_id());
    EXPECT_EQ(login.last_user_id(), 0u);
}

TEST(ClientSchemaRoundTripTest, UnknownFieldNumberIsKeptAndWrittenBack)
{
    gpb_client::TickleResponse reply;
    reply.set_last_model_version(7);
    reply.set_user_locked(true);
    // The two undeclared fields are appended after the known ones on purpose. Unknown fields are
    // written behind the known ones in the order they were met, here 99 and then 8, so the exact
    // byte comparison below works only with this layout.
    const std::string bytes = reply.SerializeAsString() + varintField(99, 4242) + bytesField(8, "old");

    gpb_client::TickleResponse parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    EXPECT_EQ(parsed.last_model_version(), 7);
    EXPECT_EQ(parsed.GetReflection()->GetUnknownFields(parsed).field_count(), 2);
    EXPECT_EQ(parsed.SerializeAsString(), bytes);
}

// A closed proto2 enum does not take a number it does not declare: the field
// reads its default and the number survives as an unknown field.
TEST(ClientSchemaRoundTripTest, UnknownEnumNumberInClosedEnumStaysUnknown)
{
    // The table does not own the messages: message points at the locals declared below, which are
    // parsed into by the loop and examined again after it. enumField is the number under which the
    // undeclared value is sent.
    struct Case
    {
        const char *what;
        google::protobuf::Message *message;
        std::string bytes;
        int enumField;
    };
    gpb_client::UserManifestFileset assignment;
    gpb_kiosk::KioskFileset kioskFileset;
    gpb_kiosk::MsgWrapper wrapper;
    gpb_installer::InstallerInfo installer;
    // Where a field 1 comes before the enum, it is one the message declares, so only the enum
    // number can end up among the unknown fields and their count must be exactly 1. The installer
    // row uses 0 to show that zero gets no special treatment in a closed enum: it is as undeclared
    // as 9 or 30.
    const Case cases[] = {
        {"license_assignment 9", &assignment, varintField(1, 5) + varintField(11, 9), 11},
        {"kiosk status 30", &kioskFileset, varintField(1, 5) + varintField(3, 30), 3},
        {"msgType 11", &wrapper, varintField(1, 11), 1},
        {"installer_type 0", &installer, bytesField(1, "com.example.pkg") + varintField(6, 0), 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An undeclared number leaves the enum field unset. If that field is required, a full
        // parse would return false, so the partial parse is used to be able to look at the result.
        ASSERT_TRUE(c.message->ParsePartialFromString(c.bytes));
        const auto *reflection = c.message->GetReflection();
        const auto *field = c.message->GetDescriptor()->FindFieldByNumber(c.enumField);
        ASSERT_NE(field, nullptr);
        EXPECT_FALSE(reflection->HasField(*c.message, field));
        // Both sides are descriptor pointers. Comparing them is enough, because a descriptor pool
        // holds one object per enum value.
        EXPECT_EQ(reflection->GetEnum(*c.message, field), field->default_value_enum());
        const UnknownFieldSet &unknown = reflection->GetUnknownFields(*c.message);
        ASSERT_EQ(unknown.field_count(), 1);
        EXPECT_EQ(unknown.field(0).number(), c.enumField);

        // Writing the message again and reading it without a schema shows that the number is
        // passed on, not dropped. The search goes by field number because known fields may be
        // written as well.
        const std::string again = c.message->SerializePartialAsString();
        UnknownFieldSet written;
        ASSERT_TRUE(written.ParseFromString(again));
        bool found = false;
        for (int i = 0; i < written.field_count(); ++i)
            found |= written.field(i).number() == c.enumField;
        EXPECT_TRUE(found);
    }
    // The typed getters must agree with what reflection reported: they return the declared
    // default, not the number that was received.
    EXPECT_EQ(assignment.license_assignment(), gpb_server::kAssignLicenseToUser);
    EXPECT_EQ(kioskFileset.status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);
    EXPECT_EQ(wrapper.msgtype(), gpb_kiosk::controllerState);
    EXPECT_EQ(installer.installer_type(), gpb_installer::MacOSX_PKG);
}

// A missing required field anywhere inside a message makes the whole message
// unreadable with the full parse; the same message with it present parses.
TEST(ClientSchemaRoundTripTest, MissingRequiredFieldAnywhereFailsTheParse)
{
    // The first assignment is complete and only the second lacks its revision_id, so a single
    // incomplete element in a repeated field is enough to make the whole manifest fail.
    gpb_client::UserManifest manifest;
    manifest.set_model_number(4);
    manifest.set_user_id(101);
    manifest.add_filesets()->set_revision_id(10);
    gpb_client::UserManifestFileset *incomplete = manifest.add_filesets();
    incomplete->set_version(2);
    // The copy is taken once the incomplete part is in place, and then only what is missing is
    // filled in. The two messages of a pair thus differ in nothing else, and the later pairs are
    // built the same way.
    gpb_client::UserManifest manifestFixed = manifest;
    manifestFixed.mutable_filesets(1)->set_revision_id(11);

    gpb_client::UserManifest restriction;
    restriction.set_model_number(4);
    restriction.set_user_id(101);
    restriction.add_restrictions()->set_fileset_id(3);
    gpb_client::UserManifest restrictionFixed = restriction;
    restrictionFixed.mutable_restrictions(0)->set_bundle_id("com.example");

    gpb_client::KioskFilesetInfoList counts;
    counts.add_info()->set_fsid(3);
    counts.add_info()->set_download_count(8);
    gpb_client::KioskFilesetInfoList countsFixed = counts;
    countsFixed.mutable_info(1)->set_fsid(4);

    gpb_client::EmbeddedScript script;
    script.set_path("/tmp/x.sh");
    gpb_client::EmbeddedScript scriptFixed = script;
    scriptFixed.set_contents("#!/bin/sh\n");

    gpb_kiosk::ControllerState state;
    state.add_fileset()->set_version(1);
    gpb_kiosk::ControllerState stateFixed = state;
    stateFixed.mutable_fileset(0)->set_fileset_revision_id(9);

    gpb_kiosk::ControllerState categories;
    // Here the gap lies two levels down, in a category inside the response inside the state, so
    // the check has to descend through both submessages.
    categories.mutable_category_response()->add_categories()->set_id(1);
    gpb_kiosk::ControllerState categoriesFixed = categories;
    // A parent_id of 0 counts as set, because proto2 tracks presence apart from the value.
    categoriesFixed.mutable_category_response()->mutable_categories(0)->set_parent_id(0);
    categoriesFixed.mutable_category_response()->mutable_categories(0)->set_name("Tools");

    gpb_installer::InstallerInfoList installers;
    installers.add_installer_info_list()->set_pkg_name("a.pkg");
    gpb_installer::InstallerInfoList installersFixed = installers;
    installersFixed.mutable_installer_info_list(0)->set_unique_identifier("com.example.a");

    // Message is abstract and cannot be stored by value, so the table holds references to the
    // locals above, which must outlive it.
    struct Case
    {
        const char *what;
        const google::protobuf::Message &incomplete;
        const google::protobuf::Message &complete;
    };
    const Case cases[] = {
        {"assignment without revision_id", manifest, manifestFixed},
        {"restriction without bundle_id", restriction, restrictionFixed},
        {"download count without fsid", counts, countsFixed},
        {"embedded script without contents", script, scriptFixed},
        {"kiosk fileset without revision id", state, stateFixed},
        {"category without name", categories, categoriesFixed},
        {"installer without identifier", installers, installersFixed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.incomplete.IsInitialized());
        // New() creates an empty message of the same concrete type as the one in the table,
        // whatever that is, and hands ownership to the caller; hence the unique_ptr.
        std::unique_ptr<google::protobuf::Message> parsed(c.incomplete.New());
        EXPECT_FALSE(parsed->ParseFromString(c.incomplete.SerializePartialAsString()));
        ASSERT_TRUE(c.complete.IsInitialized());
        // The object from the failed parse is used again. Parsing clears it first, so the
        // comparison below sees only the complete message and no remains of the incomplete one.
        ASSERT_TRUE(parsed->ParseFromString(c.complete.SerializeAsString()));
        EXPECT_TRUE(MessageDifferencer::Equals(*parsed, c.complete));
    }
}

TEST(ClientSchemaRoundTripTest, KioskInfoIsInitialisedUnlessItsSizeIsIncomplete)
{
    gpb_kiosk::KioskInfo info;
    info.set_title("Editor");
    EXPECT_TRUE(info.IsInitialized());
    // Calling mutable_size() already makes the size present, and from then on its required fields
    // count. With value 1024 but no display_value, the info as a whole is incomplete, although it
    // was complete with no size at all.
    info.mutable_size()->set_value(1024);
    EXPECT_FALSE(info.IsInitialized());
    info.mutable_size()->set_display_value("1 KB");
    EXPECT_TRUE(info.IsInitialized());

    gpb_kiosk::KioskFileset fileset;
    fileset.set_fileset_revision_id(3);
    // The fileset has its own revision id, but the unfinished size inside kiosk_info still makes
    // it incomplete: the check passes up through both levels.
    fileset.mutable_kiosk_info()->mutable_size()->set_value(1);
    EXPECT_FALSE(fileset.IsInitialized());
}

// Declared defaults read back without being set and are not written.
TEST(ClientSchemaRoundTripTest, DeclaredDefaultsReadWithoutBeingWritten)
{
    gpb_client::FileToExecute program;
    EXPECT_EQ(program.id(), 0u);
    EXPECT_TRUE(program.wait());
    EXPECT_EQ(program.wait_minutes(), 0);
    EXPECT_FALSE(program.dos_window());
    EXPECT_FALSE(program.has_wait_seconds());

    // Temporaries are enough here, since a freshly constructed message already reads its declared
    // defaults.
    EXPECT_TRUE(gpb_client::FilesetStatus().is_selected_by_default());
    EXPECT_TRUE(gpb_client::UserManifestRestriction().is_unique());
    EXPECT_EQ(gpb_client::KioskFilesetInfo().download_count(), 0u);
    EXPECT_EQ(gpb_client::FilesetScriptStatus().script_type(), gpb_client::FilesetScriptStatus::Executable);
    EXPECT_EQ(gpb_client::UserManifestFileset().license_assignment(), gpb_server::kAssignLicenseToUser);
    EXPECT_EQ(gpb_installer::InstallerInfo().installer_type(), gpb_installer::MacOSX_PKG);
    EXPECT_TRUE(gpb_kiosk::ModelProfile().reinstall());

    gpb_kiosk::KioskFileset fileset;
    fileset.set_fileset_revision_id(7);
    EXPECT_EQ(fileset.installability(), gpb_kiosk::KioskFileset::Installable);
    EXPECT_EQ(fileset.uninstallability(), gpb_kiosk::KioskFileset::Uninstallable);
    EXPECT_EQ(fileset.reinstallability(), gpb_kiosk::KioskFileset::Reinstallable);
    EXPECT_EQ(fileset.reboot_mode(), gpb_kiosk::KioskFileset::None);
    EXPECT_EQ(fileset.license_assignment(), gpb_server::kAssignLicenseToUser);
    EXPECT_EQ(fileset.status(), gpb_kiosk::KioskFileset::NOT_INSTALLED);
    EXPECT_FALSE(fileset.update_available());
    // After all the getters above, only the revision id set by hand is on the wire. Reading a
    // default does not set the field.
    EXPECT_EQ(wireFieldNumbers(fileset.SerializeAsString()), (std::vector<int>{1}));

    gpb_kiosk::ControllerState state;
    EXPECT_TRUE(state.allow_user_data_collection());
    EXPECT_TRUE(state.ignoreprofilesinfo());
    EXPECT_FALSE(state.connected());
    EXPECT_FALSE(state.locked_status());
    EXPECT_FALSE(state.enrolled());
    EXPECT_EQ(state.tracking_state(), gpb_kiosk::ControllerState::Untracked);
    // Three of the defaults read above are not false or zero in meaning, yet a message with
    // nothing set still takes no bytes.
    EXPECT_TRUE(state.SerializeAsString().empty());

    // A status received without field 8 reads as selected by default.
    gpb_client::FilesetStatus status;
    ASSERT_TRUE(status.ParseFromString(varintField(1, 12) + varintField(2, 7)));
    EXPECT_FALSE(status.has_is_selected_by_default());
    EXPECT_TRUE(status.is_selected_by_default());
}

TEST(ClientSchemaRoundTripTest, FieldsAreWrittenInNumberOrderWhateverTheDeclarationOrder)
{
    gpb_client::SoftwareUpdateList list;
    list.set_ucgid(55);
    gpb_client::SoftwareUpdate *update = list.add_updates();
    update->set_identifier("update-1");
    update->add_locale("en");
    // ucgid is set before the update is added, but the serialiser goes by field number, so the
    // order of the calls does not matter. The update's identifier and locale are inside its own
    // payload and add no numbers to this list.
    EXPECT_EQ(wireFieldNumbers(list.SerializeAsString()), (std::vector<int>{1, 2}));
}

// A manifest encoded by protoc from the staged schema reads back field by
// field through the generated classes.
TEST(ClientSchemaRoundTripTest, ManifestEncodedByProtocReadsBack)
{
    // Two values sit near the limits of their types: 4000000000 is above the signed 32-bit maximum
    // of 2147483647, and 18446744073709551615 is the largest unsigned 64-bit number. A signed or
    // narrower field could not hold them.
    const QByteArray bytes =
        vttest::protocEncode(QStringLiteral("VTClientMessages.proto"), QStringLiteral("gpb_client.UserManifest"),
                             R"(model_number: 42
           user_id: 1001
           macAddresses: "00:11:22:33:44:55"
           filesets {
             revision_id: 66
           }
           filesets {
             revision_id: 120 version: 3 kiosk: true id: 12 distance_to_target: 2 association_id: 10
             license_assignment: kAssignLicenseToDevice reboot_deadline_time: 4000000000
             dependencies { fileset_revision_id: 121 version: 1 fileset_id: 13 }
             fileset_name: "Editor" allowed_timeslot: "BEGIN:VCALENDAR" deployment_id: 18446744073709551615
           }
           restrictions { bundle_id: "com.example.app" fileset_id: 5 }
           excluded_deployments: 7
           excluded_deployments: 9
           single_apply_configs {
             bundle_id: "ddm" fileset_revision_id: 1 fileset_version: 2 fileset_id: 3
             distance_to_target: 4 association_id: 5
           })");
    // An empty result is treated as a failed encoding, as this text cannot produce zero bytes.
    // Stopping here keeps the later checks from reporting misleading errors.
    ASSERT_FALSE(bytes.isEmpty());
    gpb_client::UserManifest manifest;
    ASSERT_TRUE(manifest.ParseFromArray(bytes.constData(), int(bytes.size())));
    EXPECT_EQ(manifest.model_number(), 42);
    EXPECT_EQ(manifest.user_id(), 1001u);
    ASSERT_EQ(manifest.filesets_size(), 2);
    EXPECT_EQ(manifest.filesets(0).revision_id(), 66u);
    const gpb_client::UserManifestFileset &assignment = manifest.filesets(1);
    EXPECT_TRUE(assignment.kiosk());
    EXPECT_EQ(assignment.license_assignment(), gpb_server::kAssignLicenseToDevice);
    EXPECT_EQ(assignment.reboot_deadline_time(), 4000000000u);
    EXPECT_EQ(assignment.deployment_id(), 18446744073709551615ull);
    ASSERT_EQ(assignment.dependencies_size(), 1);
    EXPECT_EQ(assignment.dependencies(0).fileset_id(), 13u);
    EXPECT_FALSE(assignment.has_passive_time());
    // The text does not mention is_unique, so this true comes from the declared default.
    EXPECT_TRUE(manifest.restrictions(0).is_unique());
    EXPECT_EQ(manifest.excluded_deployments_size(), 2);
    EXPECT_FALSE(manifest.single_apply_configs(0).has_deployment_id());
    // This covers the fields not checked one by one: a value lost or altered, or repeated elements
    // in another order, would change the bytes.
    EXPECT_EQ(manifest.SerializeAsString(), asStd(bytes));
}

TEST(ClientSchemaRoundTripTest, HttpsMetadataWithZeroValuesWritesNothing)
{
    gpb_https_filesets::RevisionMetadata item;
    // Success is the zero value, and this schema's plain fields have no presence, so setting it
    // cannot be told from leaving it alone and nothing is written.
    item.set_status(gpb_https_filesets::Success);
    EXPECT_TRUE(item.SerializeAsString().empty());

    gpb_https_filesets::RevisionMetadata back;
    // The old text shows that parsing replaces and does not merge. Empty input is a valid message
    // here, and it resets index_url along with the rest.
    back.set_index_url("left over");
    ASSERT_TRUE(back.ParseFromString(std::string()));
    EXPECT_EQ(back.status(), gpb_https_filesets::Success);
    EXPECT_EQ(back.revision_id(), 0u);
    EXPECT_TRUE(back.index_url().empty());
    EXPECT_TRUE(back.data_url().empty());
}

// Status is an open enum: a number it does not declare is kept as a number.
TEST(ClientSchemaRoundTripTest, HttpsStatusKeepsUnknownNumbers)
{
    gpb_https_filesets::RevisionMetadataList list;
    // The outer bytesField wraps one list element; inside it, field 1 is the status with the
    // number 7.
    ASSERT_TRUE(list.ParseFromString(bytesField(1, varintField(1, 7) + varintField(2, 31))));
    ASSERT_EQ(list.items_size(), 1);
    EXPECT_EQ(int(list.items(0).status()), 7);
    EXPECT_FALSE(gpb_https_filesets::Status_IsValid(7));
    EXPECT_NE(list.items(0).status(), gpb_https_filesets::Success);
    // The status is written from the field itself, ahead of field 2. Had 7 been moved to the
    // unknown fields, it would come after field 2 and the bytes would differ.
    EXPECT_EQ(list.SerializeAsString(), bytesField(1, varintField(1, 7) + varintField(2, 31)));
}

TEST(ClientSchemaRoundTripTest, HttpsDataUrlMapLooksUpBySuffix)
{
    const QByteArray bytes = vttest::protocEncode(QStringLiteral("HttpsFilesets.proto"),
                                                  QStringLiteral("gpb_https_filesets.RevisionMetadata"),
                                                  R"(status: Success revision_id: 5 fileset_version: 2
           fileset_container_url: "https://cdn.example/5-2.zst"
           index_url: "https://cdn.example/5-2.index.zst"
           data_url { key: 2 value: "https://cdn.example/5-2.d2" }
           data_url { key: 1 value: "https://cdn.example/5-2.d1" })");
    gpb_https_filesets::RevisionMetadata item;
    ASSERT_TRUE(item.ParseFromArray(bytes.constData(), int(bytes.size())));
    ASSERT_EQ(item.data_url_size(), 2);
    // at() demands that the key exists, which is why the size is asserted first. The keys are
    // given as 2 then 1 in the text, but lookup goes by key and not by position.
    EXPECT_EQ(item.data_url().at(1), "https://cdn.example/5-2.d1");
    EXPECT_EQ(item.data_url().at(2), "https://cdn.example/5-2.d2");
    // count() asks for a key without adding it. The bytes are not compared in this test, since the
    // order in which map entries are written is not guaranteed.
    EXPECT_EQ(item.data_url().count(3), 0u);
}

TEST(ClientSchemaRoundTripTest, HttpsInvalidUtf8FailsTheWholeReply)
{
    const std::string badItem = varintField(2, 5) + bytesField(5, std::string("https://x/\xff\xfe", 12));
    gpb_https_filesets::RevisionMetadataList list;
    EXPECT_FALSE(list.ParseFromString(bytesField(1, badItem)));

    // On the wire a map entry is a small message with the key in field 1 and the value in field 2.
    // The value c3 opens a two-byte sequence that has no second byte, so the check reaches map
    // values too.
    const std::string badMapValue = bytesField(6, varintField(1, 1) + bytesField(2, std::string("\xc3", 1)));
    gpb_https_filesets::RevisionMetadata item;
    EXPECT_FALSE(item.ParseFromString(badMapValue));
}

TEST(ClientSchemaRoundTripTest, HttpsIndexEncodedByProtocReadsBack)
{
    const QByteArray bytes =
        vttest::protocEncode(QStringLiteral("HttpsFilesets.proto"), QStringLiteral("gpb_https_filesets.Index"),
                             R"(entries {
             data_suffix: 1
             entries { file_id: 10 compressed_data_size: 10 }
             entries { file_id: 11 }
             entries { file_id: 12 compressed_data_size: 5 compressed_resource_size: 3 }
           })");
    gpb_https_filesets::Index index;
    ASSERT_TRUE(index.ParseFromArray(bytes.constData(), int(bytes.size())));
    ASSERT_EQ(index.entries_size(), 1);
    const gpb_https_filesets::DataIndexEntry &data = index.entries(0);
    EXPECT_EQ(data.data_suffix(), 1u);
    ASSERT_EQ(data.entries_size(), 3);
    EXPECT_EQ(data.entries(1).file_id(), 11u);
    // Neither size is given for file 11, so both read as 0, and the entry still keeps its place
    // between files 10 and 12. One check on the sum covers both fields.
    EXPECT_EQ(data.entries(1).compressed_data_size() + data.entries(1).compressed_resource_size(), 0u);
    EXPECT_EQ(data.entries(2).compressed_resource_size(), 3u);
}

} // namespace
