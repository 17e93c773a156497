// The catalog's side of the kiosk: the state it hands the kiosk server
// controller, the kiosk's requests turned into worklist actions, the
// lost-connection time-out with the clock fixed, and the rules that decide
// what the kiosk may offer for each fileset.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/Clock.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "network/InventoryClient.h"
#include "network/VPPRestClient.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/KioskServerThread.h"
#include "servers/StatusServer.h"
#include "testing/FixedClock.h"
#include "testing/KioskDouble.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"

#include <QTcpServer>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Kfs = gpb_kiosk::KioskFileset;
using KioskInfo = gpb_kiosk::KioskInfo;

// Seconds since the epoch. Contact times and deadlines are set relative to it, and kNow + 3600
// still fits into a quint32.
constexpr qint64 kNow = 1800000000;

// Listening on port 0 lets the system choose a free port. The probe closes when it goes out of
// scope, which releases the port for the server under test; 0 is returned when listening failed.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The association 77 and the distance 2 come back in the actions made from a request, and the
// version 3 is the one install() gives its containers.
Kfs offer(quint32 revision, quint32 filesetId, const char *title, Kfs::Status status = Kfs::NOT_INSTALLED)
{
    Kfs f;
    f.set_fileset_revision_id(revision);
    f.set_fileset_id(filesetId);
    f.set_version(3);
    f.set_status(status);
    f.mutable_kiosk_info()->set_title(title);
    f.set_trigger_association_id(77);
    f.set_distance(2);
    return f;
}

// A test puts offers into the catalog's table and containers into the inventory, queues kiosk
// requests in the controller, and lets syncWithKioskController() work on both. Results are read
// from the controller's state and from the worklist.
class KioskSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
        // The helpers below dereference the kiosk server without a check, so a test must not run
        // without it.
        ASSERT_NE(m_catalog->kioskServer(), nullptr);
        // The preferences object is shared by the whole process, so a changed interval would reach
        // later tests unless TearDown puts it back.
        m_savedTickle = VT::PrefManager::instance()->tickleInterval;
    }
    void TearDown() override
    {
        m_catalog.reset();
        VT::PrefManager::instance()->tickleInterval = m_savedTickle;
        // Drops a forced platform answer, which is global and would otherwise stay in force for
        // the next test.
        VT::resetAppleDeviceManagementPlatformForTest();
    }

    KioskServerController *controller() const { return m_catalog->kioskServer()->controller(); }
    // A push puts a new state object in place of the old one. Call this again after a
    // synchronisation, or copy the result, instead of holding the reference across it.
    const gpb_kiosk::ControllerState &state() const { return controller()->state(); }
    // Puts a container into the inventory. With the default status 7 the kiosk is shown INSTALLED
    // for that revision, whatever the offer itself says.
    VT::FilesetContainerPtr install(quint32 revision, quint32 filesetId, FilesetStatusValue status = 7)
    {
        VT::FilesetContainerPtr c = VT::FilesetContainerPtr::create(
            m_catalog.get(), revision, 3, filesetId, QStringLiteral("Installed"), QString(), status, kNow);
        m_catalog->addRevisionForTest(c, 0);
        return c;
    }
    // Queues a request for one fileset, a copy of the given one with the wanted status. Nothing
    // happens to the worklist until the next synchronisation.
    void request(const Kfs &fileset, Kfs::Status wanted)
    {
        gpb_kiosk::Request r;
        Kfs *f = r.add_filesets_to_modify();
        *f = fileset;
        f->set_status(wanted);
        controller()->submitRequest(r);
    }
    // A non-zero user ID makes this a client that the server manages; with 0 a lost connection
    // clears the offers at once. Switching off keeps the present ID. Inside the tests this name
    // hides QObject::connect, which therefore has to be qualified.
    void connect(bool on)
    {
        m_catalog->setUserIdForTest(on ? 9 : m_catalog->userId());
        m_catalog->setConnected(on);
    }
    // Sorted by action type and then by revision, so a comparison does not depend on the order in
    // which the worklist was filled. Empty worklist entries are passed over.
    QList<QPair<int, quint32>> actions() const
    {
        QList<QPair<int, quint32>> out;
        for (const VT::ActionContainerPtr &a : m_catalog->worklist())
            if (a)
                out.append({int(a->type), a->revisionId});
        std::sort(out.begin(), out.end());
        return out;
    }

    CatalogTestRoot m_root;
    // Declared before the override that is built from it. Members are destroyed in reverse order,
    // so the override ends while the clock still exists.
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(kNow, Qt::UTC)};
    VT::Clock::Override m_fixed{m_clock};
    std::unique_ptr<VT::Catalog> m_catalog;
    int m_savedTickle = 0;
};

// The rebootOption property counts only when reboot is true: with reboot false it changes nothing
// and the mode stays None. With reboot true it turns Soft into Hard, and a missing option means
// the same as false.
TEST(KioskRules, RebootModeFromTheProperties)
{
    struct Case
    {
        QVariantMap properties;
        Kfs::RebootMode mode;
    };
    const Case cases[] = {
        {{}, Kfs::None},
        {{{"reboot", false}, {"rebootOption", true}}, Kfs::None},
        {{{"reboot", true}}, Kfs::Soft},
        {{{"reboot", true}, {"rebootOption", false}}, Kfs::Soft},
        {{{"reboot", true}, {"rebootOption", true}}, Kfs::Hard},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VT::Catalog::kioskRebootMode(c.properties), c.mode) << c.properties.size();
}

// Runs one table of filesets through the three rules that decide what the kiosk may do. A row
// differs from the plain base offer in the point its name states, so a failure leads to a single
// rule.
TEST_F(KioskSyncTest, InstallUninstallAndReinstallRules)
{
    auto &offers = m_catalog->kioskFilesetsForTest();
    struct Case
    {
        const char *name;
        Kfs fileset;
        bool managedPlatform;
        // The expected answers to the three questions, in the order in which the rows list them.
        Kfs::KiokInstallability install, uninstall, reinstall;
    };
    // Takes the fileset by value, so the change is made to a copy and the shared base stays as it
    // was for the next row.
    const auto with = [](Kfs f, const std::function<void(Kfs &)> &change) {
        change(f);
        return f;
    };
    // Not entered in the offer table. The rules judge the fileset they are given, and the table
    // matters for looking up dependencies.
    const Kfs base = offer(10, 100, "Base");
    const auto typed = [&](KioskInfo::KioskFilesetType type, Kfs::Status status) {
        return with(base, [&](Kfs &f) {
            f.mutable_kiosk_info()->set_fileset_type(type);
            f.set_status(status);
        });
    };
    // Offers the dependency cases point at.
    offers.insert(20, with(offer(20, 200, "Book dependency"),
                           [](Kfs &f) { f.mutable_kiosk_info()->set_fileset_type(KioskInfo::TypeAppStoreBook); }));
    // A normal fileset, which can be installed anywhere. Revision 20 is a book, which cannot be
    // installed without device management and so blocks whatever depends on it.
    offers.insert(21, offer(21, 201, "Plain dependency"));
    // Makes the base depend on one revision. With 99, which the table does not hold, the unknown
    // dependency does not block the installation.
    const auto dependingOn = [&](quint32 revision) {
        return with(base, [&](Kfs &f) {
            auto *d = f.add_dependencies();
            d->set_fileset_revision_id(revision);
            d->set_version(1);
        });
    };
    // Belongs to the last row, which takes revision 11. A licence record changes the reinstall
    // answer alone: that row's install and uninstall answers equal those of the plain installed
    // one.
    m_catalog->licenseAssociationsForTest().insert(11, VT::LicenseAssociation{1, 102, 2, true});
    // The three answers are independent. An available update makes an installed fileset
    // Installable again while it stays Uninstallable, and a failed installation can be both
    // installed and reinstalled although there is nothing to uninstall.
    const std::vector<Case> cases = {
        {"not installed", base, false, Kfs::Installable, Kfs::NotInstalled, Kfs::NotInstalled},
        {"installed", typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED), false, Kfs::Installed, Kfs::Uninstallable,
         Kfs::Reinstallable},
        {"installed with an update",
         with(typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED), [](Kfs &f) { f.set_update_available(true); }), false,
         Kfs::Installable, Kfs::Uninstallable, Kfs::Reinstallable},
        {"app store installed", typed(KioskInfo::TypeNormalFileset, Kfs::APP_STORE_INSTALLED), false, Kfs::Installed,
         Kfs::Uninstallable, Kfs::NotInstalled},
        {"failed", typed(KioskInfo::TypeNormalFileset, Kfs::INSTALL_FAILED), false, Kfs::Installable, Kfs::NotInstalled,
         Kfs::Reinstallable},
        {"book here", typed(KioskInfo::TypeAppStoreBook, Kfs::NOT_INSTALLED), false, Kfs::DeviceRequiresMDMEnrolment,
         Kfs::NotInstalled, Kfs::NotInstalled},
        {"profile installed here", typed(KioskInfo::TypeProfile, Kfs::INSTALLED), false, Kfs::Installed,
         Kfs::DeviceRequiresMDMEnrolment, Kfs::Reinstallable},
        {"mac app on a managed platform", typed(KioskInfo::TypeAppStoreMacApp, Kfs::INSTALLED), true, Kfs::Installed,
         Kfs::Uninstallable, Kfs::Reinstallable},
        {"ios app is no managed type", typed(KioskInfo::TypeAppStoreiOSApp, Kfs::NOT_INSTALLED), false,
         Kfs::Installable, Kfs::NotInstalled, Kfs::NotInstalled},
        {"dependency not installable", dependingOn(20), false, Kfs::DependencyIsNotInstallable, Kfs::NotInstalled,
         Kfs::NotInstalled},
        {"dependency installable", dependingOn(21), false, Kfs::Installable, Kfs::NotInstalled, Kfs::NotInstalled},
        {"dependency not offered", dependingOn(99), false, Kfs::Installable, Kfs::NotInstalled, Kfs::NotInstalled},
        {"dependent installed",
         with(typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED),
              [](Kfs &f) { f.set_dependent_fileset_installed(true); }),
         false, Kfs::Installed, Kfs::DependentIsInstalled, Kfs::Reinstallable},
        {"package not uninstallable",
         with(typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED), [](Kfs &f) { f.set_package(true); }), false,
         Kfs::Installed, Kfs::NotUninstallable, Kfs::Reinstallable},
        {"package uninstallable",
         with(typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED),
              [](Kfs &f) {
                  f.set_package(true);
                  // The package flag alone gives NotUninstallable, as the row before shows; this
                  // second flag lifts that. For the Autopkg and Winget types the second flag
                  // decides even without the package flag.
                  f.set_package_uninstallable(true);
              }),
         false, Kfs::Installed, Kfs::Uninstallable, Kfs::Reinstallable},
        {"autopkg without uninstaller", typed(KioskInfo::TypeAutopkg, Kfs::INSTALLED), false, Kfs::Installed,
         Kfs::NotUninstallable, Kfs::Reinstallable},
        {"winget with uninstaller",
         with(typed(KioskInfo::TypeWinget, Kfs::INSTALLED), [](Kfs &f) { f.set_package_uninstallable(true); }), false,
         Kfs::Installed, Kfs::Uninstallable, Kfs::Reinstallable},
        {"licensed",
         with(typed(KioskInfo::TypeNormalFileset, Kfs::INSTALLED), [](Kfs &f) { f.set_fileset_revision_id(11); }),
         false, Kfs::Installed, Kfs::Uninstallable, Kfs::VPPNotReinstallable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The other rows run with the platform's own answer, which is why the book expects
        // DeviceRequiresMDMEnrolment.
        if (c.managedPlatform)
            VT::setAppleDeviceManagementPlatformForTest(true);
        EXPECT_EQ(m_catalog->kioskInstallability(c.fileset), c.install);
        EXPECT_EQ(m_catalog->kioskUninstallability(c.fileset), c.uninstall);
        EXPECT_EQ(m_catalog->kioskReinstallability(c.fileset), c.reinstall);
        // Reset within the loop, so that the forced answer does not reach the rows after the Mac
        // application.
        VT::resetAppleDeviceManagementPlatformForTest();
    }

    // A cycle of offers does not loop.
    offers.insert(30, with(offer(30, 300, "A"), [](Kfs &f) { f.add_dependencies()->set_fileset_revision_id(31); }));
    offers.insert(31, with(offer(31, 301, "B"), [](Kfs &f) { f.add_dependencies()->set_fileset_revision_id(30); }));
    // Following 30 leads to 31 and from there back to 30. The search has to end there, and as
    // neither offer is blocked the answer is Installable.
    EXPECT_EQ(m_catalog->kioskInstallability(offers.value(30)), Kfs::Installable);
}

// Covers the fields of a pushed state, and that the secrets of the two REST clients stay out of it
// although their hosts and ports are passed on.
TEST_F(KioskSyncTest, TheStateCarriesTheOffersAndNoSharedSecret)
{
    // The two clients get different hosts, ports and secrets, so a mix-up between the inventory
    // and the device-management settings would show.
    InventoryClient::instance()->configure(QStringLiteral("inv.example"), 8443, QStringLiteral("inv-secret"), false);
    VPPRestClient::instance()->configure(QStringLiteral("vpp.example"), 9443, QStringLiteral("vpp-secret"), false);
    auto &offers = m_catalog->kioskFilesetsForTest();
    offers.insert(5, offer(5, 50, "Editor"));
    offers.insert(6, offer(6, 60, "Viewer"));
    // The offer for 6 says NOT_INSTALLED. The inventory overrules it, which is why the state below
    // shows INSTALLED for the second fileset.
    install(6, 60, 7);
    connect(true);
    VT::StatusServer::instance()->setLoggedOn(true);
    VT::StatusServer::instance()->setClientLock(true);

    // Without push the controller keeps its state.
    m_catalog->syncWithKioskController(false);
    EXPECT_EQ(state().fileset_size(), 0);

    m_catalog->syncWithKioskController(true);
    // A copy, because the second synchronisation below hands the controller a new state.
    const gpb_kiosk::ControllerState s = state();
    ASSERT_EQ(s.fileset_size(), 2);
    EXPECT_EQ(s.fileset(0).fileset_revision_id(), 5u);
    EXPECT_EQ(s.fileset(0).status(), Kfs::NOT_INSTALLED);
    EXPECT_EQ(s.fileset(1).status(), Kfs::INSTALLED);
    EXPECT_TRUE(s.connected());
    EXPECT_TRUE(s.enrolled());
    EXPECT_TRUE(s.locked_status());
    EXPECT_FALSE(s.ignoreprofilesinfo());
    EXPECT_FALSE(s.should_reboot());
    // The largest value of a 32-bit unsigned field, expected for both deadlines while no reboot is
    // due.
    EXPECT_EQ(s.soft_reboot_deadline(), 4294967295u);
    EXPECT_EQ(s.forced_reboot_deadline(), 4294967295u);
    EXPECT_EQ(s.device_id(), VT::ClientFingerprint::instance()->fingerprint().toStdString());
    EXPECT_EQ(s.inventory_settings().host(), "inv.example");
    EXPECT_EQ(s.inventory_settings().server_ssl_port(), 8443);
    EXPECT_EQ(s.mdm_settings().host(), "vpp.example");
    EXPECT_EQ(s.mdm_settings().server_ssl_port(), 9443);
    EXPECT_FALSE(s.inventory_settings().has_shared_secret());
    EXPECT_FALSE(s.mdm_settings().has_shared_secret());
    // Searching the serialised bytes also finds a secret that was put into some other field, which
    // the two has_shared_secret() checks would miss.
    const std::string bytes = s.SerializeAsString();
    EXPECT_EQ(bytes.find("inv-secret"), std::string::npos);
    EXPECT_EQ(bytes.find("vpp-secret"), std::string::npos);
    // The installabilities of the push reach the kiosk with the next state.
    EXPECT_EQ(offers.value(6).installability(), Kfs::Installed);

    // Locked only while enrolled.
    VT::StatusServer::instance()->setLoggedOn(false);
    m_catalog->syncWithKioskController(true);
    EXPECT_FALSE(state().enrolled());
    // The client lock is still set at this point; it is the missing login that makes the state
    // report unlocked.
    EXPECT_FALSE(state().locked_status());
    // The first push was built before the installability was worked out, so the kiosk sees the
    // value one push later than the catalog's table does.
    EXPECT_EQ(state().fileset(1).installability(), Kfs::Installed);
    // The status server is shared by the process, so the lock must not stay behind for other
    // tests.
    VT::StatusServer::instance()->setClientLock(false);
}

// A push takes place only if the new state differs from the one the controller holds. The test
// counts stateChanged signals per synchronisation, first until the state settles and then after
// single changes.
TEST_F(KioskSyncTest, ASynchronisationThatChangesNothingHandsOnNothing)
{
    auto &offers = m_catalog->kioskFilesetsForTest();
    Kfs editor = offer(5, 50, "Editor");
    // A large icon whose last byte is changed further down; a comparison that looked only at the
    // size or the beginning would miss that change.
    editor.mutable_kiosk_info()->set_icon_data(std::string(4096, '\x7f'));
    offers.insert(5, editor);
    offers.insert(6, offer(6, 60, "Viewer"));
    install(6, 60, 7);
    connect(true);
    // Holds shared pointers to the pushed states, so older ones can still be examined after the
    // controller has moved on.
    std::vector<KioskStatePtr> published;
    QObject::connect(controller(), &KioskServerController::stateChanged, m_catalog.get(),
                     [&](const KioskStatePtr &s) { published.push_back(s); });
    // Returns how many states one synchronisation published. This relies on the slot running
    // within the call, since the size is read straight after it.
    const auto pushesOfASync = [&] {
        const size_t before = published.size();
        m_catalog->syncWithKioskController(true);
        return published.size() - before;
    };
    // The second push carries the installabilities the first one computed.
    EXPECT_EQ(pushesOfASync(), 1u);
    EXPECT_EQ(pushesOfASync(), 1u);
    // Two pushes were needed to settle: the first computed the installabilities and the second
    // delivered them. From here on an unchanged catalog must stay silent.
    EXPECT_EQ(pushesOfASync(), 0u);
    const KioskStatePtr settled = published.back();
    // The published state and the controller's state are the same object, not two equal copies. A
    // later change must therefore create a new object instead of writing into this one.
    EXPECT_EQ(&controller()->state(), settled.get());

    // The make function applies one change, and shown tells whether the pushed state has the
    // expected value afterwards.
    struct Change
    {
        const char *what;
        std::function<void()> make;
        std::function<bool(const gpb_kiosk::ControllerState &)> shown;
    } const changes[] = {
        {"a status the controller was told", [&] { controller()->setProgressStatusForFileset(5, 2, 1, 0.5f); },
         [](const gpb_kiosk::ControllerState &s) { return s.fileset(0).status() == Kfs::NOT_INSTALLED; }},
        {"a download count", [&] { m_catalog->kioskDownloadCountsForTest().insert(6, 41); },
         [](const gpb_kiosk::ControllerState &s) { return s.fileset(1).download_count() == 41u; }},
        {"the last byte of an icon", [&] { offers[5].mutable_kiosk_info()->mutable_icon_data()->back() = '\x01'; },
         [](const gpb_kiosk::ControllerState &s) { return s.fileset(0).kiosk_info().icon_data().back() == '\x01'; }},
    };
    // A change must lead to exactly one push, followed by silence, so no change may leave the
    // state permanently different from what the catalog builds.
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        // Cleared after the change, because telling the controller a status may publish a state by
        // itself, and the last entry has to come from the synchronisation.
        published.clear();
        EXPECT_EQ(pushesOfASync(), 1u);
        ASSERT_FALSE(published.empty());
        EXPECT_TRUE(c.shown(*published.back()));
        EXPECT_TRUE(KioskServerController::sameState(*published.back(), controller()->state()));
        EXPECT_EQ(pushesOfASync(), 0u);
    }
    // A field the controller keeps without a push reaches the kiosk with
    // the next change; the state a push handed on stays as it was.
    controller()->setInviteUrl(QStringLiteral("https://invite"), QStringLiteral("Org"));
    published.clear();
    // The invitation address alone is no reason for a push, even though the controller already
    // holds it.
    EXPECT_EQ(pushesOfASync(), 0u);
    // Going from 41 to 42 is the difference that triggers the push, and the address travels along
    // with it.
    m_catalog->kioskDownloadCountsForTest().insert(6, 42);
    EXPECT_EQ(pushesOfASync(), 1u);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back()->itunes_vpp_url(), "https://invite");
    // The settled state was taken before the counts 41 and 42 were set. It still shows 0 and no
    // address, so a push never altered it.
    EXPECT_EQ(settled->fileset(1).download_count(), 0u);
    EXPECT_FALSE(settled->has_itunes_vpp_url());

    // Disconnected within the time-out the offers stay, and nothing changes
    // after the connection change itself.
    m_catalog->setConnected(false);
    // Contact was just now on the fixed clock, so no time has passed towards the time-out.
    m_catalog->setLastContactTimeForTest(kNow);
    published.clear();
    EXPECT_EQ(pushesOfASync(), 0u);
    EXPECT_EQ(state().fileset_size(), 2);
    // Past it they go once.
    m_catalog->setLastContactTimeForTest(kNow - 100000);
    // 100000 seconds without contact are well past the time-out. The offers leave the state in a
    // single push, and the next synchronisation finds nothing more to remove.
    EXPECT_EQ(pushesOfASync(), 1u);
    EXPECT_EQ(state().fileset_size(), 0);
    EXPECT_EQ(pushesOfASync(), 0u);
}

// Repeats the check for secrets at the far end of a real socket, on the frames as a connected
// kiosk receives them instead of on the controller's state.
TEST_F(KioskSyncTest, NoFrameTheKioskReceivesCarriesASharedSecret)
{
    VT::PrefManager *prefs = VT::PrefManager::instance();
    const int savedPort = prefs->kioskPort;
    // A free port keeps the test from clashing with a kiosk server already running on this
    // machine. The preference has to be changed before start().
    prefs->kioskPort = freePort();
    InventoryClient::instance()->configure(QStringLiteral("inv.example"), 8443, QStringLiteral("inv-secret"), false);
    VPPRestClient::instance()->configure(QStringLiteral("vpp.example"), 9443, QStringLiteral("vpp-secret"), false);
    m_catalog->kioskServer()->start();
    // The server listens in its own thread, so the port is not known when start() returns; it
    // reads 0 until then.
    ASSERT_TRUE(vttest::waitUntil([&] { return m_catalog->kioskServer()->thread()->listeningPort() != 0; }, 20000));
    vttest::KioskDouble kiosk;
    ASSERT_TRUE(kiosk.connectTo(m_catalog->kioskServer()->thread()->listeningPort()));
    ASSERT_TRUE(kiosk.receive().has_value()); // the state on connection

    m_catalog->kioskFilesetsForTest().insert(5, offer(5, 50, "Editor"));
    connect(true);
    m_catalog->syncWithKioskController(true);
    // Earlier pushes (the connection change) may come first: every frame is
    // checked until the one with the offer.
    std::optional<gpb_kiosk::MsgWrapper> pushed;
    // The event loop has to run while the test waits, so the kiosk is polled in steps of 50
    // milliseconds. An empty step returns false and leads to another round.
    ASSERT_TRUE(vttest::processEventsUntil([&] {
        const std::optional<gpb_kiosk::MsgWrapper> frame = kiosk.receive(50);
        if (!frame)
            return false;
        // Serialises the whole wrapper, so the search covers more than the controller state inside
        // it.
        const std::string bytes = frame->SerializeAsString();
        EXPECT_EQ(bytes.find("inv-secret"), std::string::npos);
        EXPECT_EQ(bytes.find("vpp-secret"), std::string::npos);
        // The single offer is in the table only since the synchronisation above, so a frame with
        // one fileset is the one to wait for.
        if (frame->controllerstate().fileset_size() == 1)
            pushed = frame;
        return pushed.has_value();
    }));
    // The settings themselves do arrive, so the secrets are not missing merely because the whole
    // block was left out.
    EXPECT_EQ(pushed->controllerstate().inventory_settings().host(), "inv.example");
    EXPECT_EQ(pushed->controllerstate().mdm_settings().server_ssl_port(), 9443);
    prefs->kioskPort = savedPort;
}

// The clock is fixed, so the time-out can be tested to the second by moving the time of last
// contact instead of waiting.
TEST_F(KioskSyncTest, ALostConnectionClearsTheOffersAfterTheTimeOut)
{
    m_catalog->kioskFilesetsForTest().insert(5, offer(5, 50, "Editor"));
    connect(true);
    m_catalog->syncWithKioskController(true);
    ASSERT_EQ(state().fileset_size(), 1);
    m_catalog->setConnected(false);
    struct Case
    {
        int tickleInterval;  // seconds
        qint64 sinceContact; // seconds
        bool kept;
    };
    // The rows fit a limit of 900 seconds or twice the tickle interval, whichever is larger: 2 *
    // 120 = 240 gives way to 900, while 2 * 600 = 1200 wins. Exactly at the limit the offers are
    // still kept.
    for (const Case &c : {Case{120, 900, true}, Case{120, 901, false}, Case{600, 1200, true}, Case{600, 1201, false}}) {
        SCOPED_TRACE(c.sinceContact);
        VT::PrefManager::instance()->tickleInterval = c.tickleInterval;
        // Connects and synchronises first, because the case before may have cleared the offers
        // from the state and this one needs them there to lose.
        m_catalog->setConnected(true);
        m_catalog->syncWithKioskController(true);
        m_catalog->setConnected(false);
        // Set after the disconnection, so that this is the time the next synchronisation measures
        // from.
        m_catalog->setLastContactTimeForTest(kNow - c.sinceContact);
        m_catalog->syncWithKioskController(true);
        EXPECT_EQ(state().fileset_size(), c.kept ? 1 : 0);
        EXPECT_FALSE(state().connected());
    }
    // A client the server does not manage shows nothing at once.
    m_catalog->setConnected(true);
    m_catalog->syncWithKioskController(true);
    m_catalog->setConnected(false);
    // With user ID 0 the time-out plays no part: contact was just now, and the offers still go.
    m_catalog->setUserIdForTest(0);
    m_catalog->setLastContactTimeForTest(kNow);
    m_catalog->syncWithKioskController(true);
    EXPECT_EQ(state().fileset_size(), 0);
}

// Queues two installations and one reported failure and synchronises once. It then follows each
// into the worklist, the state, the set of filesets installed by the kiosk, and the log.
TEST_F(KioskSyncTest, RequestsBecomeActions)
{
    vttest::LogCapture log(VT::Log::Debug, "CLIENT");
    auto &offers = m_catalog->kioskFilesetsForTest();
    Kfs editor = offer(5, 50, "Editor");
    // One hour after the fixed time. The deadline is expected on the requirements check and not on
    // the activation.
    editor.set_reboot_deadline_date(kNow + 3600);
    auto *dependency = editor.add_dependencies();
    dependency->set_fileset_revision_id(8);
    dependency->set_version(1);
    dependency->set_fileset_id(80);
    *editor.add_dependencies() = *dependency; // listed twice, kept once
    offers.insert(5, editor);
    offers.insert(4, offer(4, 50, "Editor old")); // the installed kiosk revision of the same fileset
    offers.insert(6, offer(6, 60, "Viewer"));
    offers.insert(7, offer(7, 70, "Broken"));
    // Revision 4 belongs to the same fileset, 50, as revision 5. As it is installed and marked as
    // coming from the kiosk, installing 5 has to remove it.
    install(4, 50, 7);
    m_catalog->kioskInstalled().insert(4);
    // Starts as true so that the check below can show that handling the requests resets it.
    m_catalog->setMdmInformationUpdated(true);
    connect(true);
    m_catalog->syncWithKioskController(true);

    // Viewer's activation is already queued: its install adds nothing.
    m_catalog->addNewAction(0, std::string(), VT::ActionRecord::ActivateFiles, 6, 3, 60, false,
                            QStringLiteral("Viewer"), QString(), {}, 77, 2, true, 0);
    request(editor, Kfs::INSTALLED);
    request(offers.value(6), Kfs::INSTALLED);
    // The kiosk uses the same kind of request to report its own failure. That yields a status and
    // a log line but no action.
    Kfs broken = offers.value(7);
    broken.set_error_message("disk on fire");
    request(broken, Kfs::INSTALL_FAILED);
    m_catalog->syncWithKioskController(true);

    // In the sorted order of actions(). Editor gets three actions and its old revision the
    // deletion; the activation of 6 is the one queued beforehand, and Broken has none.
    const QList<QPair<int, quint32>> expected = {
        {VT::ActionRecord::CheckRequirements, 5}, {VT::ActionRecord::DownloadFiles, 5},
        {VT::ActionRecord::ActivateFiles, 5},     {VT::ActionRecord::ActivateFiles, 6},
        {VT::ActionRecord::DeleteFiles, 4},
    };
    EXPECT_EQ(actions(), expected);
    const VT::ActionContainerPtr check = m_catalog->findAction(VT::ActionRecord::CheckRequirements, 5);
    ASSERT_TRUE(check);
    // A time of 0, although the fixed clock stands at kNow.
    EXPECT_EQ(check->time, 0u);
    EXPECT_EQ(check->rebootDeadline, quint32(kNow + 3600));
    EXPECT_FALSE(check->updateSelf);
    EXPECT_EQ(check->name, QStringLiteral("Editor"));
    EXPECT_EQ(check->associationId, 77u);
    EXPECT_EQ(check->distanceToTarget, 2u);
    // Editor listed revision 8 twice, and the action carries it once.
    EXPECT_EQ(check->dependencies.size(), 1);
    const VT::ActionContainerPtr activate = m_catalog->findAction(VT::ActionRecord::ActivateFiles, 5);
    ASSERT_TRUE(activate);
    // The flag is set on the activation and not on the requirements check.
    EXPECT_TRUE(activate->updateSelf);
    EXPECT_EQ(activate->rebootDeadline, 0u);
    EXPECT_FALSE(m_catalog->isMdmInformationUpdated());

    // Keyed by revision, so the checks do not depend on the order of the filesets in the state.
    QHash<quint32, Kfs::Status> statuses;
    for (const Kfs &f : state().fileset())
        statuses.insert(f.fileset_revision_id(), f.status());
    EXPECT_EQ(statuses.value(5), Kfs::WAITING_FOR_INSTALLATION);
    EXPECT_EQ(statuses.value(4), Kfs::UNINSTALLING);
    EXPECT_EQ(statuses.value(7), Kfs::INSTALL_FAILED);
    // Revision 5 is marked as soon as the request is taken up, before anything has been installed,
    // and 4 loses its mark as its deletion is queued. Viewer gets no mark, because its request
    // added nothing.
    EXPECT_TRUE(m_catalog->kioskInstalled().contains(5));
    EXPECT_FALSE(m_catalog->kioskInstalled().contains(4));
    EXPECT_FALSE(m_catalog->kioskInstalled().contains(6));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Kiosk failed to install fileset Broken, fileset ID 70, revision ID 7: disk on fire")));
    // A request must be consumed by the synchronisation that handles it, or the next one would act
    // on it again.
    EXPECT_TRUE(controller()->requests().isEmpty());
}

// Covers two requests that lead to no worklist action: a reinstallation, which is kept in a list
// of its own, and a failure for a fileset that the kiosk deals with itself.
TEST_F(KioskSyncTest, ReinstallAndKioskHandledRequests)
{
    vttest::LogCapture log(VT::Log::Info, "CLIENT");
    auto &offers = m_catalog->kioskFilesetsForTest();
    Kfs viewer = offer(6, 60, "Viewer");
    // A reinstallation takes the dependencies along, so revision 9 is expected in the request
    // record and in the state although the kiosk never asked for it.
    viewer.add_dependencies()->set_fileset_revision_id(9);
    offers.insert(6, viewer);
    offers.insert(7, offer(7, 70, "Managed"));
    offers.insert(9, offer(9, 90, "Runtime"));
    install(6, 60, 7);
    m_catalog->serverConnection()->setUserAllowed(true);
    connect(true);
    m_catalog->syncWithKioskController(true);

    request(viewer, Kfs::REINSTALL);
    // The same INSTALL_FAILED as for Broken in the test before. Here the status 2051 in the
    // inventory changes the outcome to the message about a request the kiosk handled.
    Kfs managed = offers.value(7);
    managed.set_error_message("needs enrolment");
    request(managed, Kfs::INSTALL_FAILED);
    // A profile that only device management can install: the kiosk handles it.
    install(7, 70, 2051);
    m_catalog->syncWithKioskController(true);

    ASSERT_EQ(m_catalog->reinstallRequestsForTest().size(), 1);
    EXPECT_EQ(m_catalog->reinstallRequestsForTest().first().revisionId, 6u);
    EXPECT_EQ(m_catalog->reinstallRequestsForTest().first().dependencies, QList<quint32>{9});
    QHash<quint32, Kfs::Status> statuses;
    for (const Kfs &f : state().fileset())
        statuses.insert(f.fileset_revision_id(), f.status());
    // The requested fileset and its dependency both show REINSTALL, even though 9 is not in the
    // inventory.
    EXPECT_EQ(statuses.value(6), Kfs::REINSTALL);
    EXPECT_EQ(statuses.value(9), Kfs::REINSTALL);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Kiosk handled and set status to fileset Managed, fileset ID 70, revision ID 7: needs enrolment")));
    EXPECT_TRUE(actions().isEmpty());
}

// The counterpart to RequestsBecomeActions, where installing a newer revision of a fileset deleted
// the older one. Here the request is marked as an update.
TEST_F(KioskSyncTest, AnUpdateKeepsTheInstalledRevision)
{
    auto &offers = m_catalog->kioskFilesetsForTest();
    Kfs editor = offer(5, 50, "Editor");
    offers.insert(5, editor);
    offers.insert(4, offer(4, 50, "Editor old"));
    install(4, 50, 7);
    connect(true);
    m_catalog->syncWithKioskController(true);
    // Set on the copy that travels with the request; the offer in the table was inserted earlier
    // and stays without the flag.
    editor.set_update_available(true);
    request(editor, Kfs::INSTALLED);
    m_catalog->syncWithKioskController(true);
    // Revision 4 stays installed while the activation of 5 is queued, so the client is not left
    // without the fileset in the meantime.
    EXPECT_FALSE(m_catalog->findAction(VT::ActionRecord::DeleteFiles, 4));
    EXPECT_TRUE(m_catalog->findAction(VT::ActionRecord::ActivateFiles, 5));
}

} // namespace
