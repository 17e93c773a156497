// Profile filesets on a platform without the profiles command: activation
// and update end with status 2051, the profile file comes from the stand-in
// inventory service over TLS, removal clears the installation records and
// removes a system profile through the command, and the command layer keeps
// listings for 59 seconds and the removal password only encrypted.
#include "QtClient/FilesetContainer/ConfigurationProfiles.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "core/ClientConstants.h"
#include "core/PlatformHooks.h"
#include "network/InventoryClient.h"
#include "security/ClientFingerprint.h"
#include "security/ClientKeyResources.h"
#include "testing/ContainerFixture.h"
#include "testing/FakeLoginManager.h"
#include "testing/FixedClock.h"
#include "testing/InventoryServiceStandin.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"
#include "vantrell/vt_gpb/KioskProtocol.pb.h"
#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"

#include <QFile>
#include <QJsonArray>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace {

using containertest::RecordingCatalog;

// Shared by the served profile, the attributes and the settings records, so a lookup under one of
// them can be checked against the others.
const QString kIdentifier = QStringLiteral("com.example.wifi");
const QString kPassword = QStringLiteral("s3cret-removal");
// The id of the profile's entry in the description's file list, and through storedFile() also its
// name on disk: dataRoot() + "/VT5".
constexpr quint32 kProfileFileId = 5;

// Builds a minimal profile. With a password, PayloadContent holds one removal-password payload;
// with an empty one the array stays empty and the profile is unprotected. The tests compare
// downloaded files byte for byte with a second call, so the result must depend on nothing but the
// two arguments.
QByteArray profileFile(const QString &identifier, const QString &password)
{
    QByteArray removal;
    if (!password.isEmpty())
        removal = "<dict><key>PayloadType</key><string>com.apple.profileRemovalPassword</string>"
                  "<key>RemovalPassword</key><string>"
                  + password.toUtf8() + "</string></dict>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>PayloadIdentifier</key><string>"
           + identifier.toUtf8() + "</string><key>PayloadContent</key><array>" + removal + "</array></dict></plist>\n";
}

// The profiles command as the machine would run it: every call recorded, the
// listing written where "-o" asks for it, the exit code chosen by the test.
class RecordingProfilesCommand : public VT::ProfilesCommand
{
public:
    // Tells two kinds of call apart. With "-o" and a value after it, the call is a listing: the
    // identifiers in installed are written out and output stays untouched. Any other call, such as
    // an install or a removal, adds "command output" to output and ends with exitCode.
    int run(const QStringList &arguments, QString &output) override
    {
        calls.append(arguments);
        const qsizetype out = arguments.indexOf(QStringLiteral("-o"));
        if (out >= 0 && out + 1 < arguments.size()) {
            QByteArray entries;
            for (const QString &id : installed)
                entries += "<dict><key>ProfileIdentifier</key><string>" + id.toUtf8() + "</string></dict>";
            // The path given after "-o" has no extension; the listing lands at that path plus
            // ".plist", where the code under test has to look for it.
            EXPECT_TRUE(vttest::writeFile(arguments.at(out + 1) + QStringLiteral(".plist"),
                                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          "<key>_computerlevel</key><array>"
                                              + entries + "</array></dict></plist>"));
            // A listing succeeds whatever exitCode says, so a test can make installs and removals
            // fail and still have the installed profiles read correctly.
            return 0;
        }
        output += QStringLiteral("command output");
        // Relies on the identifier being the last argument, as in "-f -R -p com.example.wifi". A
        // failing removal leaves the list alone. Installs are not mirrored here at all, so a test
        // that needs a profile to count as installed sets the list itself.
        if (exitCode == 0 && arguments.contains(QStringLiteral("-R")))
            installed.removeAll(arguments.last());
        return exitCode;
    }
    QList<QStringList> calls;
    QStringList installed;
    int exitCode = 0;
};

class ProfileFilesetTest : public containertest::DataRootTest
{
protected:
    void SetUp() override
    {
        DataRootTest::SetUp();
        VT::registerClientKeyResources();
        // A listing younger than a minute would be reused, so one read by an earlier test could
        // answer for this one.
        VT::clearInstalledProfilesCache();
        ASSERT_TRUE(m_service.isReady()) << qPrintable(m_service.errorString());
        vttest::ManagementServerStandin::Data data;
        // The service hands out exactly these bytes, which lets a test recognise a downloaded file
        // by its content.
        data.macProfile = profileFile(kIdentifier, kPassword);
        m_service.standin().setData(data);
        // Points the shared client at the local service. The port is known only once the service
        // is listening, hence the isReady() check before it.
        InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), m_service.port(), QStringLiteral("s"),
                                               false);
        clearSettings();
    }
    void TearDown() override
    {
        clearSettings();
        VT::clearInstalledProfilesCache();
    }

    // Removes the installation types of all groups, and the stored record of kIdentifier only. A
    // test that stores a profile under another identifier has to remove that record itself.
    static void clearSettings()
    {
        const std::unique_ptr<QSettings> catalog(VT::openCatalogSettings());
        catalog->remove(VT::CatalogSettingsKey::kProfilesInstallationType);
        catalog->sync();
        VT::removeStoredProfile(kIdentifier);
    }

    // Builds the JSON description of revision 77 of fileset 12. The attributes travel as a
    // serialized message in hex under "$bytes". With an empty id the profile_id field is left
    // unset, which forces the container to find the identifier elsewhere.
    static QJsonObject description(bool system, bool users, quint32 version = 3, const QString &id = kIdentifier)
    {
        vt_rest_server::ProfileAttributes attributes;
        if (!id.isEmpty())
            attributes.set_profile_id(id.toStdString());
        attributes.set_system(system);
        attributes.set_users(users);
        const QByteArray bytes = QByteArray::fromStdString(attributes.SerializeAsString());
        const QJsonObject properties{
            {QStringLiteral("subType"), 22},
            {QStringLiteral("name"), QStringLiteral("Wi-Fi")},
            {QStringLiteral("mobileconfigSettings"),
             QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(bytes.toHex())}}}};
        // The profile is deliberately not the first file, so code that simply took the first
        // record would fetch or store file 2 instead of 5.
        const QJsonArray files{containertest::fileRecord(2, QStringLiteral("readme.txt")),
                               containertest::fileRecord(int(kProfileFileId), QStringLiteral("wifi.mobileconfig"))};
        return {{QStringLiteral("revisionId"), 77}, {QStringLiteral("version"), int(version)},
                {QStringLiteral("filesetId"), 12},  {QStringLiteral("properties"), properties},
                {QStringLiteral("files"), files}};
    }

    // Takes the version from the description so that the container and its file agree, then writes
    // and processes the file. The status argument lets a test begin with a fileset that already
    // counts as active, as verification and updates need.
    VT::FilesetContainerPtr profileContainer(const QJsonObject &d, FilesetStatusValue status = VT::kStatusIdle)
    {
        const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
            &m_catalog, 77, quint32(d.value(QStringLiteral("version")).toInt()), 12, QStringLiteral("Wi-Fi"),
            QStringLiteral("r1"), status, 0);
        writeContainer(*container, d);
        EXPECT_EQ(container->processFilesetContainer(), 0);
        return container;
    }

    QString storedFile() const { return dataRoot() + QStringLiteral("/VT%1").arg(kProfileFileId); }

    // Picks the profile downloads out of everything the service has received. The list grows over
    // the whole test, so a later count includes the earlier downloads.
    QList<vttest::RecordedRequest> profileRequests()
    {
        QList<vttest::RecordedRequest> found;
        for (const vttest::RecordedRequest &r : m_service.http().requests())
            if (vttest::ManagementServerStandin::endpointOf(r.method, r.path) == "mac_profile")
                found.append(r);
        return found;
    }

    // Adds to what is already recorded or overwrites a group's type; it never removes other
    // groups. A test that needs a fresh start calls clearSettings() first.
    static void recordTypes(const QList<std::pair<QString, int>> &groups)
    {
        const std::unique_ptr<QSettings> catalog(VT::openCatalogSettings());
        for (const auto &[group, type] : groups)
            VT::setProfileInstallationType(*catalog, kIdentifier, group, type);
    }
    // Reads the settings directly, one subgroup per user or "system" with the identifier as key. A
    // group counts only if it holds kIdentifier, so a group left with other profiles does not show
    // up.
    static QStringList recordedGroups()
    {
        const std::unique_ptr<QSettings> catalog(VT::openCatalogSettings());
        QStringList groups;
        catalog->beginGroup(VT::CatalogSettingsKey::kProfilesInstallationType);
        for (const QString &group : catalog->childGroups())
            if (catalog->contains(group + QLatin1Char('/') + kIdentifier))
                groups.append(group);
        catalog->endGroup();
        return groups;
    }

    vttest::SystemRootFolder m_root; // fileset targets below a temporary folder
    vttest::InventoryServiceStandin m_service;
    vttest::FakeLoginManager m_logins; // nobody logged in
    RecordingCatalog m_catalog;
    RecordingProfilesCommand m_command;
    // Must stay below m_command, from which it is built. Members are destroyed in reverse order,
    // so the override ends while the command it refers to still exists.
    VT::ProfilesCommand::Override m_fakeCommand{m_command};
};

TEST_F(ProfileFilesetTest, ActivationAndUpdateEndWith2051AndTheProfileComesFromTheInventoryService)
{
    const VT::FilesetContainerPtr container = profileContainer(description(true, false));
    // Makes sure the file found after the download was written by it and is no leftover.
    ASSERT_FALSE(QFile::exists(storedFile()));

    // The catalog's download step fetches the profile file.
    EXPECT_EQ(container->downloadProfile(), 0);
    EXPECT_EQ(vttest::readFile(storedFile()), profileFile(kIdentifier, kPassword));
    const QList<vttest::RecordedRequest> requests = profileRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, QByteArray("GET"));
    // The path names the profile and then this client's fingerprint, each as a segment of its own.
    EXPECT_EQ(requests.first().path, "/inv/api/v1/mac_profile/" + kIdentifier.toUtf8() + "/"
                                         + VT::ClientFingerprint::instance()->fingerprint().toUtf8());

    {
        const vttest::LogCapture log(VT::Log::Info, "CLIENT");
        EXPECT_EQ(container->activateAllFiles(), VT::kStatusProfilesCommandUnusable);
        EXPECT_TRUE(log.messages(QStringLiteral("INFO"))
                        .contains(QStringLiteral("Installing profiles via command line unsupported since macOS Big Sur")));
    }
    EXPECT_EQ(container->status(), VT::kStatusProfilesCommandUnusable);
    EXPECT_FALSE(container->isActive());
    EXPECT_TRUE(m_catalog.m_sent.isEmpty()); // the catalog reports what activation returned

    // The profile's identifier comes from the stored file when the
    // attributes carry none.
    const VT::FilesetContainerPtr unnamed = profileContainer(description(true, false, 3, QString()));
    // This works only because the download above left a file at storedFile(): its
    // PayloadIdentifier is com.example.wifi, while the attributes of this container hold no id.
    EXPECT_EQ(unnamed->profileIdentifier(), kIdentifier);

    // An update ends the same way, reported at once.
    const VT::FilesetContainerPtr old = profileContainer(description(true, false), VT::kStatusActive);
    old->setActiveFlag(true);
    const VT::FilesetContainerPtr next = profileContainer(description(true, false, 4));
    EXPECT_EQ(next->updateFromOldFileset(old), VT::kStatusProfilesCommandUnusable);
    EXPECT_EQ(next->status(), VT::kStatusProfilesCommandUnusable);
    ASSERT_EQ(m_catalog.m_sent.size(), 1);
    EXPECT_EQ(std::get<0>(m_catalog.m_sent.first()), VT::kStatusProfilesCommandUnusable);
    // The old container has version 3 and the new one version 4, so this shows that the report
    // speaks for the new version.
    EXPECT_EQ(std::get<2>(m_catalog.m_sent.first()), 4u);
    // Covers both the activation and the update: neither of them got as far as calling the
    // command, not even for a listing.
    EXPECT_TRUE(m_command.calls.isEmpty());
}

// Three passes over verifyAllFilesAndFolders(), which returns 0 each time; whether the profile was
// found, refetched or refused shows only in the status, the requests and the recorded calls.
TEST_F(ProfileFilesetTest, VerificationReinstallsAMissingSystemProfileAndLeavesAnInstalledOneAlone)
{
    // Installed: only the listing is asked for.
    m_command.installed = QStringList{kIdentifier};
    const VT::FilesetContainerPtr present = profileContainer(description(true, false), VT::kStatusActive);
    EXPECT_EQ(present->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(present->status(), VT::kStatusActive);
    EXPECT_TRUE(profileRequests().isEmpty());
    ASSERT_EQ(m_command.calls.size(), 1);
    EXPECT_EQ(m_command.calls.first().first(), QStringLiteral("-L"));

    // Missing: fetched again and installed, which this platform cannot do.
    m_command.installed.clear();
    // Without this the listing from the first part would still be fresh, the profile would seem
    // installed and nothing would be fetched.
    VT::clearInstalledProfilesCache();
    const VT::FilesetContainerPtr missing = profileContainer(description(true, false), VT::kStatusActive);
    const vttest::LogCapture log(VT::Log::Info, "CLIENT");
    // The refused installation does not turn into a return value; it is visible in the status
    // checked below.
    EXPECT_EQ(missing->verifyAllFilesAndFolders(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("Verifying profile Fileset Wi-Fi")));
    EXPECT_TRUE(log.contains(QStringLiteral("Profile com.example.wifi failed verification for user")));
    // The first part made no request, so this one belongs to the missing profile.
    EXPECT_EQ(profileRequests().size(), 1);
    EXPECT_EQ(vttest::readFile(storedFile()), profileFile(kIdentifier, kPassword));
    EXPECT_EQ(missing->status(), VT::kStatusProfilesCommandUnusable);
    EXPECT_EQ(m_command.calls.size(), 2); // the listing only: nothing installed

    // A user profile is not installed again by verification.
    m_command.calls.clear();
    const VT::FilesetContainerPtr user = profileContainer(description(false, true), VT::kStatusActive);
    EXPECT_EQ(user->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(user->status(), VT::kStatusActive);
    EXPECT_TRUE(m_command.calls.isEmpty());
    // Still the one request from before: the user profile was not fetched either.
    EXPECT_EQ(profileRequests().size(), 1);
}

// Replaces the service's answer for the profile endpoint with a 404 and checks that the failure
// becomes a status that asks for another try.
TEST_F(ProfileFilesetTest, AFailedDownloadIsRetriedLater)
{
    const VT::FilesetContainerPtr container = profileContainer(description(true, false));
    m_service.standin().setAnswer("mac_profile", vttest::ScriptedResponse::text(404, "no such profile"));
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    EXPECT_EQ(container->downloadProfile(), VT::kStatusNetworkErrorTryLater);
    // The body of the 404 answer must not be stored, or later steps would take "no such profile"
    // for a profile.
    EXPECT_FALSE(QFile::exists(storedFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("error receiving profile id com.example.wifi, status code is 404")));
    // The two spaces after "user" belong to the expected text. The match ends after "in ", so what
    // follows there is not checked.
    EXPECT_TRUE(log.contains(QStringLiteral("error: 404 failed to download profile id com.example.wifi for user  in ")));
}

// Goes through three removals that build on each other: the "system" record spared by the first is
// the one the second has to remove, and the container of the second is used again for the third.
TEST_F(ProfileFilesetTest, RemovalClearsTheRecordsAndRemovesASystemProfileThroughTheCommand)
{
    // A user profile: only its user records go, without the command and
    // without touching the stored file.
    recordTypes({{QStringLiteral("system"), 1}, {QStringLiteral("alice"), 1}, {QStringLiteral("bob"), 2}});
    ASSERT_TRUE(vttest::writeFile(storedFile(), profileFile(kIdentifier, QString())));
    const VT::FilesetContainerPtr user = profileContainer(description(false, true));
    EXPECT_EQ(user->removeProfile(false), 0);
    // Both user groups go although alice is recorded with type 1 and bob with type 2, so the type
    // plays no part in clearing.
    EXPECT_EQ(recordedGroups(), QStringList{QStringLiteral("system")});
    EXPECT_TRUE(m_command.calls.isEmpty());
    EXPECT_TRUE(QFile::exists(storedFile()));

    // A system profile whose file went missing: fetched again, removed with
    // the command, its records and its stored file gone.
    ASSERT_TRUE(QFile::remove(storedFile()));
    // Joins the "system" record left from the first part, so the removal below starts with one
    // record to clear and one to keep.
    recordTypes({{QStringLiteral("alice"), 1}});
    gpb_kiosk::ModelProfile stored;
    stored.set_profile_id(kIdentifier.toStdString());
    stored.set_fs_id(77);
    stored.set_version(3);
    // Stored so that its absence after the removal proves something; the lookup below would
    // otherwise find nothing in any case.
    ASSERT_TRUE(VT::storeProfile(stored, QString()));
    m_command.installed = QStringList{kIdentifier};
    const VT::FilesetContainerPtr system = profileContainer(description(true, false));
    system->setActiveFlag(true);
    EXPECT_EQ(system->makeAllFilesPassive(true), 0);
    EXPECT_EQ(profileRequests().size(), 1);
    ASSERT_FALSE(m_command.calls.isEmpty());
    // The removal comes before any listing, and the password is not among its arguments although
    // the profile has one.
    EXPECT_EQ(m_command.calls.first(), QStringList({"-f", "-R", "-p", kIdentifier}));
    EXPECT_EQ(recordedGroups(), QStringList{QStringLiteral("alice")}); // a system-only profile keeps user records
    // Starts as true, so the check passes only if storedProfile() really sets it to false.
    bool found = true;
    VT::storedProfile(kIdentifier, &found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(QFile::exists(storedFile()));
    EXPECT_EQ(system->status(), VT::kStatusPassive);

    // The command failing keeps the system record and says so.
    recordTypes({{QStringLiteral("system"), 1}});
    m_command.exitCode = 1;
    m_command.installed = QStringList{kIdentifier};
    // The second removal may have left a listing without the profile; a fresh one shows it as
    // installed again.
    VT::clearInstalledProfilesCache();
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    EXPECT_EQ(system->removeProfile(false), 1);
    EXPECT_TRUE(recordedGroups().contains(QStringLiteral("system")));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not remove profile fileset Wi-Fi, output: command output")));
}

// Compares the scope in the description with the groups recorded for the profile. A record outside
// the described scope counts as a change: "system" for a user-only profile, or a user for a
// system-only one.
TEST_F(ProfileFilesetTest, ScopeChangesAndGroupsFollowTheRecordedGroups)
{
    struct Case
    {
        const char *name;
        bool system;
        bool users;
        QList<std::pair<QString, int>> recorded;
        bool scopeChanged;
        QStringList groupsOfType1;
    };
    // In the second case neither group qualifies for type 1: "system" has type 1 but lies outside
    // the user scope, and alice is in scope but has type 2. In the third, alice qualifies and bob
    // with type 2 does not. The expected lists also fix the order, alice before system.
    const QList<Case> cases = {
        {"both scopes", true, true, {{"system", 1}, {"alice", 1}}, false, {"alice", "system"}},
        {"user-only recorded for the computer", false, true, {{"system", 1}, {"alice", 2}}, true, {}},
        {"user-only recorded for users", false, true, {{"alice", 1}, {"bob", 2}}, false, {"alice"}},
        {"system-only recorded for a user", true, false, {{"alice", 1}}, true, {}},
        {"system-only recorded for the computer", true, false, {{"system", 1}}, false, {"system"}},
    };
    QList<QJsonObject> descriptions;
    for (const Case &c : cases)
        descriptions.append(description(c.system, c.users));
    // Builds the files for all cases in one call. The loop pairs files.at(i) with cases.at(i), so
    // the sizes must match before it starts.
    const QList<QByteArray> files = vttest::makeFilesetContainers(descriptions);
    ASSERT_EQ(files.size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.name);
        // Records of the previous case would otherwise add groups and change both answers.
        clearSettings();
        recordTypes(c.recorded);
        const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
            &m_catalog, 77, 3, 12, QStringLiteral("Wi-Fi"), QStringLiteral("r1"), VT::kStatusIdle, 0);
        ASSERT_TRUE(vttest::writeFile(container->containerFolder(), files.at(i)));
        ASSERT_EQ(container->processFilesetContainer(), 0);
        EXPECT_EQ(container->profileScopeChanged(), c.scopeChanged);
        const std::unique_ptr<QSettings> catalog(VT::openCatalogSettings());
        EXPECT_EQ(container->profileGroupsWithInstallationType(*catalog, 1), c.groupsOfType1);
    }
    // Without the command the catalog's answer is type 1, whatever is stored.
    recordTypes({{QStringLiteral("system"), 2}});
    const std::unique_ptr<QSettings> catalog(VT::openCatalogSettings());
    // The group query above goes by the stored types, leaving out type 2, while this function
    // answers 1 although 2 was just stored.
    EXPECT_EQ(VT::profileInstallationType(*catalog, kIdentifier, VT::kProfileGroupSystem), 1);
}

TEST_F(ProfileFilesetTest, ListingsAreKeptForFiftyNineSecondsAndAFailedListingNotAtAll)
{
    // A clock that moves only when the test sets it, so the edge between 59 and 60 seconds can be
    // hit exactly.
    vttest::FixedClock clock(QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC));
    const VT::Clock::Override fixed(clock);
    m_command.installed = QStringList{kIdentifier, QStringLiteral("com.example.vpn")};
    EXPECT_EQ(VT::installedProfileIdentifiers(), m_command.installed);
    ASSERT_EQ(m_command.calls.size(), 1);
    // Only the first two arguments are compared, because the third is the path chosen for the
    // listing.
    EXPECT_EQ(m_command.calls.first().mid(0, 2), QStringList({"-L", "-o"}));
    // Now a kept listing and a fresh one give different answers, which is how the checks below
    // tell them apart.
    m_command.installed.clear();
    // Exactly 59 seconds after the listing it still counts, so the profile is reported although
    // the command would no longer list it. One second later the command is asked again.
    clock.set(QDateTime::fromSecsSinceEpoch(1800000059, Qt::UTC));
    EXPECT_TRUE(VT::isProfileInstalled(kIdentifier));
    EXPECT_EQ(m_command.calls.size(), 1);
    clock.set(QDateTime::fromSecsSinceEpoch(1800000060, Qt::UTC));
    EXPECT_FALSE(VT::isProfileInstalled(kIdentifier));
    EXPECT_EQ(m_command.calls.size(), 2);
    // The computer level is a listing of its own.
    VT::getProfilesList(true);
    // The clock has not moved since the second call, so a shared cache would have answered without
    // a third one.
    ASSERT_EQ(m_command.calls.size(), 3);
    EXPECT_EQ(m_command.calls.last().first(), QStringLiteral("-C"));

    // A command that leaves no listing behind: logged, and asked again.
    class Silent : public VT::ProfilesCommand
    {
    public:
        // Writes no file and fails, so the reader finds nothing to open.
        int run(const QStringList &, QString &) override
        {
            ++runs;
            return 1;
        }
        int runs = 0;
    } silent;
    const VT::ProfilesCommand::Override none(silent);
    // The listing made at second 60 is still fresh and would hide the failure.
    VT::clearInstalledProfilesCache();
    const vttest::LogCapture log(VT::Log::Fatal, "CLIENT");
    EXPECT_TRUE(VT::getProfilesList(false).isEmpty());
    EXPECT_TRUE(VT::getProfilesList(false).isEmpty());
    // One run for each request: the empty result of a failure is not kept, so a command that
    // recovers is noticed at the next call.
    EXPECT_EQ(silent.runs, 2);
    EXPECT_EQ(log.count(QStringLiteral("Failed to get the list of installed profiles - could not open plist file.")),
              2);
}

// Installs the same protected profile twice, then once with a failing command, and looks for the
// password in each place it could leak to: arguments, log and settings file.
TEST_F(ProfileFilesetTest, TheRemovalPasswordIsStoredEncryptedAndNeverLoggedNorPassedToTheCommand)
{
    const QString path = storedFile();
    ASSERT_TRUE(vttest::writeFile(path, profileFile(kIdentifier, kPassword)));
    EXPECT_EQ(VT::profileRemovalPassword(path), kPassword);
    gpb_kiosk::ModelProfile record;
    record.set_profile_id(kIdentifier.toStdString());
    record.set_fs_id(77);
    record.set_version(3);

    // Captures from Trace on, so the check for the password covers detailed messages too.
    const vttest::LogCapture log(VT::Log::Trace, "CLIENT");
    m_command.exitCode = 0;
    // An empty string means success; a failure returns its reason as text.
    EXPECT_EQ(VT::installProfile(record, path), QString());
    // Installed again: the protected profile is removed first.
    m_command.installed = QStringList{kIdentifier};
    EXPECT_EQ(VT::installProfile(record, path), QString());
    const QList<QStringList> expected = {
        {"-f", "-I", "-F", path}, {"-f", "-R", "-p", kIdentifier}, {"-L", "-o"}, {"-f", "-I", "-F", path}};
    ASSERT_EQ(m_command.calls.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // Compares only the leading arguments, since the listing call also carries a path that the
        // test cannot predict.
        EXPECT_EQ(m_command.calls.at(i).mid(0, expected.at(i).size()), expected.at(i));
        EXPECT_FALSE(m_command.calls.at(i).join(QLatin1Char(' ')).contains(kPassword));
    }

    gpb_kiosk::ModelProfile read;
    QString password;
    ASSERT_TRUE(VT::readStoredProfile(kIdentifier, read, password));
    // The password comes back in plain text here, so it can be recovered from what the settings
    // hold.
    EXPECT_EQ(password, kPassword);
    EXPECT_EQ(read.fs_id(), 77u);
    EXPECT_EQ(read.version(), 3u);
    EXPECT_FALSE(read.has_reinstall()); // written only when the record carries it
    // Opened only to learn the file's name; the file is then read as raw bytes, past any decoding
    // that the settings layer would do.
    const std::unique_ptr<QSettings> store(VT::createSettings(QSettings::UserScope, QString(), QString()));
    QFile settingsFile(store->fileName());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly)) << qPrintable(settingsFile.fileName());
    const QByteArray onDisk = settingsFile.readAll();
    // Shows that the entry is really in this file. Without it the next check would also pass on a
    // file that holds no password at all.
    EXPECT_TRUE(onDisk.contains("removal_password"));
    EXPECT_FALSE(onDisk.contains(kPassword.toUtf8()));
    EXPECT_FALSE(log.contains(kPassword));

    // A failed installation still records the profile and gives the reason.
    m_command.exitCode = 3;
    m_command.installed.clear();
    VT::clearInstalledProfilesCache();
    // The reason is the output the command left, "command output", joined with the path of the
    // profile.
    EXPECT_EQ(VT::installProfile(record, path),
              QStringLiteral("Failed to install profile %1, reason command output").arg(path));
    ASSERT_TRUE(VT::readStoredProfile(kIdentifier, read, password));
    EXPECT_EQ(password, kPassword);
}

TEST(ProfilesCommand, TheMissingCommandNeverReadsAsSuccess)
{
    if (QFile::exists(QStringLiteral("/usr/bin/profiles")))
        GTEST_SKIP() << "this machine has a profiles command";
    QString output;
    // The result has to differ from 0, because callers would take 0 for a command that ran and
    // succeeded.
    EXPECT_EQ(VT::runProfilesCommand(QStringLiteral("com.example.wifi"), true, output), -1);
    EXPECT_FALSE(VT::profilesCommandUsable());
}

} // namespace
