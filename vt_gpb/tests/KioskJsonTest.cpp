// The JSON form of the kiosk protocol: what the daemon writes and what it
// accepts from a kiosk. Unknown members are ignored when reading, so that a
// newer kiosk application does not lose its frames.

#include "vantrell/vt_gpb/KioskProtocol.pb.h"

#include <google/protobuf/util/json_util.h>

#include <gtest/gtest.h>

#include <string>

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonPrintOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageToJsonString;

namespace {

JsonParseOptions kioskParseOptions()
{
    JsonParseOptions options;
    options.ignore_unknown_fields = true;
    return options;
}

std::string compactJson(const google::protobuf::Message &message)
{
    std::string json;
    EXPECT_TRUE(MessageToJsonString(message, &json, JsonPrintOptions()).ok());
    return json;
}

TEST(KioskJsonTest, WrittenFrameIsCompactWithCamelCaseNamesAndEnumNames)
{
    gpb_kiosk::MsgWrapper wrapper;
    wrapper.set_msgtype(gpb_kiosk::installReq);
    gpb_kiosk::KioskFileset *fileset = wrapper.mutable_installreq()->add_filesets();
    fileset->set_fileset_revision_id(7);
    fileset->set_status(gpb_kiosk::KioskFileset::INSTALLED);
    EXPECT_EQ(compactJson(wrapper),
              R"({"msgType":"installReq","installReq":{"filesets":[{"filesetRevisionId":7,"status":"INSTALLED"}]}})");
}

TEST(KioskJsonTest, ControllerStateWritesInt64AsStringAndBytesAsBase64)
{
    gpb_kiosk::MsgWrapper wrapper;
    wrapper.set_msgtype(gpb_kiosk::controllerState);
    gpb_kiosk::ControllerState *state = wrapper.mutable_controllerstate();
    state->set_ignoreprofilesinfo(true);
    gpb_kiosk::KioskFileset *fileset = state->add_fileset();
    fileset->set_fileset_revision_id(3);
    fileset->set_reboot_mode(gpb_kiosk::KioskFileset::Soft);
    gpb_kiosk::KioskInfo *info = fileset->mutable_kiosk_info();
    info->set_icon_data(std::string("\x00\x01\x02", 3));
    info->mutable_size()->set_value(5000000000ull);
    info->mutable_size()->set_display_value("5 GB");
    state->set_tracking_state(gpb_kiosk::ControllerState::Tracked);
    EXPECT_EQ(compactJson(wrapper),
              R"({"msgType":"controllerState","controllerState":{"fileset":[{"filesetRevisionId":3,)"
              R"("kioskInfo":{"iconData":"AAEC","size":{"value":"5000000000","displayValue":"5 GB"}},)"
              R"("rebootMode":"Soft"}],"ignoreProfilesInfo":true,"trackingState":"Tracked"}})");

    gpb_kiosk::MsgWrapper back;
    ASSERT_TRUE(JsonStringToMessage(compactJson(wrapper), &back, kioskParseOptions()).ok());
    EXPECT_EQ(back.controllerstate().fileset(0).kiosk_info().size().value(), 5000000000ull);
    EXPECT_EQ(back.controllerstate().fileset(0).kiosk_info().icon_data(), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(back.SerializeAsString(), wrapper.SerializeAsString());
}

TEST(KioskJsonTest, FrameWithUnknownMembersIsReadAndTheRestKept)
{
    const char *frame =
        R"({"msgType":"filesetReq","clientVersion":"9.1",)"
        R"("filesetReq":{"filesetsToModify":[{"filesetRevisionId":7,"status":"INSTALLED","colour":"blue",)"
        R"("kioskInfo":{"title":"Editor","badge":{"n":1}}}],"logged_in_user_name":"ann","hasLoggedOut":true}})";
    gpb_kiosk::MsgWrapper wrapper;
    ASSERT_TRUE(JsonStringToMessage(frame, &wrapper, kioskParseOptions()).ok());
    EXPECT_EQ(wrapper.msgtype(), gpb_kiosk::filesetReq);
    const gpb_kiosk::Request &request = wrapper.filesetreq();
    ASSERT_EQ(request.filesets_to_modify_size(), 1);
    EXPECT_EQ(request.filesets_to_modify(0).fileset_revision_id(), 7u);
    EXPECT_EQ(request.filesets_to_modify(0).status(), gpb_kiosk::KioskFileset::INSTALLED);
    EXPECT_EQ(request.filesets_to_modify(0).kiosk_info().title(), "Editor");
    EXPECT_EQ(request.logged_in_user_name(), "ann"); // the schema's own spelling is accepted too
    EXPECT_TRUE(request.has_logged_out());

    // The option is what makes the difference.
    gpb_kiosk::MsgWrapper strict;
    EXPECT_FALSE(JsonStringToMessage(frame, &strict, JsonParseOptions()).ok());
}

TEST(KioskJsonTest, MalformedFramesAreStillRejected)
{
    const char *frames[] = {
        R"({"msgType":"installReq")",
        R"({"msgType":"noSuchType"})",
        R"({"msgType":"verifyReq","verifyReq":{"requestId":"many"}})",
        R"({"msgType":"installReq","installReq":{"filesets":[{"filesetRevisionId":-3}]}})",
        R"([1,2])",
    };
    for (const char *frame : frames) {
        gpb_kiosk::MsgWrapper wrapper;
        EXPECT_FALSE(JsonStringToMessage(frame, &wrapper, kioskParseOptions()).ok()) << frame;
    }
}

// The protobuf JSON parser of this protobuf release checks required fields
// at every depth, whatever the parse options: a kiosk frame that lacks one
// is unreadable, not read with defaults. Pinned here because the kiosk
// socket's reader relies on the parser as it is.
TEST(KioskJsonTest, JsonParserEnforcesRequiredFields)
{
    struct Case
    {
        const char *incomplete;
        const char *complete;
    };
    const Case cases[] = {
        {R"({})", R"({"msgType":"controllerState"})"},
        {R"({"msgType":"getUserNotificationsReq","getUserNotificationsReq":{"requestId":5}})",
         R"({"msgType":"getUserNotificationsReq","getUserNotificationsReq":{"requestId":5,"username":"ann"}})"},
        {R"({"msgType":"installReq","installReq":{"filesets":[{"status":"INSTALLED"}]}})",
         R"({"msgType":"installReq","installReq":{"filesets":[{"status":"INSTALLED","filesetRevisionId":1}]}})"},
    };
    for (const Case &c : cases) {
        gpb_kiosk::MsgWrapper wrapper;
        EXPECT_FALSE(JsonStringToMessage(c.incomplete, &wrapper, kioskParseOptions()).ok()) << c.incomplete;
        EXPECT_TRUE(JsonStringToMessage(c.complete, &wrapper, kioskParseOptions()).ok()) << c.complete;
    }
}

} // namespace
