// The administration side's operations on the server's root against the
// stand-in management server over real TLS: every request as the server
// receives it, and the typed results of the answers, failures included.
#include "network/KelvraRestClient.h"
#include "network/ServerAdministration.h"
#include "network/tests/EndpointFixture.h"
#include "testing/LogCapture.h"

#include <functional>

namespace {

using vttest::ScriptedResponse;

// Expected for the two uploads that send a serialised message, the iOS icon and the Android
// enrolment; the other bodies in the table are JSON.
const QByteArray kProtobuf = "application/x-protobuf";

// A message with bytes of its own, for the protobuf uploads.
gpb_server::DjangoServerData uploadMessage()
{
    // Two fields are set because a message with nothing set serialises to no bytes at all, and
    // then a lost body would look the same as a correct one.
    gpb_server::DjangoServerData message;
    message.set_host("icon.example");
    message.set_server_ssl_port(7);
    return message;
}

// Builds and serialises the message afresh, so the expected bytes do not depend on the object that
// was handed to the client. The conversion goes by length, so zero bytes in the binary data are
// kept.
QByteArray uploadBytes()
{
    return QByteArray::fromStdString(uploadMessage().SerializeAsString());
}

// Adds to the shared endpoint fixture a configured client and a way to wait for operations that
// return nothing. The operations under test are free functions that take the client as their first
// argument.
class ServerAdministrationTest : public EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        if (HasFatalFailure())
            return;
        m_client = configured(KelvraRestClient::instance());
    }

    // Waits for the one request of an asynchronous operation.
    NetworkReply awaitRequest()
    {
        // EXPECT is used because ASSERT cannot return from a function with a result. The empty
        // reply is a placeholder that gives the asynchronous calls the return type the table
        // needs; it says nothing about the server's answer.
        EXPECT_TRUE(m_standin->http().waitForRequests(1, 20000));
        return NetworkReply();
    }

    // Points to the shared instance, which the fixture does not own and must not delete.
    KelvraRestClient *m_client = nullptr;
};

// Wraps an operation without a reply of its own.
template<typename Operation>
std::function<NetworkReply()> done(Operation operation)
{
    // The operation is copied into the returned function, since the parameter is gone by the time
    // the table runs. Whatever it returns is dropped; typed results are the subject of the second
    // test. Variables that the operation itself captured by reference still belong to the test.
    return [operation] {
        operation();
        return NetworkReply();
    };
}

} // namespace

TEST_F(ServerAdministrationTest, RequestsReachTheServerAsItExpectsThem)
{
    KelvraRestClient &c = *m_client;
    const QVariantMap map{{QStringLiteral("a"), 1}};
    // A QSet has no defined order, and it may differ from one run to the next. The expected query
    // is therefore built by walking this same set, giving 4,%209 or 9,%204, instead of being
    // written out.
    QSet<quint32> twoGroups{4, 9};
    QStringList groupOrder;
    for (quint32 id : twoGroups)
        groupOrder.append(QString::number(id));
    // Shared by the retarget case and the two group cases. It starts as false and is checked once
    // after the table, so a failure reported by one of them shows up there.
    bool error = false;
    const std::vector<Expected> cases = {
        {"ldap sync interval", [&] { return setLdapSyncInterval(c, 30); }, "PUT", "/api/ldap_sync_interval", kJson,
         "30"},
        {"key-value preferences", [&] { return putKeyValuePreferences(c, map); }, "PUT", "/api/key_value_preferences",
         kJson, "{\"a\":1}"},
        {"organisation", [&] { return putOrganizationInfo(c, map); }, "PUT", "/api/organization_info", kJson,
         "{\"a\":1}"},
        {"lockout put", [&] { return putAdminLockoutParams(c, map); }, "PUT", "/auth/admin-lockout-params", kJson,
         "{\"a\":1}"},
        {"lockout get", [&] { return getAdminLockoutParams(c); }, "GET", "/auth/admin-lockout-params", "-", ""},
        {"mdm host", done([&] { setMdmHostAndPort(c, QStringLiteral("mdm.example"), 443); }), "PUT",
         "/api/set_mdm_host_and_port", kJson, "{\"mdm_server_host\":\"mdm.example\",\"mdm_server_port\":443}"},
        {"ignore notification", done([&] { setIgnoreNotification(c, true); }), "POST", "/api/set_ignore_notification",
         kJson, "{\"mdm_apn\":true}"},
        {"fingerprint", done([&] { isFingerprintValid(c); }), "GET", "/api/valid_fingerprint", "-", ""},
        {"organisation phone", done([&] { getOrganizationPhone(c); }), "GET", "/api/organization_info", "-", ""},
        {"icon", [&] { return uploadIosIcon(c, uploadMessage()); }, "POST", "/api/ios_icon/upload", kProtobuf,
         uploadBytes()},
        {"windows device encoded", [&] { return postWindowsMdmInformation(c, QStringLiteral("dev/1 x?"), map); },
         "POST", "/windows/management/mdm_information/dev%2F1%20x%3F", kJson, "{\"a\":1}"},
        {"dashboard association",
         [&] {
             // This operation returns before its request has reached the server. Without the wait
             // the row could be compared while nothing has been recorded yet.
             refreshDashboardAssociation(c, QStringLiteral("m"));
             return awaitRequest();
         },
         "POST", "/dashboard_datasource/refresh_dashboard_association", kJson, "{\"msg\":\"m\"}"},
        {"device assignables", done([&] {
             blockingGetDeviceAssignables(c, {3, 5});
         }),
         "POST", "/api/vppv2/device_assignables", kJson, "[3,5]"},
        {"vpp ldap sync", done([&] { triggerVppLdapSync(c); }), "POST", "/api/vppv2/trigger_sync_ldap", kJson, ""},
        {"vpp payloads", [&] { return buildVppPayloads(c); }, "GET",
         "/sources/internal/apple/status/build-vpp-payloads", "-", ""},
        {"vpp tokens", done([&] { getVppServiceTokens(c); }), "GET", "/api/fetch_vpp_service_tokens", "-", ""},
        {"frp e-mails", [&] { return setFrpEmails(c, {QStringLiteral("a@b.example")}); }, "PUT",
         "/android/emm/frp_emails", kJson, "{\"emails_to_verify\":[\"a@b.example\"]}"},
        {"frp e-mail encoded", [&] { return deleteFrpEmail(c, QStringLiteral("a+b/c@d.example")); }, "DELETE",
         "/android/emm/frp_emails/a%2Bb%2Fc%40d.example", "-", ""},
        {"android enrolment", [&] { return autoEnrollAndroidDevices(c, uploadMessage(), 7); }, "POST",
         "/android/emm/auto_enroll_devices/7", kProtobuf, uploadBytes()},
        {"android enterprise", done([&] { hasAndroidEnterprise(c); }), "GET", "/android/emm/enterprise", "-", ""},
        {"android service account", done([&] { isAndroidServiceAccountEnabled(c); }), "GET",
         "/android/emm/serviceAccount", "-", ""},
        {"chrome sync interval", [&] { return setChromeSyncInterval(c, 60); }, "PUT", "/chrome/sync-interval", kJson,
         "60"},
        {"chrome org units", [&] { return patchPendingChromeOrgUnits(c, map); }, "PATCH", "/chrome/manage_ous/pending",
         kJson, "{\"a\":1}"},
        {"move chromebooks", [&] { return moveChromebooks(c, {QStringLiteral("c1")}, QStringLiteral("/ou")); }, "PUT",
         "/chrome/move", kJson, "{\"chromebooks\":[\"c1\"],\"newParent\":\"/ou\"}"},
        {"pending moves", done([&] { getPendingChromebookMoves(c); }), "GET", "/chrome/move", "-", ""},
        {"chrome service account", done([&] { hasChromeServiceAccount(c); }), "GET", "/chrome/service_account", "-",
         ""},
        {"classroom settings", [&] { return putClassroomSettings(c, map); }, "PUT", "/apple/classroom/settings", kJson,
         "{\"a\":1}"},
        {"one-to-one without device", done([&] { createClassroomOneToOneMapping(c, 0, QStringLiteral("s1")); }), "POST",
         "/apple/classroom/create_one_to_one_mapping/", kJson, "{\"vantrell_id\":null,\"sis_id\":\"s1\"}"},
        {"one-to-one", done([&] { createClassroomOneToOneMapping(c, 12, QStringLiteral("s2")); }), "POST",
         "/apple/classroom/create_one_to_one_mapping/", kJson, "{\"vantrell_id\":12,\"sis_id\":\"s2\"}"},
        {"cart classes",
         done([&] { createClassroomCartClassMapping(c, {QStringLiteral("k")}, {QStringLiteral("x")}); }), "POST",
         "/apple/classroom/create_cart_class_mapping/", kJson, "{\"carts\":[\"k\"],\"classes\":[\"x\"]}"},
        {"classroom profile",
         [&] {
             // Also asynchronous, so it needs the same wait as the dashboard association.
             assignClassroomProfile(c);
             return awaitRequest();
         },
         "POST", "/apple/classroom/assign_profile", kJson, ""},
        {"activation lock encoded", done([&] { supportsActivationLock(c, QStringLiteral("dev 1")); }), "GET",
         "/apple/support_activation_lock/dev%201", "-", ""},
        {"default group put", [&] { return setDefaultSoftwareUpdateAutomationGroup(c, 4, QStringLiteral("g")); }, "PUT",
         "/api/default_group_for_software_update_filesets_automation", kJson,
         "{\"default_group_id\":4,\"default_group_name\":\"g\"}"},
        {"default group get", done([&] { getBlockingDefaultSoftwareUpdateAutomationGroup(c); }), "GET",
         "/api/default_group_for_software_update_filesets_automation", "-", ""},
        {"retarget", done([&] { retargetSoftwareUpdateAutomationToDefaultGroup(c, map, &error); }), "PUT",
         "/api/fileset-groups-for-software-update-automation", kJson, "{\"a\":1}"},
        {"groups of two ids", done([&] { getFilesetSoftwareUpdateAutomationGroups(c, twoGroups, &error); }), "GET",
         "/api/fileset-groups-for-software-update-automation?group_ids=" + groupOrder.join(",%20").toLatin1(), "-", ""},
        {"groups of no ids", done([&] { getFilesetSoftwareUpdateAutomationGroups(c, {}, &error); }), "GET",
         "/api/fileset-groups-for-software-update-automation?group_ids=", "-", ""},
    };
    checkRequests(cases);
    EXPECT_FALSE(error);
}

TEST_F(ServerAdministrationTest, TypedResultsOfAnswersAndFailures)
{
    KelvraRestClient &c = *m_client;
    // Status 500 with a body that is not JSON, so the operations must cope with an answer they
    // cannot parse as well as with the status.
    const ScriptedResponse failing = ScriptedResponse::text(500, "broken");
    const auto json = [](const QByteArray &body, int status = 200) { return ScriptedResponse::json(status, body); };
    struct Case
    {
        const char *name;
        const char *endpoint;
        ScriptedResponse answer;
        // Makes the call and checks its result in one step, because the operations return
        // different types and cannot share an expected value column.
        std::function<void()> check;
        const char *fatal; // the start of the one FATAL line, or null for none
    };
    // A failure has no common form, so the rows spell it out. The fingerprint check has a third
    // result, nullopt, to keep "could not ask" apart from "invalid"; most other operations fall
    // back to false, 0 or an empty container. Some failures log a FATAL line and others are
    // silent. For the Chrome account status 200 counts and 201 does not, and an Android account
    // counts as enabled unless its entry says disabled.
    const Case cases[] = {
        {"fingerprint valid", "valid_fingerprint", json("true"), [&] { EXPECT_EQ(isFingerprintValid(c), true); },
         nullptr},
        {"fingerprint invalid", "valid_fingerprint", json("false"), [&] { EXPECT_EQ(isFingerprintValid(c), false); },
         nullptr},
        {"fingerprint unchecked", "valid_fingerprint", failing, [&] { EXPECT_EQ(isFingerprintValid(c), std::nullopt); },
         "Unable to check the fingerprint validity. Error was: "},
        {"phone", "organization_info", json("{\"OrganizationPhone\":\"555\"}"),
         [&] { EXPECT_EQ(getOrganizationPhone(c), QStringLiteral("555")); }, nullptr},
        {"no phone", "organization_info", json("{}"), [&] { EXPECT_TRUE(getOrganizationPhone(c).isEmpty()); }, nullptr},
        {"organisation failed", "organization_info", failing, [&] { EXPECT_TRUE(getOrganizationInfo(c).isEmpty()); },
         nullptr},
        {"details", "admin_lockout_params", json("{\"details\":\"locked\"}"),
         [&] { EXPECT_EQ(replyDetails(getAdminLockoutParams(c)), QStringLiteral("locked")); }, nullptr},
        {"assignables", "device_assignables", json("[3,\"x\",5]"),
         [&] {
             // The text "x" is not skipped here but read as the number 0, so the set has three
             // members. The group query further down treats the same kind of entry differently.
             EXPECT_EQ(blockingGetDeviceAssignables(c, {3, 5}), (QSet<quint32>{0, 3, 5}));
         },
         nullptr},
        {"assignables failed", "device_assignables", failing,
         [&] { EXPECT_TRUE(blockingGetDeviceAssignables(c, {3}).isEmpty()); },
         "[blockingGetDeviceAssignables] Error getting DeviceAssignable status: "},
        {"enterprise", "android_enterprise", json("[{}]"), [&] { EXPECT_TRUE(hasAndroidEnterprise(c)); }, nullptr},
        {"no enterprise", "android_enterprise", json("[]"), [&] { EXPECT_FALSE(hasAndroidEnterprise(c)); }, nullptr},
        {"enterprise failed", "android_enterprise", failing, [&] { EXPECT_FALSE(hasAndroidEnterprise(c)); }, nullptr},
        {"account disabled", "android_service_account", json("[{\"disabled\":true}]"),
         [&] { EXPECT_FALSE(isAndroidServiceAccountEnabled(c)); }, nullptr},
        {"account enabled", "android_service_account", json("[{}]"),
         [&] { EXPECT_TRUE(isAndroidServiceAccountEnabled(c)); }, nullptr},
        {"no account", "android_service_account", json("[]"), [&] { EXPECT_FALSE(isAndroidServiceAccountEnabled(c)); },
         nullptr},
        {"pending moves", "chromebook_moves", json("[{\"id\":1}]"),
         [&] {
             EXPECT_EQ(getPendingChromebookMoves(c), (QVariantList{QVariantMap{{QStringLiteral("id"), 1}}}));
         },
         nullptr},
        {"pending moves not found", "chromebook_moves", json("{}", 404),
         [&] { EXPECT_TRUE(getPendingChromebookMoves(c).isEmpty()); },
         "Unable to retrieve list of pending Chromebook moves from server.  Server response (404): "},
        {"chrome account", "chrome_service_account", json("{}"), [&] { EXPECT_TRUE(hasChromeServiceAccount(c)); },
         nullptr},
        {"chrome account created", "chrome_service_account", json("{}", 201),
         [&] { EXPECT_FALSE(hasChromeServiceAccount(c)); }, nullptr},
        {"one-to-one refused", "classroom_one_to_one", failing,
         [&] { EXPECT_FALSE(createClassroomOneToOneMapping(c, 1, QStringLiteral("s"))); }, nullptr},
        {"one-to-one taken", "classroom_one_to_one", json("{}"),
         [&] { EXPECT_TRUE(createClassroomOneToOneMapping(c, 1, QStringLiteral("s"))); }, nullptr},
        {"cart classes refused", "classroom_cart_class", failing,
         [&] { EXPECT_FALSE(createClassroomCartClassMapping(c, {}, {})); }, nullptr},
        {"activation lock", "activation_lock_support", json("true"),
         [&] { EXPECT_TRUE(supportsActivationLock(c, QStringLiteral("d"))); }, nullptr},
        {"activation lock failed", "activation_lock_support", failing,
         [&] { EXPECT_FALSE(supportsActivationLock(c, QStringLiteral("d"))); }, nullptr},
        {"default group", "default_update_group", json("{\"default_group_id\":12}"),
         [&] { EXPECT_EQ(getBlockingDefaultSoftwareUpdateAutomationGroup(c), 12u); }, nullptr},
        {"default group failed", "default_update_group", failing,
         [&] { EXPECT_EQ(getBlockingDefaultSoftwareUpdateAutomationGroup(c), 0u); },
         "[getBlockingDefaultSoftwareUpdateAutomationGroup] Error getting default group for software update "
         "automation: "},
        {"retarget failed", "update_automation_retarget", failing,
         [&] {
             bool error = false;
             retargetSoftwareUpdateAutomationToDefaultGroup(c, {}, &error);
             EXPECT_TRUE(error);
         },
         "[retargetSoftwareUpdateAutomationToDefaultGroup] Error retargeting software update automation to default "
         "group: "},
        {"retarget", "update_automation_retarget", json("{}"),
         [&] {
             // Starts as true on purpose, to show that success does not write to the flag. A
             // caller has to set it to false before the call and cannot reuse it between calls
             // without resetting it.
             bool error = true;
             retargetSoftwareUpdateAutomationToDefaultGroup(c, {}, &error);
             EXPECT_TRUE(error) << "a success leaves the flag as it was";
         },
         nullptr},
        {"groups", "update_automation_groups", json("[4,\"x\",9]"),
         [&] {
             bool error = false;
             // Here the entry "x" is left out, so [4,"x",9] gives two ids and no 0. The ids come
             // from the answer, not from the argument, which named only 4.
             EXPECT_EQ(getFilesetSoftwareUpdateAutomationGroups(c, {4}, &error), (QSet<quint32>{4, 9}));
             EXPECT_FALSE(error);
         },
         nullptr},
        {"groups failed", "update_automation_groups", failing,
         [&] {
             bool error = false;
             // An empty set is also what a server without any groups would give, so only the flag
             // tells a failure from an empty answer.
             EXPECT_TRUE(getFilesetSoftwareUpdateAutomationGroups(c, {4}, &error).isEmpty());
             EXPECT_TRUE(error);
         },
         "[getFilesetSoftwareUpdateAutomationGroups] Error getting FilesetCreationGroups: "},
        {"tokens", "vpp_service_tokens", json("[{\"token\":\"t\",\"id\":3},{}]"),
         [&] {
             // The second entry of the answer is an empty object and shows the defaults: the id
             // becomes 4294967295, the largest unsigned 32-bit value, and the automatic group
             // becomes 99. An id of 0 therefore does not mean that the id was missing.
             const QList<VPPTokenSettings> tokens = getVppServiceTokens(c);
             ASSERT_EQ(tokens.size(), 2);
             EXPECT_EQ(tokens[0].token(), QStringLiteral("t"));
             EXPECT_EQ(tokens[0].id(), 3u);
             EXPECT_EQ(tokens[1].id(), 4294967295u);
             EXPECT_EQ(tokens[1].autoCreateFilesetGroup(), 99u);
         },
         nullptr},
        {"tokens failed", "vpp_service_tokens", failing, [&] { EXPECT_TRUE(getVppServiceTokens(c).isEmpty()); },
         nullptr},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        // Removes the answer scripted for the previous row, so that each row sees only its own.
        m_standin->clearAnswers();
        m_standin->setAnswer(t.endpoint, t.answer);
        // Created anew for each row and before the call, so the FATAL lines counted below belong
        // to this row alone.
        const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
        t.check();
        const QStringList fatal = log.messages(QStringLiteral("FATAL"));
        if (t.fatal) {
            // Exactly one line is wanted, so a failure that is logged twice is caught too. ASSERT
            // protects first() from an empty list, at the price of ending the test before the
            // remaining rows.
            ASSERT_EQ(fatal.size(), 1) << qPrintable(log.text());
            // Only the start is compared, because the error text of the individual answer follows
            // it.
            EXPECT_TRUE(fatal.first().startsWith(QString::fromUtf8(t.fatal))) << qPrintable(fatal.first());
        } else {
            // A row without an expected text demands silence, which also pins down the failures
            // that are reported through the result alone.
            EXPECT_TRUE(fatal.isEmpty()) << qPrintable(log.text());
        }
    }
}

TEST(ServerAdministrationLists, IdSetsAndNumberOrder)
{
    QVariantMap map{{QStringLiteral("other"), 1}};
    // The number becomes the text key "12" and the set becomes a list of unsigned values. The
    // entry "other" that was already there must survive.
    insertIdSet(map, 12, {7});
    // A negative id and an empty set are both accepted: the key is "-1" and its list is empty, not
    // left out.
    insertIdSet(map, -1, {});
    EXPECT_EQ(map, (QVariantMap{{QStringLiteral("other"), 1},
                                {QStringLiteral("12"), QVariantList{7u}},
                                {QStringLiteral("-1"), QVariantList()}}));
    // Sorting goes by value across number types: 2u, 3.0, 10. By text, 10 would come before 2. The
    // entry "x" is kept and comes first, and the elements keep their own types instead of being
    // converted to one.
    const QVariantList sorted = sortedByNumber({10, QStringLiteral("x"), 2u, 3.0});
    EXPECT_EQ(sorted, (QVariantList{QStringLiteral("x"), 2u, 3.0, 10}));
}
