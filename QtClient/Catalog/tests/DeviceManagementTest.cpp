// The device-management information with the platform answer forced: the
// document as the HTTPS stand-in receives it at "api/osx_mdm_information",
// the retry rules with the wall clock fixed, and the statuses the service
// reports back.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/Paths.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "network/DjangoService.h"
#include "network/NetworkReply.h"
#include "network/tests/HttpTestFixture.h"
#include "testing/ContainerFixture.h"
#include "testing/FixedClock.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kNow = 1800000000;
// Compared as a prefix of the path in posts(); the query is checked separately.
const QByteArray kEndpoint = QByteArrayLiteral("/api/osx_mdm_information/");

// JSON has no type for bytes, so the serialized message goes into the description as hex text
// under a key of its own.
QJsonValue bytesOf(const google::protobuf::Message &message)
{
    return QJsonObject{{QStringLiteral("$bytes"),
                        QString::fromLatin1(QByteArray::fromStdString(message.SerializeAsString()).toHex())}};
}

// The two flags decide what the document lists for the profile: the word "system", or the names of
// users.
QJsonObject profileProperties(const char *id, bool system, bool users)
{
    vt_rest_server::ProfileAttributes attributes;
    attributes.set_profile_id(id);
    attributes.set_system(system);
    attributes.set_users(users);
    return {{QStringLiteral("subType"), 22}, {QStringLiteral("mobileconfigSettings"), bytesOf(attributes)}};
}

// Lets a catalog talk to the local test server with the platform answer forced to true and the
// time fixed. Timers are fired by hand after the clock has been moved, so no test waits.
class DeviceManagementTest : public RestTest
{
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        // A fatal failure in the base class only ends the base's own SetUp, so it has to be asked
        // for before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_data.isValid());
        gpb_server::MdmServerConfiguration configuration;
        configuration.set_host("127.0.0.1");
        configuration.set_server_ssl_port(m_server->port());
        configuration.set_shared_secret("mdm-secret");
        // Points the service at the port of the test server; the requests the tests count arrive
        // there.
        VT::DjangoService::instance()->configure(configuration);
        VT::setAppleDeviceManagementPlatformForTest(true);
        // Comes last, so that the catalog starts with the service configured and the platform
        // forced.
        m_catalog = std::make_unique<VT::Catalog>();
    }
    void TearDown() override
    {
        // The catalog goes first, while the server and the forced platform are still there.
        m_catalog.reset();
        // The override holds for the whole process, and the platform test at the end expects the
        // default answer.
        VT::resetAppleDeviceManagementPlatformForTest();
        RestTest::TearDown();
    }

    // Writes the container file for a revision and puts the revision into the inventory. The
    // fileset is the revision plus 1000, so 40 appears as 1040 wherever the document names
    // filesets.
    VT::FilesetContainerPtr add(quint32 revision, FilesetStatusValue status, const QJsonObject &properties,
                                const char *name = "Set")
    {
        const QJsonObject description{{QStringLiteral("revisionId"), int(revision)},
                                      {QStringLiteral("version"), 2},
                                      {QStringLiteral("filesetId"), int(revision + 1000)},
                                      {QStringLiteral("properties"), properties}};
        VT::FilesetContainerPtr c = VT::FilesetContainerPtr::create(
            m_catalog.get(), revision, 2, revision + 1000, QString::fromLatin1(name), QString(), status, kNow);
        // An EXPECT because the function returns a value; the ASSERT macros need a void function.
        EXPECT_TRUE(vttest::writeFile(c->containerFolder(), vttest::makeFilesetContainer(description)));
        m_catalog->addRevisionForTest(c, 0);
        return c;
    }

    // The service accepts with the given report.
    void answer(int status, const QByteArray &body = "[]", const QByteArray &retryAfter = QByteArray())
    {
        vttest::ScriptedResponse response = vttest::ScriptedResponse::json(status, body);
        // Null means no header. An empty but non-null value would still be sent.
        if (!retryAfter.isNull())
            response.withHeader("Retry-After", retryAfter);
        // Stays in force for all later requests until answer() is called again, which the tests
        // use to change the server's mind halfway.
        m_server->setFallbackHandler([response](const vttest::RecordedRequest &) { return response; });
    }
    QList<vttest::RecordedRequest> posts() const
    {
        QList<vttest::RecordedRequest> out;
        for (const vttest::RecordedRequest &r : m_server->requests())
            if (r.path.startsWith(kEndpoint))
                out.append(r);
        return out;
    }
    // An empty object when nothing was sent, so a comparison fails cleanly instead of reading from
    // an empty list.
    QJsonObject lastDocument() const
    {
        const QList<vttest::RecordedRequest> all = posts();
        return all.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(all.last().body).object();
    }

    // A failed reply made by hand, for tests that pass it straight to the handler and need no
    // request.
    NetworkReply failure(int status, const QByteArray &retryAfter = QByteArray()) const
    {
        NetworkReply reply;
        reply.statusCode = status;
        reply.errorString = QStringLiteral("Error transferring");
        if (!retryAfter.isNull())
            reply.rawHeaders.append({QByteArrayLiteral("Retry-After"), retryAfter});
        return reply;
    }

    CatalogTestRoot m_data;
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC)};
    // Refers to m_clock and therefore has to be declared after it, which also makes it go first.
    VT::Clock::Override m_fixed{m_clock};
    std::unique_ptr<VT::Catalog> m_catalog;
};

// One document with all four sections. Each section has an entry that must appear, and most have a
// neighbour that must be left out.
TEST_F(DeviceManagementTest, TheDocumentListsProfilesUpdatesApplicationsAndConfigurations)
{
    {
        // CatalogTestRoot has redirected the system scope, so this writes into the temporary
        // folder. The block ends the object before a catalog reads the values.
        QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                           QStringLiteral("Client"));
        // The key is made of the group, which is "system" or a user, and the profile. A value of 1
        // puts the user into the document and 2 keeps him out, so alice is listed and bob is not.
        settings.setValue(QStringLiteral("ProfilesInstallationType/system/com.example.sys"), 1);
        settings.setValue(QStringLiteral("ProfilesInstallationType/alice/com.example.user"), 1);
        settings.setValue(QStringLiteral("ProfilesInstallationType/bob/com.example.user"), 2);
        // carol stores nothing for the user profile: that counts as 1.
        settings.setValue(QStringLiteral("ProfilesInstallationType/carol/other"), 1);
        settings.sync();
    }
    // Replaces the catalog from SetUp, which was built before these settings existed.
    m_catalog = std::make_unique<VT::Catalog>();
    // Revisions 12 and 41 have status 3, not 4, and must be missing from the document; 12 is also
    // named in the log.
    add(10, 4, profileProperties("com.example.sys", true, false));
    add(11, 4, profileProperties("com.example.user", false, true));
    add(12, 3, profileProperties("com.example.late", true, false));
    add(20, 4, {{QStringLiteral("subType"), 40}}, "Sonoma");
    add(21, 4, {{QStringLiteral("subType"), 40}}, "Orphan");
    // Of the two applications 30 is listed and 31, with another application type, is not. The
    // item_pk in the document is the application id 555, not the revision.
    add(30, 102, {{QStringLiteral("subType"), 25}, {QStringLiteral("iosApplicationType"), 3},
                  {QStringLiteral("iosApplicationId"), 555}}, "Pages");
    add(31, 102, {{QStringLiteral("subType"), 25}, {QStringLiteral("iosApplicationType"), 1},
                  {QStringLiteral("iosApplicationId"), 556}});
    add(40, 4, {{QStringLiteral("subType"), 46}});
    add(41, 3, {{QStringLiteral("subType"), 46}});

    VT::ManifestRecordTable records;
    gpb_client::UserManifestFileset update;
    update.set_revision_id(20);
    update.set_version(2);
    update.set_distance_to_target(1);
    update.set_association_id(70);
    update.set_download_time(100);
    // A present zero: the expected document has no active_date for this update, only the
    // download_date of 100.
    update.set_activate_time(0);
    records.insert(20, update);
    gpb_client::UserManifestFileset app;
    app.set_revision_id(30);
    app.set_version(2);
    app.set_kiosk(true);
    app.set_association_id(71);
    app.set_activate_time(200);
    app.set_delete_time(300);
    app.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    records.insert(30, app);

    answer(200);
    vttest::LogCapture log;
    // Without manifest records the call only logs. Sending now would describe the inventory before
    // its associations are known.
    m_catalog->updateMacMDMInformation(false, false);
    EXPECT_TRUE(posts().isEmpty()) << "no manifests processed yet";
    EXPECT_TRUE(log.contains(QStringLiteral("_manifestFilesetRevisionRecords has not been populated yet")));

    m_catalog->setManifestFilesetRevisionRecords(records);
    m_catalog->updateMacMDMInformation(false, false);
    ASSERT_EQ(posts().size(), 1) << qPrintable(logText());
    // The first argument becomes request_inv_info; the second is turned round, so false gives
    // priority 1.
    EXPECT_EQ(posts()[0].query, QByteArrayLiteral("request_inv_info=0&priority=1"));
    // Update 21 is in the inventory but has no manifest record. It is still listed, with version,
    // distance and association 0 and without dates. As objects are compared, the order of the keys
    // doesn't matter, but the order inside the arrays does.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "profiles": {"com.example.sys": ["system"], "com.example.user": ["alice", "carol"]},
        "software_updates": [
            {"type": 6, "item_pk": 20, "is_kiosk": false, "version": 2, "distance_to_target": 1,
             "association_id": 70, "download_date": 100},
            {"type": 6, "item_pk": 21, "is_kiosk": false, "version": 0, "distance_to_target": 0,
             "association_id": 0}],
        "iTunes_apps": [
            {"type": 1, "item_pk": 555, "is_kiosk": true, "version": 2, "distance_to_target": 0,
             "association_id": 71, "active_date": 200, "delete_date": 300, "license_assignment": 2}],
        "ddm_configurations": [1040]
    })").object();
    EXPECT_EQ(lastDocument(), expected) << QJsonDocument(lastDocument()).toJson().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("ItunesAPP"))) << "every application had its record";
    EXPECT_TRUE(log.contains(QStringLiteral("Update (fileset 21) not in manifests but in _inventory")));
    EXPECT_TRUE(log.contains(QStringLiteral("Profile from fileset 12 is not added to MDM information")));
    EXPECT_TRUE(m_catalog->isMdmInformationUpdated());
}

// The attributes carry no identifier, so the one in the profile file itself has to be used.
TEST_F(DeviceManagementTest, AProfileWithoutAnIdentifierInItsAttributesIsKeyedByItsFile)
{
    // The key is the one the installation types are stored under.
    {
        QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                           QStringLiteral("Client"));
        settings.setValue(QStringLiteral("ProfilesInstallationType/alice/com.example.file"), 1);
        settings.setValue(QStringLiteral("ProfilesInstallationType/bob/com.example.file"), 2);
        settings.sync();
    }
    m_catalog = std::make_unique<VT::Catalog>();
    // Only the users flag is set; the profile id is left out on purpose.
    vt_rest_server::ProfileAttributes attributes;
    attributes.set_users(true);
    // Written out here instead of using add(), because the profile needs a folder and a file entry
    // that lead to file 5.
    const QJsonObject description{
        {QStringLiteral("revisionId"), 10},
        {QStringLiteral("version"), 2},
        {QStringLiteral("filesetId"), 1010},
        {QStringLiteral("properties"),
         QJsonObject{{QStringLiteral("subType"), 22}, {QStringLiteral("mobileconfigSettings"), bytesOf(attributes)}}},
        {QStringLiteral("folders"), QJsonArray{QJsonObject{{QStringLiteral("folderId"), 300},
                                                           {QStringLiteral("parentId"), 99},
                                                           {QStringLiteral("name"), QStringLiteral("p")}}}},
        {QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("fileId"), 5},
                                                         {QStringLiteral("folderId"), 300},
                                                         {QStringLiteral("name"), QStringLiteral("w.mobileconfig")},
                                                         {QStringLiteral("data"), QStringLiteral("x")}}}}};
    const VT::FilesetContainerPtr c =
        VT::FilesetContainerPtr::create(m_catalog.get(), 10, 2, 1010, QStringLiteral("Wifi"), QString(), 4, kNow);
    ASSERT_TRUE(vttest::writeFile(c->containerFolder(), vttest::makeFilesetContainer(description)));
    // Reads the container first, so that the catalog can find the files of this revision.
    ASSERT_EQ(c->processFilesetContainer(), 0);
    // The data of file 5. Its PayloadIdentifier equals the name in the settings above, which is
    // how alice is found.
    ASSERT_TRUE(vttest::writeFile(VT::Paths::fileDataPath(5),
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>PayloadIdentifier</key><string>com.example.file</string></dict></plist>\n"));
    m_catalog->addRevisionForTest(c, 0);
    // An empty table is enough to count as processed: the update below is sent.
    m_catalog->setManifestFilesetRevisionRecords({});
    answer(200);
    m_catalog->updateMacMDMInformation(false, false);
    ASSERT_EQ(posts().size(), 1) << qPrintable(logText());
    // bob is stored with 2 and is left out, as in the test before.
    EXPECT_EQ(lastDocument().value(QStringLiteral("profiles")).toObject(),
              (QJsonObject{{QStringLiteral("com.example.file"), QJsonArray{QStringLiteral("alice")}}}));
}

// Follows the number of requests through repeated calls with the same and with changed content.
TEST_F(DeviceManagementTest, AnUnchangedDocumentGoesAgainOnlyWhenAskedOrForced)
{
    add(40, 4, {{QStringLiteral("subType"), 46}});
    m_catalog->setManifestFilesetRevisionRecords({});
    answer(200);
    m_catalog->updateMacMDMInformation(false, false);
    // The second argument doesn't get an unchanged document sent; asking for inventory information
    // through the first one does, two calls further on.
    m_catalog->updateMacMDMInformation(false, true);
    ASSERT_EQ(posts().size(), 1) << "unchanged, not even forced by the caller";
    m_catalog->updateMacMDMInformation(true, true);
    ASSERT_EQ(posts().size(), 2);
    EXPECT_EQ(posts()[1].query, QByteArrayLiteral("request_inv_info=1&priority=0"));

    // Not enough licences: after the tickle interval it is sent again.
    answer(200, R"([{"fileset_revision_id": 40, "fileset_status_code": 103}])");
    // A second configuration changes the document, so the next call sends it without being asked.
    add(41, 4, {{QStringLiteral("subType"), 46}});
    m_catalog->updateMacMDMInformation(false, false);
    ASSERT_EQ(posts().size(), 3);
    // Set before the resend, so that the fourth request gets an answer without the licence status.
    answer(200);
    QTimer *resend = m_catalog->mdmResendTimerForTest();
    ASSERT_NE(resend, nullptr);
    EXPECT_TRUE(resend->isActive());
    // The interval is kept in seconds and the timer counts in milliseconds.
    EXPECT_EQ(resend->interval(), VT::PrefManager::instance()->tickleInterval * 1000);
    // The timer is fired by hand, so the clock has to be moved to the matching time as well.
    m_clock.set(m_clock.nowUtc().addSecs(VT::PrefManager::instance()->tickleInterval));
    m_catalog->fireMdmResendTimerForTest();
    EXPECT_EQ(posts().size(), 4) << "forced although unchanged";
}

// A 503 is the one failure here after which the catalog repeats the request by itself. The wait is
// taken from the header without being multiplied.
TEST_F(DeviceManagementTest, ServiceUnavailableRetriesByItselfAfterRetryAfter)
{
    add(40, 4, {{QStringLiteral("subType"), 46}});
    m_catalog->setManifestFilesetRevisionRecords({});
    answer(503, "", "30");
    vttest::LogCapture log;
    m_catalog->updateMacMDMInformation(true, false);
    ASSERT_EQ(posts().size(), 1);
    EXPECT_TRUE(m_catalog->isMdmRetryPending());
    EXPECT_TRUE(log.contains(QStringLiteral("Error 503 while sending MDM Information; will retry sending list of "
                                            "profiles/OS updates/iTunes apps to be installed and request for "
                                            "inventory information via MDM in 30 seconds.")));
    QTimer *retry = m_catalog->mdmRetryTimerForTest();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->interval(), 30000);

    // While the wait lasts, other calls send nothing; they leave only a log line.
    m_catalog->updateMacMDMInformation(false, false);
    EXPECT_EQ(posts().size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Waiting retry time to send profiles/OS updates to MDM")));

    answer(200);
    // The handler compares the clock with the time that is due: after 29 of 30 seconds the timer
    // may fire but nothing is sent, and one second later it is.
    m_clock.set(m_clock.nowUtc().addSecs(29));
    m_catalog->fireMdmRetryTimerForTest();
    EXPECT_EQ(posts().size(), 1) << "the clock says it is early";
    m_clock.set(m_clock.nowUtc().addSecs(1));
    m_catalog->fireMdmRetryTimerForTest();
    ASSERT_EQ(posts().size(), 2);
    // These are the arguments of the call that failed, true and false, not those of the call made
    // during the wait.
    EXPECT_EQ(posts()[1].query, QByteArrayLiteral("request_inv_info=1&priority=1")) << "the same arguments";
    EXPECT_FALSE(m_catalog->isMdmRetryPending());
    // The successful retry also starts the failure count again.
    EXPECT_EQ(m_catalog->mdmRetryCount(), 0);
}

// After other errors the timer only lifts the block. The wait grows with each failure in a row.
TEST_F(DeviceManagementTest, OtherFailuresBlockForRetryAfterTimesTheFailureCountUpToTen)
{
    m_catalog->setManifestFilesetRevisionRecords({});
    const QVariantMap document{{QStringLiteral("profiles"), QVariantMap()}};
    QList<int> waits;
    for (int i = 0; i < 12; ++i) {
        // Passes the reply in directly, so the failures involve no request, and the empty posts()
        // further down shows that the timer sends none either.
        m_catalog->handleMdmInformationReply(document, failure(500, "60"), false, false);
        waits.append(m_catalog->mdmRetryTimerForTest()->interval() / 1000);
        EXPECT_TRUE(m_catalog->isMdmRetryPending());
        // Moves the clock by exactly the wait, so that firing the timer clears the block before
        // the next failure.
        m_clock.set(m_clock.nowUtc().addSecs(waits.last()));
        m_catalog->fireMdmRetryTimerForTest();
        EXPECT_FALSE(m_catalog->isMdmRetryPending()) << "only cleared; the next cycle sends";
    }
    // With a header of 60 the nth failure waits n times 60 seconds. The tenth gives 600, and the
    // eleventh and twelfth stay there.
    EXPECT_EQ(waits, (QList<int>{60, 120, 180, 240, 300, 360, 420, 480, 540, 600, 600, 600}));
    EXPECT_TRUE(posts().isEmpty());

    struct Case
    {
        QByteArray retryAfter;
        int wait;
    };
    // All at a failure count of one, so the wait is the base value itself. A missing header and
    // one that is not a number give 60; 0 and 601 both give 600; 45 is taken as it is.
    const Case cases[] = {{QByteArray(), 60}, {"0", 600}, {"601", 600}, {"soon", 60}, {"45", 45}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retryAfter.toStdString());
        // A success starts the count again.
        m_catalog->handleMdmInformationReply(document, NetworkReply(), false, false);
        // Opened after the success above, so the message can only come from the failure.
        vttest::LogCapture log;
        m_catalog->handleMdmInformationReply(document, failure(404, c.retryAfter), false, false);
        EXPECT_EQ(m_catalog->mdmRetryTimerForTest()->interval(), c.wait * 1000);
        EXPECT_TRUE(log.contains(QStringLiteral("Error 404 while sending MDM Information (It could be that MDM "
                                                "profile is still on device while it has been unenrolled on the "
                                                "server side); waiting %1 seconds")
                                     .arg(c.wait)));
        // Lets this wait run out, so that the next case doesn't begin with a block still in place.
        m_clock.set(m_clock.nowUtc().addSecs(c.wait));
        m_catalog->fireMdmRetryTimerForTest();
    }
}

// The statuses in the reply go to two places: the licence records take each of them, while a
// container and the report to the server follow only for a revision that is in the inventory and
// changes.
TEST_F(DeviceManagementTest, ReportedStatusesReachTheLicenceRecordsAndTheContainers)
{
    // Goes from 102 to 104, so it must be updated and reported.
    const VT::FilesetContainerPtr app = add(30, 102, {{QStringLiteral("subType"), 25}});
    // Already has the 109 that the reply brings, so there is nothing to report.
    const VT::FilesetContainerPtr same = add(31, 109, {{QStringLiteral("subType"), 25}});
    // Left at its defaults apart from the JSON, which the handler takes as a success.
    NetworkReply reply;
    reply.json = QJsonDocument::fromJson(R"([{"fileset_revision_id": 30, "fileset_status_code": 104},
                                             {"fileset_revision_id": 31, "fileset_status_code": 109},
                                             {"fileset_revision_id": 99}])")
                     .toVariant();
    vttest::LogCapture log;
    m_catalog->handleMdmInformationReply({}, reply, false, false);
    EXPECT_EQ(app->status(), 104);
    // Waiting to go to the server with the new value.
    EXPECT_EQ(m_catalog->serverConnection()->pendingStatuses().value(30).status(), 104);
    EXPECT_FALSE(m_catalog->serverConnection()->pendingStatuses().contains(31)) << "unchanged, not reported";
    EXPECT_EQ(m_catalog->licenseAssociationsForTest().value(30).status, 104);
    EXPECT_EQ(m_catalog->licenseAssociationsForTest().value(31).status, 109);
    // The reply gives no status code for 99, and 21 is recorded in its place.
    EXPECT_EQ(m_catalog->licenseAssociationsForTest().value(99).status, 21) << "not in the inventory, still recorded";
    EXPECT_TRUE(log.contains(QStringLiteral("Fileset revision ID 30 status set to")));
    EXPECT_TRUE(m_catalog->isMdmInformationUpdated());
}

// The second argument chooses whose setting goes: 2 removes it for the users and 1 for the system.
// Each call must leave the other group alone.
TEST_F(DeviceManagementTest, SettingsOfProfilesAreRemovedForTheSystemOrForTheUsers)
{
    // No catalog is alive while the settings are written; the one made below starts from them.
    m_catalog.reset();
    {
        QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                           QStringLiteral("Client"));
        for (const char *group : {"system", "alice", "bob"})
            settings.setValue(QStringLiteral("ProfilesInstallationType/%1/p").arg(QLatin1String(group)), 1);
        settings.sync();
    }
    m_catalog = std::make_unique<VT::Catalog>();
    // No user is named in the call, so both alice and bob must be found through the stored groups.
    m_catalog->removeSettingForUsers(QStringLiteral("p"), 2);
    {
        QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                           QStringLiteral("Client"));
        // The system entry has to survive this call, or the later check of the system removal
        // would prove nothing.
        EXPECT_TRUE(settings.contains(QStringLiteral("ProfilesInstallationType/system/p")));
        EXPECT_FALSE(settings.contains(QStringLiteral("ProfilesInstallationType/alice/p")));
        EXPECT_FALSE(settings.contains(QStringLiteral("ProfilesInstallationType/bob/p")));
    }
    m_catalog->removeSettingForUsers(QStringLiteral("p"), 1);
    QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Vantrell"),
                       QStringLiteral("Client"));
    EXPECT_FALSE(settings.contains(QStringLiteral("ProfilesInstallationType/system/p")));
}

// Stands outside the fixture, whose SetUp already forces the answer. The first check needs the
// real answer for Linux, and so relies on each earlier test having reset the override.
TEST(DeviceManagementPlatform, LinuxNeverWorksWithAppleDeviceManagement)
{
    EXPECT_FALSE(VT::isAppleDeviceManagementPlatform());
    VT::setAppleDeviceManagementPlatformForTest(true);
    EXPECT_TRUE(VT::isAppleDeviceManagementPlatform());
    // Resetting returns to the platform's own answer, which is again false here.
    VT::resetAppleDeviceManagementPlatformForTest();
    EXPECT_FALSE(VT::isAppleDeviceManagementPlatform());
}

} // namespace
