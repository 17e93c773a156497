// The protobuf JSON form of the wire messages: names, 64-bit numbers as
// strings, enums by name, maps, bytes, required fields and members the
// schema does not know.

#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <string>

namespace {

using google::protobuf::util::JsonParseOptions;
using google::protobuf::util::JsonPrintOptions;
using google::protobuf::util::JsonStringToMessage;
using google::protobuf::util::MessageDifferencer;
using google::protobuf::util::MessageToJsonString;

// The default prints JSON names such as serverSslPort; passing true for protoNames switches to the
// schema spelling, server_ssl_port. The round-trip test depends on both forms being available
// here.
std::string toJson(const google::protobuf::Message &message, bool protoNames = false)
{
    JsonPrintOptions options;
    options.preserve_proto_field_names = protoNames;
    std::string json;
    // A non-fatal check is needed because ASSERT_TRUE returns without a value and so compiles only
    // in functions returning void. After a failure the caller still gets whatever text was
    // written.
    EXPECT_TRUE(MessageToJsonString(message, &json, options).ok());
    return json;
}

TEST(WireJson, PrintsSetFieldsOnlyUnderTheirJsonOrSchemaNames)
{
    gpb_server::DjangoServerData settings;
    // Nothing has been set yet, so the result is an empty object rather than a list of defaults.
    EXPECT_EQ(toJson(settings), "{}");
    settings.set_host("inv.example");
    settings.set_server_ssl_port(20445);
    // Presence decides what is printed, not the value: an explicit false still appears in the
    // expected text.
    settings.set_enable_server(false);
    EXPECT_EQ(toJson(settings), R"({"host":"inv.example","serverSslPort":20445,"enableServer":false})");
    EXPECT_EQ(toJson(settings, true), R"({"host":"inv.example","server_ssl_port":20445,"enable_server":false})");

    // Mixed-case schema names keep their spelling.
    vt_rest_server::ProfileAttributes profile;
    // The generated C++ setter is all lower case, while the JSON name keeps the capitals of
    // forceMCX.
    profile.set_forcemcx(true);
    EXPECT_EQ(toJson(profile), R"({"forceMCX":true})");
}

TEST(WireJson, RoundTripsEveryKindOfField)
{
    vt_rest_server::Association association;
    association.set_type(vt_rest_server::Association::OS_UPDATE);
    association.set_is_kiosk(false);
    association.set_item_pk(42);
    // The explicit length of 2 matters, since a plain C string would end at the leading zero byte.
    // Bytes become base64: 00 ff splits into the six-bit groups 0, 15 and 60, which gives "AP8=".
    association.set_profile_hash(std::string("\x00\xff", 2));
    association.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    // This is the largest unsigned 64-bit value, 2^64 - 1. It is printed in quotes because a JSON
    // reader that stores numbers as doubles would round it, whereas the smaller itemPk stays a
    // bare number.
    association.set_deployment_id(18446744073709551615ull);
    const std::string json = toJson(association);
    EXPECT_EQ(json, R"({"type":"OS_UPDATE","isKiosk":false,"itemPk":42,"profileHash":"AP8=",)"
                    R"("licenseAssignment":"kAssignLicenseToDevice","deploymentId":"18446744073709551615"})");

    vt_rest_server::EMMVTModel model;
    // Indexing the mutable map inserts an empty device under key 3, and the reference then fills
    // it in place. JSON object keys are strings, so the key is printed as "3".
    vt_rest_server::MobileDevice &device = (*model.mutable_devices())[3];
    device.set_device_id("d3");
    device.set_ucg_id(3);
    device.set_manifest_id(-1);
    model.set_version("v1");
    EXPECT_EQ(toJson(model, true),
              R"({"devices":{"3":{"device_id":"d3","ucg_id":"3","manifest_id":"-1"}},"version":"v1"})");

    vt_rest_server::IOSDevice ios;
    // 0.5 is exact in binary, so the trip through decimal text cannot disturb the equality check
    // below.
    ios.set_battery_level(0.5f);
    ios.add_managed_apple_id_default_domains("a.example");

    gpb_server::ClientIdentitySet identities;
    identities.set_ucgid(5);
    auto *client = identities.add_client();
    client->set_clientname("host-1");
    client->set_shortname("alice");

    const google::protobuf::Message *messages[] = {&association, &model, &ios, &identities};
    for (const google::protobuf::Message *message : messages) {
        SCOPED_TRACE(message->GetTypeName());
        for (bool protoNames : {false, true}) {
            // The loop knows only the base class, so New() creates an empty message of the same
            // concrete type, which the unique_ptr then owns.
            std::unique_ptr<google::protobuf::Message> back(message->New());
            ASSERT_TRUE(JsonStringToMessage(toJson(*message, protoNames), back.get()).ok());
            // Equals also compares presence, so an isKiosk that was set to false must come back as
            // set, not merely as false by default.
            EXPECT_TRUE(MessageDifferencer::Equals(*back, *message));
        }
    }
}

TEST(WireJson, ParsingChecksRequiredFieldsAndEnumValues)
{
    const struct
    {
        // Each row holds the input, the result expected from a strict parse, and the result
        // expected when unknown members are ignored. Only the second row differs between the two:
        // leniency forgives an unknown name, but not a missing shortName, a number given for a
        // string, or text after the object.
        const char *json;
        bool ok;
        bool ignoringUnknown;
    } cases[] = {
        {R"({"clientName":"host-1","shortName":"alice"})", true, true},
        {R"({"client_name_wrong":"x","clientName":"host-1","shortName":"alice"})", false, true},
        {R"({"clientName":"host-1"})", false, false},
        {R"({"clientName":"host-1","shortName":"alice","domainName":7})", false, false},
        {R"({"clientName":"host-1","shortName":"alice"} trailing)", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Each parse gets its own message, so a field filled by the strict attempt cannot satisfy
        // a required field in the lenient one.
        gpb_server::ClientIdentity identity;
        EXPECT_EQ(JsonStringToMessage(c.json, &identity).ok(), c.ok);
        JsonParseOptions lenient;
        lenient.ignore_unknown_fields = true;
        gpb_server::ClientIdentity again;
        EXPECT_EQ(JsonStringToMessage(c.json, &again, lenient).ok(), c.ignoringUnknown);
    }

    // Enum values by name or number; an unknown name is an error unless
    // unknown members are ignored, and then the field stays unset.
    vt_rest_server::HealthCheck health;
    ASSERT_TRUE(JsonStringToMessage(R"({"fcmStatus":"FCM_STATUS_NO_API_KEY"})", &health).ok());
    EXPECT_EQ(health.fcm_status(), vt_rest_server::HealthCheck::FCM_STATUS_NO_API_KEY);
    ASSERT_TRUE(JsonStringToMessage(R"({"fcmStatus":3})", &health).ok());
    EXPECT_EQ(health.fcm_status(), vt_rest_server::HealthCheck::FCM_STATUS_NO_PROJECT_NUMBER);
    EXPECT_FALSE(JsonStringToMessage(R"({"fcmStatus":"FCM_STATUS_SOMETHING"})", &health).ok());
    JsonParseOptions lenient;
    lenient.ignore_unknown_fields = true;
    // Earlier parses put a status in this message. Clearing it first ensures that the
    // has_fcm_status check below reflects this parse alone.
    health.Clear();
    ASSERT_TRUE(
        JsonStringToMessage(R"({"fcmStatus":"FCM_STATUS_SOMETHING","versionMatch":true})", &health, lenient).ok());
    EXPECT_FALSE(health.has_fcm_status());
    EXPECT_TRUE(health.version_match());

    // A required message inside a map value is checked too.
    vt_rest_server::EMMVTModel model;
    // Device 5 lacks manifestId, and that alone fails the whole parse; the next line adds it and
    // succeeds.
    EXPECT_FALSE(JsonStringToMessage(R"({"devices":{"5":{"deviceId":"d","ucgId":"1"}}})", &model).ok());
    EXPECT_TRUE(JsonStringToMessage(R"({"devices":{"5":{"deviceId":"d","ucgId":"1","manifestId":"2"}}})", &model).ok());
    EXPECT_EQ(model.devices().at(5).manifest_id(), 2);
}

} // namespace
