// The installer step of a catalog revision, with containers made by the
// fixture writer and their targets below a temporary file-system root. This
// platform installs no package: every installation fails and removes the
// installer, and nothing outside the fileset's own targets or the installer
// support folder is ever removed.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/PlatformHooks.h"
#include "servers/StatusServer.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "vantrell/vt_gpb/InstallersInfo.pb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// The fixture's container carries this id, and the pending statuses and pending software updates
// are looked up by it, so all of them have to use the same constant.
constexpr quint32 kRevision = 77;

// No test lists a folder with id 99, so a folder with the default parent starts a path. For
// example 103 App.msi in 102 VantrellInstallers in 101 opt gives /opt/VantrellInstallers/App.msi.
QJsonObject folderRecord(int id, const char *name, int parent = 99)
{
    return {{QStringLiteral("folderId"), id}, {QStringLiteral("parentId"), parent},
            {QStringLiteral("name"), QString::fromLatin1(name)}};
}

QJsonObject fileRecord(int id, const char *name, int folder)
{
    return {{QStringLiteral("fileId"), id}, {QStringLiteral("folderId"), folder},
            {QStringLiteral("name"), QString::fromLatin1(name)}, {QStringLiteral("data"), QStringLiteral("pkg")}};
}

struct Package
{
    const char *name; // nullptr: an entry without a name
};

// Builds the installer list as a protobuf message and wraps its serialized bytes as hex text under
// the key $bytes, because raw bytes cannot stand in a JSON string. Identifiers are numbered from
// 1, so two packages get com.example.pkg1 and com.example.pkg2.
QJsonValue packageList(const QList<Package> &packages)
{
    gpb_installer::InstallerInfoList list;
    int n = 0;
    for (const Package &p : packages) {
        gpb_installer::InstallerInfo *info = list.add_installer_info_list();
        info->set_unique_identifier("com.example.pkg" + std::to_string(++n));
        // A null name must not reach the string setter; skipping the call leaves the field unset,
        // which is the case the nameless entry stands for.
        if (p.name)
            info->set_pkg_name(p.name);
        info->set_install_parameters("-allowUntrusted");
    }
    const std::string bytes = list.SerializeAsString();
    return QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(QByteArray::fromStdString(bytes).toHex())}};
}

class InstallersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The checks stand in SetUp and not in a constructor because a fatal failure here keeps
        // the test body from running without its folders.
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_root.isValid());
    }

    // The revision's container, read from a file the writer made, in the
    // catalog's inventory.
    VT::FilesetContainerPtr container(const QJsonObject &properties, const QJsonArray &folders = {},
                                      const QJsonArray &files = {})
    {
        // The ids repeat the arguments of create() below: revision 77, version 3, fileset 12. The
        // revision is cast because QJsonValue has no constructor for an unsigned int.
        const QJsonObject description{{QStringLiteral("revisionId"), int(kRevision)},
                                      {QStringLiteral("version"), 3},
                                      {QStringLiteral("filesetId"), 12},
                                      {QStringLiteral("properties"), properties},
                                      {QStringLiteral("folders"), folders},
                                      {QStringLiteral("files"), files}};
        // The container starts with status 21, which tests compare against or restore to see
        // whether a run changed it.
        VT::FilesetContainerPtr c = VT::FilesetContainerPtr::create(&m_catalog, kRevision, 3, 12, QStringLiteral("Tool"),
                                                                    QStringLiteral("r1"), 21, 0);
        c->setAssociationId(900);
        // The file has to be written before processFilesetContainer reads it. EXPECT is used
        // because ASSERT returns without a value and would not compile in a function that returns
        // a pointer.
        EXPECT_TRUE(vttest::writeFile(c->containerFolder(), vttest::makeFilesetContainer(description)));
        EXPECT_EQ(c->processFilesetContainer(), 0);
        m_catalog.addRevisionForTest(c, 0);
        return c;
    }

    // An MSI installer fileset: the package file in its folder, as
    // activation put it there.
    VT::FilesetContainerPtr msiFileset(const QJsonObject &properties = {})
    {
        // The folder and the file in it are both called App.msi, hence the doubled name in the
        // path below. The records only describe the file; the put() call is what places it on
        // disk.
        const VT::FilesetContainerPtr c = container(
            properties,
            {folderRecord(101, "opt"), folderRecord(102, "VantrellInstallers", 101), folderRecord(103, "App.msi", 102)},
            {fileRecord(1, "App.msi", 103)});
        EXPECT_TRUE(m_root.put(QStringLiteral("/opt/VantrellInstallers/App.msi/App.msi"), "package"));
        return c;
    }

    QString rooted(const char *path) const { return m_root.path() + QString::fromLatin1(path); }
    // Reads the status waiting to be sent for the fixture's revision. With no entry for it,
    // value() hands back a default one, so a test for silence checks that the whole collection is
    // empty instead.
    qint32 reported() const
    {
        return m_catalog.serverConnection()->pendingStatuses().value(kRevision).status();
    }
    // The text is appended as it is, so it has to bring its own slash: "/SU1" gives the folder SU1
    // below the support folder. Parts such as ".." are kept, which lets tests pass unresolved
    // paths on.
    QString supportFolder(const char *below = "") const
    {
        return rooted("/usr/local/etc/VantrellInstallers") + QString::fromLatin1(below);
    }

    // Members are built in this order and destroyed in reverse, so both temporary folders exist
    // before the catalog is made and outlive it.
    CatalogTestRoot m_data;
    vttest::SystemRootFolder m_root;
    VT::Catalog m_catalog;
};

// The container has a file, but not an installer. The result is 0, and the status stays at the 21
// it was created with.
TEST_F(InstallersTest, AFilesetWithoutInstallerIsDoneAtOnceAndReportsNothing)
{
    const VT::FilesetContainerPtr c = container({}, {folderRecord(1, "opt")}, {fileRecord(1, "readme.txt", 1)});
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 0);
    EXPECT_TRUE(m_catalog.serverConnection()->pendingStatuses().isEmpty());
    EXPECT_EQ(c->status(), 21);
}

// The failure shows in three places that have to agree: the return value, the container's status
// and the status waiting for the server, all 8. The -1 of installPackage appears only in the log.
TEST_F(InstallersTest, AnInstallerFailsHereAndIsRemoved)
{
    const VT::FilesetContainerPtr c = msiFileset({{QStringLiteral("customMsiInstallOptions"), QStringLiteral("/qn")}});
    vttest::LogCapture log;
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
    EXPECT_FALSE(QFileInfo::exists(rooted("/opt/VantrellInstallers/App.msi/App.msi")));
    EXPECT_EQ(c->status(), 8);
    EXPECT_EQ(reported(), 8);
    // Status 10 is replaced by 8 before the call returns, so the log is the only place where it
    // can still be seen.
    EXPECT_TRUE(log.contains(QStringLiteral("set status 10"))) << "the running installer is reported first";
    EXPECT_TRUE(log.contains(QStringLiteral("runInstallerWithID : found #1 = true")));
    // The text is the customMsiInstallOptions property given above, carried through to the
    // installer's parameters unchanged.
    EXPECT_TRUE(log.contains(QStringLiteral("runInstallerWithID : parameters #1 = /qn")));
    EXPECT_TRUE(log.contains(QStringLiteral("runInstallerWithID : installPackage returned -1")));
    EXPECT_EQ(VT::StatusServer::instance()->statusText(), QStringLiteral("App.msi Installation Failed"));
}

TEST_F(InstallersTest, AMissingInstallerAndASubType48FilesetFail)
{
    {
        // These are the records of msiFileset() without the file on disk, so the installer is
        // described but cannot be found.
        const VT::FilesetContainerPtr c = container(
            {}, {folderRecord(101, "opt"), folderRecord(102, "VantrellInstallers", 101), folderRecord(103, "App.msi", 102)},
            {fileRecord(1, "App.msi", 103)});
        vttest::LogCapture log;
        EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
        EXPECT_TRUE(log.contains(QStringLiteral("runInstallerWithID : found #1 = false")));
    }
    // Here the package is on disk, yet the run fails with the same 8. That the file survives tells
    // this case from a failed installation, which removes it.
    const VT::FilesetContainerPtr c = msiFileset({{QStringLiteral("subType"), 48},
                                                  {QStringLiteral("softwareUpdateID"), QStringLiteral("KB1")}});
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
    EXPECT_TRUE(QFileInfo::exists(rooted("/opt/VantrellInstallers/App.msi/App.msi"))) << "nothing was run";
}

TEST_F(InstallersTest, HostileInstallerPathsLeaveEverythingOutsideTheFilesetAlone)
{
    ASSERT_TRUE(m_root.put(QStringLiteral("/etc/keep"), "mine"));
    // A name from the properties that leads out of the fileset.
    {
        // Counted from /opt/VantrellInstallers/App.msi, three steps up lead to the root, so the
        // name points at the /etc/keep made above.
        const VT::FilesetContainerPtr c =
            msiFileset({{QStringLiteral("patchInstallerName"), QStringLiteral("../../../etc/keep")}});
        EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
        EXPECT_TRUE(QFileInfo::exists(rooted("/etc/keep")));
    }
    // The fileset's folder replaced by a link to somewhere else.
    ASSERT_TRUE(m_root.put(QStringLiteral("/victim/App.msi"), "other"));
    const VT::FilesetContainerPtr c = msiFileset();
    // The real folder has to go first, since QFile::link does not replace an existing entry.
    ASSERT_TRUE(QDir(rooted("/opt/VantrellInstallers/App.msi")).removeRecursively());
    // The usual installer path now leads to /victim/App.msi, a file with just the expected name,
    // so a removal through the link would hit it.
    ASSERT_TRUE(QFile::link(rooted("/victim"), rooted("/opt/VantrellInstallers/App.msi")));
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
    EXPECT_TRUE(QFileInfo::exists(rooted("/victim/App.msi")));
}

TEST_F(InstallersTest, SoftwareUpdatePackagesComeFromTheirFolderWhichGoesAfterwards)
{
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers/SU1/a.pkg"), "a"));
    // Marked as pending beforehand, so that the last check of this part can show that a failed run
    // keeps the mark.
    m_catalog.pendingSoftwareUpdates().insert(kRevision);
    const VT::FilesetContainerPtr c =
        container({{QStringLiteral("softwareUpdateID"), QStringLiteral("SU1")},
                   {QStringLiteral("patchInstallerInfoList"), packageList({{"a.pkg"}, {nullptr}})}});
    // The container lists no files at all, so the flag is set by hand.
    c->setInstallerFlag(true);
    vttest::LogCapture log;
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 8);
    EXPECT_FALSE(QFileInfo::exists(supportFolder("/SU1")));
    // The list has one named and one nameless entry, and the message is expected once, for the
    // nameless one.
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).count(QStringLiteral("Catalog::runInstallerWithID: package without a name")), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("InstallerSupport deleted Installer folder ") + supportFolder("/SU1/")));
    EXPECT_TRUE(m_catalog.pendingSoftwareUpdates().contains(kRevision)) << "it did not succeed";

    // Two entries without a name: the last failure is the preparation's.
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers/SU2/x"), "x"));
    // Both entries get an identifier but no package name, so neither leads to a package file. The
    // update folder is removed all the same.
    gpb_installer::InstallerInfoList unnamed;
    unnamed.add_installer_info_list()->set_unique_identifier("one");
    unnamed.add_installer_info_list()->set_unique_identifier("two");
    EXPECT_EQ(m_catalog.installSoftwareUpdatePackages(c, QString(), QStringLiteral("SU2"), unnamed), -1);
    EXPECT_FALSE(QFileInfo::exists(supportFolder("/SU2")));
}

TEST_F(InstallersTest, HostileUpdateIdsAndPackageNamesRemoveNothing)
{
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers/SU1/a.pkg"), "a"));
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/keep"), "k"));
    ASSERT_TRUE(m_root.put(QStringLiteral("/etc/keep"), "k"));
    const VT::FilesetContainerPtr c = container({});
    // One pair of update id and package name, passed together to a single call.
    struct Hostile
    {
        const char *updateId;
        const char *package;
    };
    // The ids ".." and "SU1/../.." both lead to /usr/local/etc, where a keep file lies; an empty
    // id and "." mean the support folder itself. From SU1, five steps up reach the root and so
    // /etc/keep, ".." is the support folder and an empty name is the update folder.
    const Hostile hostile[] = {{"..", "keep"}, {"", "a.pkg"}, {".", "a.pkg"}, {"SU1/../..", "keep"},
                               {"SU1", "../../../../../etc/keep"}, {"SU1", ".."}, {"SU1", ""}};
    for (const Hostile &h : hostile) {
        // The first part is made a std::string because two plain character pointers cannot be
        // added.
        SCOPED_TRACE(std::string(h.updateId) + " / " + h.package);
        gpb_installer::InstallerInfoList list;
        gpb_installer::InstallerInfo *info = list.add_installer_info_list();
        info->set_unique_identifier("id");
        info->set_pkg_name(h.package);
        // Only a result other than 0 is asked for, not a certain code. The files are made once
        // before the loop, so every row depends on the earlier ones having removed nothing.
        EXPECT_NE(m_catalog.installSoftwareUpdatePackages(c, QString(), QString::fromLatin1(h.updateId), list), 0);
        // An ordinary failed update loses its whole folder, so this file also shows that a refused
        // package name in SU1 does not set off that cleanup.
        EXPECT_TRUE(QFileInfo::exists(supportFolder("/SU1/a.pkg")));
        EXPECT_TRUE(QFileInfo::exists(rooted("/usr/local/etc/keep")));
        EXPECT_TRUE(QFileInfo::exists(rooted("/etc/keep")));
    }
    // A link in place of the update folder is not followed.
    ASSERT_TRUE(m_root.put(QStringLiteral("/elsewhere/a.pkg"), "a"));
    // The folder behind the link holds a real a.pkg, so following the link would find the package
    // named below.
    ASSERT_TRUE(QFile::link(rooted("/elsewhere"), supportFolder("/SU3")));
    gpb_installer::InstallerInfoList list;
    list.add_installer_info_list()->set_pkg_name("a.pkg");
    EXPECT_NE(m_catalog.installSoftwareUpdatePackages(c, QString(), QStringLiteral("SU3"), list), 0);
    EXPECT_TRUE(QFileInfo::exists(rooted("/elsewhere/a.pkg")));
}

TEST_F(InstallersTest, OnlyTheFilesetsOwnInstallerOrItsUpdateFolderIsRemoved)
{
    // The support folder holds other filesets' installers and updates too.
    const char *const others[] = {"/Other.pkg/Contents", "/SU1/a.pkg", "/App.pkg.old"};
    for (const char *other : others)
        ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers") + QLatin1String(other), "x"));
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers/App.pkg/Contents"), "own"));
    ASSERT_TRUE(m_root.put(QStringLiteral("/usr/local/etc/VantrellInstallers/SU2/b.pkg"), "own"));
    // The fileset owns two things here: App.pkg, through its folder records, which spell
    // /usr/local/etc/VantrellInstallers/App.pkg, and the update folder SU2, through its
    // softwareUpdateID.
    const VT::FilesetContainerPtr c =
        container({{QStringLiteral("softwareUpdateID"), QStringLiteral("SU2")}},
                  {folderRecord(101, "usr"), folderRecord(102, "local", 101), folderRecord(103, "etc", 102),
                   folderRecord(104, "VantrellInstallers", 103), folderRecord(105, "App.pkg", 104)});
    // Two paths begin inside something the fileset owns and leave it by "..", for example
    // /SU2/../SU1/a.pkg, which is /SU1/a.pkg. /App.pkg.old begins with the same letters as
    // /App.pkg, so comparing the start of the text would not be enough.
    const char *const refused[] = {"/Other.pkg", "/App.pkg/../Other.pkg", "/SU1/a.pkg", "/SU2/../SU1/a.pkg",
                                   "/App.pkg.old"};
    for (const char *path : refused) {
        SCOPED_TRACE(path);
        // The result alone does not prove a refusal, because the fileset's own packages return -1
        // below as well. What tells them apart is whether the files are still there.
        EXPECT_EQ(VT::Catalog::installPackage(c, supportFolder(path)), -1);
    }
    EXPECT_EQ(VT::Catalog::installPackage(c, supportFolder()), -1) << "a folder of the fileset, but no bundle";
    for (const char *other : others)
        EXPECT_TRUE(QFileInfo::exists(supportFolder(other))) << other;

    // The same -1 as for the refused paths, but this package lies in the fileset's update folder
    // and is therefore removed.
    EXPECT_EQ(VT::Catalog::installPackage(c, supportFolder("/SU2/b.pkg")), -1);
    EXPECT_FALSE(QFileInfo::exists(supportFolder("/SU2/b.pkg")));
    EXPECT_EQ(VT::Catalog::installPackage(c, supportFolder("/App.pkg")), -1);
    EXPECT_FALSE(QFileInfo::exists(supportFolder("/App.pkg")));
}

TEST_F(InstallersTest, AnOsUpdateForDeviceManagementIsNotSupportedHereUnlessThePlatformSaysSo)
{
    // No patchInstallerInfoList is given, so both runs below work with an empty package list.
    const QJsonObject properties{{QStringLiteral("subType"), 40},
                                 {QStringLiteral("softwareUpdateID"), QStringLiteral("macOS14")}};
    VT::FilesetContainerPtr c = container(properties);
    c->setInstallerFlag(true);
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 113);
    EXPECT_EQ(c->status(), 113);
    EXPECT_EQ(reported(), 113);

    // The override outlives this object and would reach other tests in the same process, so it has
    // to be reset before the test ends.
    VT::setAppleDeviceManagementPlatformForTest(true);
    // The first run left status 113; going back to 21 makes sure that the 7 below comes from the
    // second run.
    c->setStatus(21);
    EXPECT_EQ(m_catalog.runInstallerWithID(c), 0);
    // The checks around the override are EXPECT and not ASSERT: a fatal one would leave the test
    // early and skip this reset.
    VT::resetAppleDeviceManagementPlatformForTest();
    EXPECT_EQ(c->status(), 7) << "left to device management, even with an empty package list";
    EXPECT_FALSE(VT::isAppleDeviceManagementPlatform());
}

} // namespace
