// What an installer path is, read from real files and folders; the All
// Users helpers below a temporary root.
#include "QtClient/Catalog/InstallerInfo.h"
#include "QtClient/FilesetContainer/AllUsers.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each row becomes a real entry on disk before its path is handed to InstallerInfo. Kind and
// validity are checked apart because they can differ: the plain file d.mpkg is valid and still
// Unknown. Case matters in the suffix, so f.PKG is refused, and the bare name pkg does not count
// as having one.
TEST(InstallerInfo, KindAndValidityFollowTheSuffixAndWhetherItIsAFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char *name;
        bool folder;
        quint8 kind;
        bool valid;
    };
    const Case cases[] = {
        {"a.pkg", true, VT::InstallerInfo::PackageBundle, true},
        {"b.pkg", false, VT::InstallerInfo::FlatPackage, true},
        {"c.mpkg", true, VT::InstallerInfo::MetapackageBundle, true},
        {"d.mpkg", false, VT::InstallerInfo::Unknown, true},
        {"e.msi", false, VT::InstallerInfo::WindowsInstaller, true},
        {"f.PKG", false, VT::InstallerInfo::Unknown, false},
        {"g.dmg", false, VT::InstallerInfo::Unknown, false},
        {"pkg", false, VT::InstallerInfo::Unknown, false},
        {"missing.pkg", false, VT::InstallerInfo::FlatPackage, true}, // not a folder
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // The entry has to exist before the path is examined: a.pkg and b.pkg share a suffix and
        // get different kinds only because one is a folder.
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path));
        } else if (QString::fromLatin1(c.name) != QLatin1String("missing.pkg")) {
            // Opening for writing creates an empty file, which is enough here; it is closed at the
            // end of this block.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const VT::InstallerInfo info(path);
        EXPECT_EQ(info.path(), path);
        EXPECT_EQ(info.fileName(), QString::fromLatin1(c.name));
        // The casts make a failure print numbers, since GoogleTest shows an 8-bit value as a
        // character.
        EXPECT_EQ(int(info.kind()), int(c.kind));
        EXPECT_EQ(info.isValid(), c.valid);
    }
}

TEST(AllUsersHelpers, TheAllUsersFolderGoesAndNoLinksAreMade)
{
    vttest::SystemRootFolder root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(root.put(QStringLiteral("/Users/All Users/Library/x.plist"), "x"));
    ASSERT_TRUE(root.put(QStringLiteral("/Users/alice/keep"), "x"));
    // The capture has to be in place before the removal, whose log line is checked below.
    vttest::LogCapture log;
    EXPECT_TRUE(VT::AllUsers::instance().removeAllUsersFolder());
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/Users/All Users")));
    EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/Users/alice/keep")));
    EXPECT_TRUE(log.contains(QStringLiteral("About to delete ") + root.path() + QStringLiteral("/Users/All Users")));
    EXPECT_FALSE(VT::AllUsers::instance().removeAllUsersFolder()) << "nothing left to remove";

    const QString link = root.path() + QStringLiteral("/Users/All Users/link");
    EXPECT_FALSE(VT::AllUsers::instance().createAllUsersLinks(root.path() + QStringLiteral("/Users/alice/keep"), link));
    // isSymLink looks at the link itself, so even a link with a missing target would be noticed,
    // which exists() would not report.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

} // namespace
