// The App Store licence assignment against the stand-in management server
// over real TLS: the association requests as the server receives them, the
// statuses the catalog takes from the answers, and the activation and
// licence-report decisions, with the platform's device-management answer
// forced where the other platform's path is tested.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/LicenceRules.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/PlatformHooks.h"
#include "network/NetworkReply.h"
#include "network/RestClient.h"
#include "network/VPPRestClient.h"
#include "network/tests/EndpointFixture.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kNow = 1800000000;

class LicenceTest : public EndpointTest
{
protected:
    void SetUp() override
    {
        EndpointTest::SetUp();
        // An ASSERT that fails inside the base's SetUp only leaves that function, so the failure
        // has to be asked for here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_root.isValid());
        configured(VPPRestClient::instance());
        m_catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
        m_device = VT::ClientFingerprint::instance()->fingerprint();
        // Encoded the way the device name appears in a request path, because the tests compare
        // complete request targets.
        m_devicePath = RestClient::encodeComponent(m_device).toUtf8();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the catalog is destroyed before the base class takes down what
        // it set up.
        m_catalog.reset();
        VT::resetAppleDeviceManagementPlatformForTest();
        EndpointTest::TearDown();
    }

    // Describes one container to be made. The application type and ID go into the container's
    // properties, whereas the status belongs to the inventory entry.
    struct App
    {
        quint32 revision;
        qint32 applicationType;
        quint32 applicationId;
        FilesetStatusValue status = 3;
    };
    // Inventory containers, written by one run of the container writer.
    QList<VT::FilesetContainerPtr> add(const QList<App> &apps)
    {
        QList<QJsonObject> descriptions;
        for (const App &a : apps) {
            const QJsonObject properties{{QStringLiteral("iosApplicationType"), a.applicationType},
                                         {QStringLiteral("iosApplicationId"), int(a.applicationId)}};
            // The fileset ID is the revision plus 1000, for example 1050 for revision 50. The
            // inventory container created below uses the same formula, and the two must stay
            // alike.
            descriptions.append({{QStringLiteral("revisionId"), int(a.revision)},
                                 {QStringLiteral("version"), 1},
                                 {QStringLiteral("filesetId"), int(a.revision + 1000)},
                                 {QStringLiteral("properties"), properties}});
        }
        const QList<QByteArray> bytes = vttest::makeFilesetContainers(descriptions);
        QList<VT::FilesetContainerPtr> out;
        // Also stops at the number of containers the writer returned, so that a short result does
        // not read past the end; the size check after the loop then reports it.
        for (qsizetype i = 0; i < apps.size() && i < bytes.size(); ++i) {
            const App &a = apps[i];
            VT::FilesetContainerPtr c = VT::FilesetContainerPtr::create(
                m_catalog.get(), a.revision, 1, a.revision + 1000, QStringLiteral("App"), QString(), a.status, kNow);
            // The file is written before the revision joins the inventory, so the catalog never
            // has an entry whose container is not on disk yet.
            EXPECT_TRUE(vttest::writeFile(c->containerFolder(), bytes[i]));
            m_catalog->addRevisionForTest(c, 0);
            out.append(c);
        }
        EXPECT_EQ(out.size(), apps.size());
        return out;
    }
    // For a single container. Returns a null pointer when none was made, after the other overload
    // has already recorded the failure.
    VT::FilesetContainerPtr add(quint32 revision, qint32 applicationType, quint32 applicationId,
                                FilesetStatusValue status = 3)
    {
        const QList<VT::FilesetContainerPtr> one = add({App{revision, applicationType, applicationId, status}});
        return one.isEmpty() ? VT::FilesetContainerPtr() : one.first();
    }
    // Writes the licence record directly, without a request. The parameters follow the tests'
    // needs: LicenseAssociation itself takes the assignment before the kiosk flag.
    void record(quint32 revision, quint32 applink, qint32 status, bool kiosk = false, qint32 assignment = 2)
    {
        m_catalog->licenseAssociationsForTest().insert(revision,
                                                       VT::LicenseAssociation{applink, status, assignment, kiosk});
    }
    // The App Store requests received since the last clear, as "VERB target".
    QList<QByteArray> vppRequests() const
    {
        QList<QByteArray> out;
        // Filters by path but returns the target, which includes the query, so parameters such as
        // license_assignment are compared as well.
        for (const vttest::RecordedRequest &r : m_standin->http().requests())
            if (r.path.startsWith("/api/vppv2/"))
                out.append(r.method + ' ' + r.target);
        return out;
    }
    // Association requests are addressed by the applink from the licence record, unlike the status
    // request below, which takes the application ID.
    QByteArray association(quint32 applink) const
    {
        return "/api/vppv2/license_association/" + m_devicePath + '/' + QByteArray::number(applink) + '/';
    }
    QByteArray statusRequest(quint32 applicationId) const
    {
        return "GET /api/vppv2/license_status/" + m_devicePath + '/' + QByteArray::number(applicationId)
               + "?extended=1";
    }
    // A reply with nothing but a body, which the catalog takes as a successful report. The failure
    // case sets the status code and the error text itself.
    NetworkReply report(const QByteArray &json) const
    {
        NetworkReply reply;
        reply.body = json;
        return reply;
    }

    CatalogTestRoot m_root;
    std::unique_ptr<VT::Catalog> m_catalog;
    QString m_device;
    QByteArray m_devicePath;
};

// Tests the two plain rules without a catalog or a server.
TEST(LicenceRules, NeedsAssociationAndFailureStatuses)
{
    struct Case
    {
        qint32 type;
        bool here;    // this platform
        bool managed; // a device-management platform
    };
    // On this platform types 1 to 4 need an association, on a device-management platform type 2
    // alone. The values 0, 5 and -1 lie outside that range and never need one.
    for (const Case &c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, true}, Case{3, true, false},
                          Case{4, true, false}, Case{5, false, false}, Case{-1, false, false}}) {
        SCOPED_TRACE(c.type);
        // Asked before the platform is forced, so this line tests the platform's own answer.
        EXPECT_EQ(VT::needsLicenseAssociation(c.type), c.here);
        VT::setAppleDeviceManagementPlatformForTest(true);
        EXPECT_EQ(VT::needsLicenseAssociation(c.type), c.managed);
        VT::resetAppleDeviceManagementPlatformForTest();
    }
    // Tries the whole range instead of the known failures, so a status wrongly counted as a
    // failure shows up too. Statuses 102 and 107 must stay out, since activation asks the service
    // again for those.
    QList<qint32> failures;
    for (qint32 status = 100; status <= 113; ++status)
        if (VT::isLicenseFailureStatus(status))
            failures.append(status);
    EXPECT_EQ(failures, (QList<qint32>{101, 103, 104, 105, 106, 108, 111}));
}

// Compares verb, path, content type and body of the four association calls with what the server
// recorded.
TEST_F(LicenceTest, RequestsMatchTheServersRecord)
{
    record(7, 42, 102);
    // The catalog's methods hand back no reply, so the calls return an empty one to fit the type
    // the shared check expects.
    const std::vector<Expected> cases = {
        {"create in the kiosk",
         [&] {
             // The kiosk flag becomes the last path segment, 1 here and 0 in the next case, and
             // the assignment goes into the query.
             EXPECT_EQ(m_catalog->createLicenseAssociation(7, 42, m_device, true, 2), 102);
             return NetworkReply();
         },
         "PUT", "/api/vppv2/license_association/" + m_devicePath + "/42/1?license_assignment=2", kJson, ""},
        {"create outside the kiosk",
         [&] {
             EXPECT_EQ(m_catalog->createLicenseAssociation(7, 43, m_device, false, 3), 102);
             return NetworkReply();
         },
         "PUT", "/api/vppv2/license_association/" + m_devicePath + "/43/0?license_assignment=3", kJson, ""},
        {"delete takes the recorded item",
         [&] {
             // Given the revision alone, the catalog finds applink 42 in the record; the 43 of the
             // case before does not replace it.
             m_catalog->deleteLicenseAssociation(7, m_device);
             return NetworkReply();
         },
         "DELETE", association(42), "-", ""},
        {"uninstall",
         [&] {
             // Takes the applink itself, so it works for 44 without a record. The body false asks
             // for removal, where an installation sends true to the same path.
             m_catalog->uninstallLicenseAssociation(44, m_device);
             return NetworkReply();
         },
         "PATCH", association(44), kJson, "false"},
    };
    checkRequests(cases);
    EXPECT_TRUE(m_log.messages(QStringLiteral("FATAL")).isEmpty()) << qPrintable(logText());

    // Without a record there is nothing to delete, and nothing is sent.
    m_standin->http().clearRequests();
    m_catalog->deleteLicenseAssociation(8, m_device);
    EXPECT_TRUE(vppRequests().isEmpty());
    // The record of revision 7 is still there after the delete request and keeps its status.
    EXPECT_EQ(m_catalog->licenseStatusOf(7), 102);
    // Without a record the status is the largest 32-bit signed value, which cannot be mistaken for
    // one of the licence statuses.
    EXPECT_EQ(m_catalog->licenseStatusOf(8), 2147483647);
}

// Feeds error answers to the association calls and checks the status the catalog returns and the
// one FATAL line it may write.
TEST_F(LicenceTest, FailedAnswersBecomeStatusesAndLogLines)
{
    record(7, 42, 102);
    struct Case
    {
        const char *name;
        QByteArray endpoint;
        vttest::ScriptedResponse answer;
        std::function<void()> call;
        QString logged; // empty: no FATAL line
    };
    // Outside the table, because the calls capture it by reference to hand their result to the
    // check in the loop.
    qint32 created = 0;
    // A code in the body of a refused creation becomes the status, here 103, and an answer without
    // a code falls back to 101. A deletion answered with 404 counts as done and logs nothing,
    // while a 500 is logged.
    const std::vector<Case> cases = {
        {"create refused with a code", "license_association_create",
         vttest::ScriptedResponse::json(400, "{\"code\": 103, \"detail\": \"no licences\"}"),
         [&] { created = m_catalog->createLicenseAssociation(7, 42, m_device, false, 2); },
         QStringLiteral("License association creation failed with: ")},
        {"create failed without a code", "license_association_create",
         vttest::ScriptedResponse::json(500, "{\"detail\": \"broken\"}"),
         [&] { created = m_catalog->createLicenseAssociation(7, 42, m_device, false, 2); },
         QStringLiteral("License association creation failed with: ")},
        {"delete of a gone association", "license_association_delete",
         vttest::ScriptedResponse::json(404, "{\"detail\": \"Not found.\"}"),
         [&] { m_catalog->deleteLicenseAssociation(7, m_device); }, QString()},
        {"delete failed", "license_association_delete", vttest::ScriptedResponse::json(500, "{}"),
         [&] { m_catalog->deleteLicenseAssociation(7, m_device); },
         QStringLiteral("Error while deleting fileset revision ID 7 license association: ")},
        {"uninstall failed", "license_association_install", vttest::ScriptedResponse::json(500, "{}"),
         [&] { m_catalog->uninstallLicenseAssociation(42, m_device); },
         QStringLiteral("[uninstallLicenseAssociation] Error Uninstalling License Association (applink:42): ")},
    };
    // Matched to the creation cases by position. A further creation case needs its value here at
    // the same place, or the loop compares the wrong entries.
    const qint32 expectedCreated[] = {103, 101};
    int createIndex = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the answer of the case before, so that an endpoint called by mistake does not
        // get a leftover failure.
        m_standin->clearAnswers();
        m_standin->setAnswer(c.endpoint, c.answer);
        // The log grows over all cases, so the lines of this call are those after the count taken
        // here.
        const qsizetype before = m_log.messages(QStringLiteral("FATAL")).size();
        c.call();
        const QStringList fatal = m_log.messages(QStringLiteral("FATAL")).mid(before);
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(fatal.isEmpty()) << qPrintable(fatal.join(u'\n'));
        } else {
            ASSERT_EQ(fatal.size(), 1);
            EXPECT_TRUE(fatal.first().startsWith(c.logged)) << qPrintable(fatal.first());
        }
        if (c.endpoint == "license_association_create")
            EXPECT_EQ(created, expectedCreated[createIndex++]);
    }
}

// A valid result means that the record alone settled the activation. An invalid one means that
// nothing was decided: for a licensed type a status request follows, and its answer sets the
// container's status.
TEST_F(LicenceTest, ActivationDecidesFromTheRecordedStatus)
{
    // No record: 101 and inactive, decided at once.
    const QList<VT::FilesetContainerPtr> all = add({{1, 3, 501}, {2, 4, 502}, {102, 3, 702}, {107, 3, 707}});
    ASSERT_EQ(all.size(), 4);
    const VT::FilesetContainerPtr &unrecorded = all[0];
    // Set first, so that the check below proves that the refused activation cleared it.
    unrecorded->setActiveFlag(true);
    m_standin->http().clearRequests();
    EXPECT_EQ(m_catalog->activateVPPFileset(unrecorded, 3), QVariant(101));
    EXPECT_FALSE(unrecorded->isActive());

    // A failure status decides too.
    const VT::FilesetContainerPtr &refused = all[1];
    // 105 is one of the failure statuses, so it is returned as it stands.
    record(2, 502, 105);
    EXPECT_EQ(m_catalog->activateVPPFileset(refused, 4), QVariant(105));

    // An associated or retired-user licence asks the service for the status;
    // its answer sets the container's status.
    for (qint32 status : {102, 107}) {
        // The containers' numbers are built from the status: 102 belongs to revision 102 with
        // application ID 702, and 107 to revision 107 with 707. The matching container and record
        // can thus be derived from the loop value.
        SCOPED_TRACE(status);
        const VT::FilesetContainerPtr &asked = all[status == 102 ? 2 : 3];
        record(quint32(status), 600 + quint32(status), status);
        m_standin->http().clearRequests();
        EXPECT_FALSE(m_catalog->activateVPPFileset(asked, 3).isValid());
        EXPECT_TRUE(vppRequests().isEmpty()); // scheduled, not sent at once
        ASSERT_TRUE(vttest::processEventsUntil([&] { return asked->status() == 109; }));
        EXPECT_EQ(vppRequests(), QList<QByteArray>{statusRequest(600 + quint32(status))});
    }

    // Types without a licence are none of this code's business.
    EXPECT_FALSE(m_catalog->activateVPPFileset(unrecorded, 1).isValid());
    EXPECT_FALSE(m_catalog->activateVPPFileset(unrecorded, 0).isValid());
    // Still the one request from the last pass of the loop above; the two calls for types 1 and 0
    // added none.
    EXPECT_EQ(vppRequests().size(), 1);
}

// Decides from type and recorded status whether an installation first requests a new association.
// A status request follows in all four cases and brings the final status.
TEST_F(LicenceTest, InstallAssociatesBooksAndFailedLicencesOnly)
{
    struct Case
    {
        const char *name;
        qint32 type;
        qint32 recorded;
        bool associates;
        qint32 finalStatus; // after the association's answer (102) and any status request
    };
    // A book is associated again even with a good licence, 102, while an application keeps its 102
    // and is associated again only after a failure such as 105 or 103.
    const Case cases[] = {
        {"book with a licence", 2, 102, true, 109},
        {"mac application with a licence", 3, 102, false, 109},
        {"mac application without a licence", 3, 105, true, 109},
        {"universal application refused", 4, 103, true, 109},
    };
    QList<App> apps;
    // The numbers grow with the list: the cases get revisions 11 to 14 and application IDs 711 to
    // 714. The containers keep the same order, so one index serves all three lists.
    for (const Case &c : cases)
        apps.append(App{quint32(11 + apps.size()), c.type, quint32(711 + apps.size())});
    const QList<VT::FilesetContainerPtr> containers = add(apps);
    ASSERT_EQ(containers.size(), apps.size());
    for (qsizetype i = 0; i < apps.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const quint32 revision = apps[i].revision;
        const quint32 applicationId = apps[i].applicationId;
        const VT::FilesetContainerPtr &container = containers[i];
        // The kiosk flag and assignment 1 differ from the helper's defaults, so the expected
        // /1?license_assignment=1 shows that the new association takes both from the record.
        record(revision, applicationId, c.recorded, true, 1);
        m_standin->http().clearRequests();
        EXPECT_TRUE(m_catalog->installVPPFileset(container, c.type));
        QList<QByteArray> expected;
        if (c.associates)
            expected.append("PUT /api/vppv2/license_association/" + m_devicePath + '/'
                            + QByteArray::number(applicationId) + "/1?license_assignment=1");
        // Compared before the event loop runs, so the association is sent within the call and the
        // status request is not there yet.
        EXPECT_EQ(vppRequests(), expected);
        // The answer to the association has replaced the recorded 105 or 103 with 102, which is
        // what allows the status request to follow.
        EXPECT_EQ(m_catalog->licenseStatusOf(revision), 102);
        ASSERT_TRUE(vttest::processEventsUntil([&] { return container->status() == c.finalStatus; }));
        expected.append(statusRequest(applicationId));
        EXPECT_EQ(vppRequests(), expected);
    }
}

// Status 104 leads to a new association. When that is refused with 104 again, the catalog fetches
// an invitation address and passes it to the kiosk.
TEST_F(LicenceTest, AnUninvitedUserGetsTheInvitationInTheKiosk)
{
    const VT::FilesetContainerPtr container = add(30, 3, 900);
    // Keeps the helper's defaults, no kiosk and assignment 2, hence /900/0?license_assignment=2 in
    // the request below.
    record(30, 900, 104);
    // The new association is refused for the same reason.
    m_standin->setAnswer("license_association_create", vttest::ScriptedResponse::json(400, "{\"code\": 104}"));
    m_standin->http().clearRequests();
    // True although the association was refused: the installation was dealt with. False is what a
    // postponed one returns, as in the device-management test below.
    EXPECT_TRUE(m_catalog->installVPPFileset(container, 3));
    EXPECT_EQ(vppRequests(),
              (QList<QByteArray>{"PUT /api/vppv2/license_association/" + m_devicePath + "/900/0?license_assignment=2",
                                 "GET /api/vppv2/invite_url/" + m_devicePath + "/900"}));
    // The refusal is taken over at once, without a status request.
    EXPECT_EQ(container->status(), 104);
    EXPECT_FALSE(container->isActive());
    // The invitation is written to the controller directly, so it can be read here without a
    // synchronisation.
    const gpb_kiosk::ControllerState &state = m_catalog->kioskServer()->controller()->state();
    EXPECT_EQ(state.itunes_vpp_url(), "https://invite.example/join");
    EXPECT_EQ(state.vpp_organization_name(), "Example School");

    // A failed invitation clears what the kiosk showed.
    m_standin->setAnswer("invite_url", vttest::ScriptedResponse::json(500, "{}"));
    EXPECT_TRUE(m_catalog->installVPPFileset(container, 3));
    // Only the invitation request fails this time. The old address must go, or the kiosk would
    // keep showing one that the service no longer confirms.
    EXPECT_FALSE(m_catalog->kioskServer()->controller()->state().has_itunes_vpp_url());
    EXPECT_TRUE(logText().contains(QStringLiteral("Error while fetching user invite url: ")));
}

// On such a platform the service itself carries out the installation, so a PATCH takes the place
// of the new association. It has to wait until the server's device-management information is up to
// date.
TEST_F(LicenceTest, DeviceManagementPlatformInstallsThroughTheServiceAndWaitsForItsInformation)
{
    VT::setAppleDeviceManagementPlatformForTest(true);
    const VT::FilesetContainerPtr container = add(40, 3, 950);
    // The same type and status led to a new association in the test before last; here no PUT may
    // appear.
    record(40, 950, 105);
    m_catalog->setMdmInformationUpdated(false);
    m_standin->http().clearRequests();
    // False tells the caller that the installation is still to be done. Nothing has been sent, so
    // the same call can be made again later.
    EXPECT_FALSE(m_catalog->installVPPFileset(container, 3));
    EXPECT_TRUE(vppRequests().isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("is postponed, because MDM information on server is not updated")));

    // Once the information is there the service installs it; a failure
    // status decides without a licence request.
    m_catalog->setMdmInformationUpdated(true);
    EXPECT_TRUE(m_catalog->installVPPFileset(container, 3));
    EXPECT_EQ(vppRequests(), QList<QByteArray>{"PATCH " + association(950)});
    EXPECT_EQ(m_standin->http().requests().last().body, "true");
    // The recorded failure becomes the container's status although the service accepted the
    // installation request.
    EXPECT_EQ(container->status(), 105);

    // An undecided activation shows the installation in progress.
    record(40, 950, 102);
    m_standin->setAnswer("license_status", vttest::ScriptedResponse::json(200, "{\"status\": 21}"));
    EXPECT_TRUE(m_catalog->installVPPFileset(container, 3));
    // Read right after the call, without waiting for the event loop: 110 stands for the
    // installation in progress and not for the scripted answer of 21.
    EXPECT_EQ(container->status(), 110);
}

// The report maps application IDs to statuses. Each container has a different pairing of its own
// status with the reported one, so one report goes through the branches side by side.
TEST_F(LicenceTest, LicenceReportReassociatesRemovesOrAsksAgain)
{
    // applicationId -> reported status in the report.
    const QList<VT::FilesetContainerPtr> all = add({
        {50, 3, 801, 102}, // reported 105: reassociated
        {51, 3, 802, 105}, // reported 105: already shows it
        {52, 4, 803, 4},   // not reported: 5, reassociated
        {53, 3, 804, 102}, // kiosk, not reported: removed
        {54, 3, 805, 21},  // reported 102 while activating: asked again
        {55, 3, 806, 109}, // reported 102 while installed: fine
        {56, 3, 807, 103}, // not enough licences: left alone
        {57, 1, 808, 4},   // iOS type: left alone
    });
    ASSERT_EQ(all.size(), 8);
    // References into the list above, for the containers whose statuses are checked right after
    // the report.
    const VT::FilesetContainerPtr &same = all[1], &kiosk = all[3], &installed = all[5], &short_ = all[6],
                                  &other = all[7];
    // The applinks are kept apart from the application IDs: revision 50 has applink 800 but
    // application 801. A status request built from the wrong number would be noticed. With 102 in
    // the record, a reassociation needs no new association, only a status request.
    for (quint32 r = 50; r <= 57; ++r)
        record(r, 750 + r, 102);
    // An offer in the kiosk is what separates revision 53 from 52. Both are missing from the
    // report, but 53 is removed and 52 is associated again.
    m_catalog->kioskFilesetsForTest().insert(53, gpb_kiosk::KioskFileset());
    m_standin->http().clearRequests();

    // Leaves out 803 and 804. The entries for 807 and 808 say 105 and must still change nothing,
    // because of the container's status 103 and the iOS type.
    m_catalog->slotLicenseReportComplete(
        report("{\"801\": 105, \"802\": 105, \"805\": 102, \"806\": 102, \"807\": 105, \"808\": 105}"));
    // Only the reassociated ones were handled at once; books and application
    // types with a licence record of 102 take the status request.
    EXPECT_EQ(kiosk->status(), 5);
    EXPECT_EQ(same->status(), 105);
    EXPECT_EQ(short_->status(), 103);
    EXPECT_EQ(other->status(), 4);
    EXPECT_EQ(installed->status(), 109);
    EXPECT_TRUE(vppRequests().isEmpty()); // status requests go out from the event loop
    // Three requests are due, for revisions 50, 52 and 54.
    ASSERT_TRUE(vttest::processEventsUntil([&] { return vppRequests().size() == 3; }));
    QList<QByteArray> sent = vppRequests();
    // Sorted, because the test makes no demand on the order in which the requests leave.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (QList<QByteArray>{statusRequest(801), statusRequest(803), statusRequest(805)}));

    // A failed report changes nothing.
    NetworkReply failed;
    // Has an error status and no body, so nothing in it could be read as a report in which all
    // applications are missing.
    failed.statusCode = 500;
    failed.errorString = QStringLiteral("Internal Server Error");
    m_standin->http().clearRequests();
    m_catalog->slotLicenseReportComplete(failed);
    EXPECT_TRUE(logText().contains(QStringLiteral("void VT::Catalog::slotLicenseReportComplete(const "
                                                  "NetworkReply&): error while getting the VPP license report - "
                                                  "Internal Server Error")));
    // Status requests are scheduled, so one started by mistake would show only after the event
    // loop has run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(vppRequests().isEmpty());
}

} // namespace
