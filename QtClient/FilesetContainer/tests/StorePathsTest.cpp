/*
 * Pins down the names and places of store entries by exact string comparison, then exercises the
 * helpers that read, write and remove entries on a real disk. The table of paths passes a fixed
 * root that need not exist, since only strings are compared. The checksum and removal tests work
 * in the fixture's data root, where they first make the folders they need. Their steps run in
 * sequence on the same files, so later expectations rest on what earlier calls left behind.
 */
#include "QtClient/FilesetContainer/FilesetStorePaths.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString kRoot = QStringLiteral("/srv/store");

TEST(StorePaths, BuildersNameTheStoreEntries)
{
    // Fork files lie in a folder named after the ID rounded down to a hundred: 12345 goes to
    // 12300.VTD, 199 to 100.VTD and 99 to 0.VTD, for kind 'R' as well as 'D'. A kind that a
    // builder does not accept gives an empty path; storeForkPath refuses 'F', which
    // crcSideFilePath and storeFilePath accept. The bool of storeFilePath moves a 'D' file to
    // ADMINWORK but leaves an 'F' file in FILESETS.
    const struct
    {
        QString path;
        const char *expected;
    } cases[] = {
        {filesetFilePath(7, kRoot), "/srv/store/7.fileset"},
        {adminWorkFolder(kRoot), "/srv/store/ADMINWORK"},
        {filesetsFolder(kRoot), "/srv/store/FILESETS"},
        {storeContainerPath(12, kRoot), "/srv/store/FILESETS/VT12F"},
        {tempStoreContainerPath(12, kRoot), "/srv/store/FILESETS/temp-VT12F"},
        {versionedStoreContainerPath(12, 3, kRoot), "/srv/store/FILESETS/VT12v3F"},
        {versionedStoreContainerTempPath(12, 3, kRoot), "/srv/store/FILESETS/VT12v3F.tmp"},
        {reinstallContainerPath(12, kRoot), "/srv/store/REINSTALL/VT12FR"},
        {storeForkPath(12345, 'D', kRoot), "/srv/store/12300.VTD/VT12345D"},
        {storeForkPath(99, 'R', kRoot), "/srv/store/0.VTD/VT99R"},
        {storeForkPath(100, 'D', kRoot), "/srv/store/100.VTD/VT100D"},
        {storeForkPath(199, 'D', kRoot), "/srv/store/100.VTD/VT199D"},
        {storeForkPath(12, 'F', kRoot), ""},
        {storeForkTempPath(12345, 'D', kRoot), "/srv/store/12300.VTD/VT12345D.tmp"},
        {storeForkTempPath(12345, 'X', kRoot), ""},
        {adminWorkForkPath(12345, 'R', kRoot), "/srv/store/ADMINWORK/VT12345R"},
        {adminWorkForkPath(12345, 'F', kRoot), ""},
        {crcSideFilePath(12345, 'D', kRoot), "/srv/store/12300.VTD/VT12345C-D"},
        {crcSideFilePath(12345, 'R', kRoot), "/srv/store/12300.VTD/VT12345C-R"},
        {crcSideFilePath(12, 'F', kRoot), "/srv/store/FILESETS/VT12C"},
        {crcSideFilePath(12, 'X', kRoot), "/srv/store/FILESETS/temp-VT12C"},
        {crcSideFilePath(12, 'Q', kRoot), ""},
        {storeFilePath(12345, 'D', true, kRoot), "/srv/store/ADMINWORK/VT12345D"},
        {storeFilePath(12345, 'R', false, kRoot), "/srv/store/12300.VTD/VT12345R"},
        {storeFilePath(12, 'F', true, kRoot), "/srv/store/FILESETS/VT12F"},
        {storeFilePath(12, 'Z', false, kRoot), ""},
        {filesetsIndexPath(kRoot), "/srv/store/FILESETS_INDEX"},
        {VT::filesetForkFilePath(12345, 'D', kRoot), "/srv/store/12300.VTD/VT12345D"},
    };
    // Qt compares a null string and an empty one as equal, so the rows that expect "" accept
    // either.
    for (const auto &c : cases)
        EXPECT_EQ(c.path, QString::fromLatin1(c.expected));
}

class DataStore : public containertest::DataRootTest
{ };

TEST_F(DataStore, LegacyForksLieInTheDataRoot)
{
    // Kind 'R' keeps its letter in the legacy name, while the bare VT77 belongs to 'D'.
    EXPECT_EQ(legacyForkFilePath(77, 'R'), dataRoot() + QStringLiteral("/VT77R"));
    EXPECT_EQ(legacyForkFilePath(77, 'D'), dataRoot() + QStringLiteral("/VT77"));
}

TEST_F(DataStore, CrcSideFilesHoldFourBigEndianBytes)
{
    const QString root = dataRoot();
    // The side file of 12345 belongs in 12300.VTD, which must exist beforehand because writing
    // does not create it.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/12300.VTD")));
    EXPECT_EQ(getCRCFromCRCFileForFileID(12345, 'D', root), 0u); // none yet
    EXPECT_EQ(addCRCFileForFileID(12345, 0xcafe0102u, 'D', root), 4);
    // Reads the raw bytes, because a round trip through the two functions alone would also pass if
    // both used the opposite byte order.
    EXPECT_EQ(vttest::readFile(crcSideFilePath(12345, 'D', root)), QByteArray("\xca\xfe\x01\x02", 4));
    EXPECT_EQ(getCRCFromCRCFileForFileID(12345, 'D', root), 0xcafe0102u);

    // The length is passed explicitly, since the leading zero bytes would otherwise end the
    // string. The value is 1 * 256 + 2 = 258.
    ASSERT_TRUE(vttest::writeFile(crcSideFilePath(12345, 'R', root), QByteArray("\x00\x00\x01\x02", 4)));
    EXPECT_EQ(getCRCFromCRCFileForFileID(12345, 'R', root), 258u);
    // A file shorter than four bytes reads as 0, just like a missing one, so a caller cannot tell
    // either from a stored checksum of 0.
    ASSERT_TRUE(vttest::writeFile(crcSideFilePath(12345, 'R', root), QByteArray("\x01", 1)));
    EXPECT_EQ(getCRCFromCRCFileForFileID(12345, 'R', root), 0u);

    // No folder to write into: -1, and the side file of another kind is untouched.
    EXPECT_EQ(addCRCFileForFileID(12, 1, 'F', root), -1);
    // Kind 'Q' has no side file path at all, so this fails for another reason than the missing
    // FILESETS folder.
    EXPECT_EQ(addCRCFileForFileID(12, 1, 'Q', root), -1);
    EXPECT_EQ(getCRCFromCRCFileForFileID(12345, 'D', root), 0xcafe0102u);
}

TEST_F(DataStore, RecursiveRemovalKeepsDeletedEntriesAndNeverFollowsLinks)
{
    const QString root = dataRoot();
    const QString tree = root + QStringLiteral("/tree");
    const QString outside = root + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/keep/old_deleted/inner")));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(vttest::writeFile(tree + QStringLiteral("/a/b/.hidden"), "x"));
    ASSERT_TRUE(vttest::writeFile(tree + QStringLiteral("/keep/file"), "x"));
    ASSERT_TRUE(vttest::writeFile(outside + QStringLiteral("/precious"), "x"));
    // The first link would lead out of the tree if it were followed; the second has no target at
    // all.
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/a/link")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/nowhere"), tree + QStringLiteral("/dangling")));

    // The result is false because old_deleted stays, and with it the folders above it; the other
    // entries are still removed.
    EXPECT_FALSE(VT::removeDirectoryRecursively(tree, true, true, true));
    EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/a")));
    // exists() follows links and would be false for a dangling link that is still there, so the
    // link itself is tested.
    EXPECT_FALSE(QFileInfo(tree + QStringLiteral("/dangling")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/keep/file")));
    EXPECT_TRUE(QFileInfo::exists(tree + QStringLiteral("/keep/old_deleted/inner")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious")));

    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/link")));
    // With a link as the starting path the call succeeds, yet the folder behind it keeps its
    // contents.
    EXPECT_TRUE(VT::removeDirectoryRecursively(root + QStringLiteral("/link"), false, false, false));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious")));
    // The kept name also counts for the starting folder, not just for entries found below it.
    EXPECT_FALSE(VT::removeDirectoryRecursively(tree + QStringLiteral("/keep/old_deleted"), false, false, false));
    EXPECT_TRUE(QFileInfo::exists(tree + QStringLiteral("/keep/old_deleted")));
    EXPECT_FALSE(VT::removeDirectoryRecursively(root + QStringLiteral("/missing"), false, false, false));
    // An ordinary folder goes together with its file, so precious survived the earlier calls
    // because it was reached through links.
    EXPECT_TRUE(VT::removeDirectoryRecursively(outside, false, false, false));
    EXPECT_FALSE(QFileInfo::exists(outside));
}

} // namespace
