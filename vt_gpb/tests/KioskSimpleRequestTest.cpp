#include "vt_gpb/KioskMetaTypes.h"
#include "vt_gpb/KioskSimpleRequest.h"

#include <google/protobuf/util/json_util.h>

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

gpb_kiosk::MsgWrapper wrapperFromJson(const char *json)
{
    gpb_kiosk::MsgWrapper wrapper;
    google::protobuf::util::JsonParseOptions options;
    options.ignore_unknown_fields = true;
    EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(json, &wrapper, options).ok()) << json;
    return wrapper;
}

TEST(KioskSimpleRequestTest, EachSimpleFormGivesItsStatusAndCounter)
{
    struct Case
    {
        const char *json;
        gpb_kiosk::KioskFileset::Status status;
        const char *counter;
    };
    const Case cases[] = {
        {R"({"msgType":"uninstallReq","uninstallReq":{"filesets":[{"filesetRevisionId":7,"status":"INSTALLED"},{"filesetRevisionId":8}]}})",
         gpb_kiosk::KioskFileset::NOT_INSTALLED, "kiosk2_uninstall_app_requests"},
        {R"({"msgType":"installReq","installReq":{"filesets":[{"filesetRevisionId":7,"status":"NOT_INSTALLED"},{"fileset_revision_id":8,"status":"INSTALL_FAILED"}]}})",
         gpb_kiosk::KioskFileset::INSTALLED, "kiosk2_install_app_requests"},
        {R"({"msgType":"reinstallReq","reinstallReq":{"filesets":[{"filesetRevisionId":7},{"filesetRevisionId":8,"version":3}]}})",
         gpb_kiosk::KioskFileset::REINSTALL, "kiosk2_reinstall_app_requests"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        gpb_kiosk::Request request;
        const VT::KioskSimpleRequestKind *kind =
            VT::kioskRequestFromSimpleForm(wrapperFromJson(c.json), QStringLiteral("jürgen"), &request);
        ASSERT_NE(kind, nullptr);
        EXPECT_STREQ(kind->analyticsCounter, c.counter);
        EXPECT_EQ(kind->status, c.status);
        EXPECT_EQ(request.logged_in_user_name(), "j\xc3\xbcrgen");
        EXPECT_FALSE(request.has_has_logged_out());
        ASSERT_EQ(request.filesets_to_modify_size(), 2);
        EXPECT_EQ(request.filesets_to_modify(0).fileset_revision_id(), 7u);
        EXPECT_EQ(request.filesets_to_modify(1).fileset_revision_id(), 8u);
        for (const gpb_kiosk::KioskFileset &fileset : request.filesets_to_modify())
            EXPECT_EQ(fileset.status(), c.status);
        EXPECT_EQ(VT::kioskSimpleRequestKind(kind->type), kind);
    }
}

TEST(KioskSimpleRequestTest, MissingPayloadGivesRequestWithOnlyTheUserName)
{
    gpb_kiosk::Request request;
    const VT::KioskSimpleRequestKind *kind =
        VT::kioskRequestFromSimpleForm(wrapperFromJson(R"({"msgType":"installReq"})"), QStringLiteral("ann"), &request);
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->analyticsCounter, "kiosk2_install_app_requests");
    EXPECT_EQ(request.filesets_to_modify_size(), 0);
    EXPECT_EQ(request.logged_in_user_name(), "ann");
}

// The form is chosen by msgType alone: a payload of another kind is not read.
TEST(KioskSimpleRequestTest, OnlyThePayloadThatMsgTypeNamesIsRead)
{
    gpb_kiosk::Request request;
    ASSERT_NE(VT::kioskRequestFromSimpleForm(
                  wrapperFromJson(R"({"msgType":"installReq","uninstallReq":{"filesets":[{"filesetRevisionId":7}]}})"),
                  QString(), &request),
              nullptr);
    EXPECT_EQ(request.filesets_to_modify_size(), 0);
    EXPECT_TRUE(request.has_logged_in_user_name());
    EXPECT_TRUE(request.logged_in_user_name().empty());
}

TEST(KioskSimpleRequestTest, OtherMessageTypesAreNotSimpleForms)
{
    gpb_kiosk::Request request;
    request.set_logged_in_user_name("kept");
    for (int number = 0; number <= 21; ++number) {
        if (!gpb_kiosk::MsgType_IsValid(number))
            continue;
        const auto type = gpb_kiosk::MsgType(number);
        const bool simple =
            type == gpb_kiosk::uninstallReq || type == gpb_kiosk::installReq || type == gpb_kiosk::reinstallReq;
        gpb_kiosk::MsgWrapper wrapper;
        wrapper.set_msgtype(type);
        EXPECT_EQ(VT::kioskSimpleRequestKind(type) != nullptr, simple) << number;
        if (!simple) {
            EXPECT_EQ(VT::kioskRequestFromSimpleForm(wrapper, QStringLiteral("x"), &request), nullptr);
            EXPECT_EQ(request.logged_in_user_name(), "kept");
        }
    }
}

// Kiosk values cross threads in queued signals under their C++ names.
TEST(KioskSimpleRequestTest, KioskValuesAreMetaTypesUnderTheirNames)
{
    EXPECT_STREQ(QMetaType::fromType<gpb_kiosk::Request>().name(), "gpb_kiosk::Request");
    EXPECT_STREQ(QMetaType::fromType<gpb_kiosk::ControllerState>().name(), "gpb_kiosk::ControllerState");

    gpb_kiosk::ControllerState state;
    state.set_status_text("Installing Software...");
    state.add_fileset()->set_fileset_revision_id(4);
    const QVariant value = QVariant::fromValue(state);
    const auto copy = value.value<gpb_kiosk::ControllerState>();
    EXPECT_EQ(copy.status_text(), "Installing Software...");
    ASSERT_EQ(copy.fileset_size(), 1);
    EXPECT_EQ(copy.fileset(0).fileset_revision_id(), 4u);
}

} // namespace
