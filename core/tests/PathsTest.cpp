/*
 * Points the data root into a temporary directory and checks the paths built from it, the folders
 * created on the way and the rule for which paths belong to the client. The fixture installs the
 * override before the test body runs, while the root itself does not exist yet, so a test can see
 * which calls create it. Tests that replace the settings midway expect the very next call to
 * follow them.
 */
#include "core/Paths.h"
#include "testing/PathsOverride.h"
#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The order of the members matters: root is built from dir and paths from root. They are destroyed
// in reverse, so the override goes before the temporary directory is deleted.
class PathsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QTemporaryDir dir;
    // The parent "var" is missing too, so creating the root takes two levels.
    const QString root = dir.filePath(QStringLiteral("var/Vantrell"));
    vttest::PathsOverride paths{{root, QStringLiteral("/var/log/vtcld.log")}};
};

TEST_F(PathsTest, DataRootIsCreatedWithModeFor0755WhateverTheUmask)
{
    // With a umask of 077 a plain mkdir would give 0755 & ~077 = 0700, so the code has to set the
    // mode regardless of the mask. The mask is process-wide and is restored straight after the
    // call.
    const mode_t old = ::umask(077);
    const QDir data = VT::Paths::dataFolder();
    ::umask(old);
    EXPECT_EQ(data.absolutePath(), root);
    struct stat st
    { };
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 drops the file type and keeps the setuid, setgid and sticky bits, which must
    // all be clear.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The parent created on the way gets the same mode as the root.
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("var"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PathsTest, FilesUnderTheDataRoot)
{
    // The largest ids, 2^32 - 1 for user manifests and 2^64 - 1 for smart filters, would come out
    // negative or cut short if they passed through a signed or narrower type.
    const struct
    {
        QString path;
        const char *name;
    } rows[] = {
        {VT::Paths::catalogFile(), "theCatalog"},
        {VT::Paths::userNotificationsFile(), "user_notifications.json"},
        {VT::Paths::customFile(), "custom.ini"},
        {VT::Paths::customFieldsFile(), "customfields.ini"},
        {VT::Paths::customFieldValuesFile(), "customfieldsvalues.ini"},
        {VT::Paths::newUserManifestFile(), "newUserManifest"},
        {VT::Paths::imagingManifestFile(), "imagingManifest"},
        {VT::Paths::userManifestFile(7), "VTEUM7"},
        {VT::Paths::userManifestFile(4294967295u), "VTEUM4294967295"},
        {VT::Paths::smartFilterManifestFile(12), "ESF12M"},
        {VT::Paths::smartFilterManifestFile(18446744073709551615ull), "ESF18446744073709551615M"},
        {VT::Paths::imagingFolder(3), "VTIM3"},
        {VT::Paths::filesetFolder(1042), "VT1042"},
        {VT::Paths::filesetContainerFile(5, 3), "Fileset5v3"},
        {VT::Paths::filesetIndexFile(5, 3), "VT5-3.index"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.path, root + QLatin1Char('/') + QLatin1String(r.name));
    // Nothing in this test created the folder directly; asking for the paths did.
    EXPECT_TRUE(QFileInfo(root).isDir());
    EXPECT_EQ(VT::Paths::smartFilterManifestFolder().absolutePath(), root);
}

TEST_F(PathsTest, EachCallFollowsTheConfiguredRoot)
{
    EXPECT_EQ(VT::Paths::catalogFile(), root + QStringLiteral("/theCatalog"));
    const QString other = dir.filePath(QStringLiteral("other"));
    // A root remembered from the first call would still give the old path here.
    paths.set({other, QStringLiteral("/var/log/vtcld.log")});
    EXPECT_EQ(VT::Paths::catalogFile(), other + QStringLiteral("/theCatalog"));
    EXPECT_TRUE(QFileInfo(other).isDir());
}

TEST_F(PathsTest, RootThatCannotBeCreatedStillGivesThePath)
{
    // A regular file stands where a parent folder is needed, so creation fails even for the
    // superuser. The path is returned all the same.
    ASSERT_TRUE(vttest::writeFile(dir.filePath(QStringLiteral("plain")), "x"));
    const QString bad = dir.filePath(QStringLiteral("plain/root"));
    paths.set({bad, QStringLiteral("/var/log/vtcld.log")});
    EXPECT_EQ(VT::Paths::catalogFile(), bad + QStringLiteral("/theCatalog"));
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST_F(PathsTest, TrustStoreFolderIsNotCreated)
{
    EXPECT_EQ(VT::Paths::trustStoreFolder(), root + QStringLiteral("/trust_store"));
    // The root is missing as well, so asking for this folder creates nothing at all.
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(PathsTest, FixedLocations)
{
    paths.set({root, QStringLiteral("/tmp/x/vtcld.log")});
    // Id 0 stands for the configured log file; other ids name a file in a fixed folder that does
    // not depend on the settings.
    EXPECT_EQ(VT::Paths::installerLogFile(0), QStringLiteral("/tmp/x/vtcld.log"));
    EXPECT_EQ(VT::Paths::installerLogFile(42), QStringLiteral("/usr/local/etc/VantrellInstallerLogfiles/42.log"));
    EXPECT_EQ(VT::Paths::installerLogFile(4294967295u),
              QStringLiteral("/usr/local/etc/VantrellInstallerLogfiles/4294967295.log"));
    EXPECT_EQ(VT::Paths::installersFolderName(), QStringLiteral("VantrellInstallers"));
    EXPECT_EQ(VT::Paths::installersFolder(), QStringLiteral("/usr/local/etc/VantrellInstallers"));
    EXPECT_EQ(VT::Paths::systemLogFolder().path(), QStringLiteral("/private/var/log"));
    EXPECT_EQ(VT::Paths::translationsFolder().path(), QCoreApplication::applicationDirPath() + "/translations");
}

TEST_F(PathsTest, ContainerFilesOfOneRevision)
{
    const QDir data = VT::Paths::dataFolder();
    // Near misses for id 5: Fileset50v1 begins with the same characters, Fileset6v5 has the 5
    // after the v, and the index file follows another pattern.
    for (const char *name : {"Fileset5v1", "Fileset5v3", "Fileset50v1", "Fileset6v5", "VT5-1.index"})
        ASSERT_TRUE(vttest::writeFile(data.filePath(QLatin1String(name)), "x"));
    ASSERT_TRUE(data.mkdir(QStringLiteral("Fileset5v9"))); // a folder is not listed
    QStringList found;
    auto it = VT::Paths::filesetContainerFiles(5);
    while (it->hasNext())
        found << QFileInfo(it->next()).fileName();
    // A directory iterator promises no order, so the names are sorted before the comparison.
    found.sort();
    EXPECT_EQ(found, (QStringList{"Fileset5v1", "Fileset5v3"}));
    // Without a match the iterator is still usable and simply has no next entry.
    EXPECT_FALSE(VT::Paths::filesetContainerFiles(7)->hasNext());
}

TEST_F(PathsTest, ClientOwnedPaths)
{
    // Whole path components count, so etcetera is not inside etc. Dot segments are resolved first:
    // root/VT1/../../escape ends up beside the root and is refused. The newprefs rows depend on
    // how the path ends, not on its folder, which is why the .bak name fails.
    const struct
    {
        QString path;
        bool owned;
    } cases[] = {
        {"/usr/local/etc", true},
        {"/usr/local/etc/", true},
        {"/usr/local/etc/vtcld.plist", true},
        {"/usr/local/etc/VantrellInstallers/x.pkg", true},
        {"/usr/local/etcetera/x", false},
        {"/usr/local/et", false},
        {"/usr/local/etc/../bin/tool", false},
        {"/usr/local/etc/./a//b", true},
        {root, true},
        {root + "/theCatalog", true},
        {root + "/VT12/file", true},
        {root + "extra/file", false},
        {root + "/../escape", false},
        {root + "/VT1/../../escape", false},
        {"/home/user/Downloads/vtcld.newprefs.plist", true},
        {"/tmp/x.vtcld.newprefs.plist", true},
        {"/tmp/vtcld.newprefs.plist.bak", false},
        {"/etc/passwd", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::Paths::isClientOwnedPath(c.path), c.owned) << qPrintable(c.path);
}

} // namespace
