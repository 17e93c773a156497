/*
 * Checks where a container's folders and files land on the target system, and which folders count
 * as protected. The container tests describe a tree as JSON records, have it written and
 * processed, and then compare the resulting target paths and path sets. Records refer to their
 * parent folder by ID, so results are collected by ID as well. Loops and very deep trees have to
 * end with a bounded path and a logged error, without making the processing fail. The protection
 * checks need no container and pass plain paths.
 */
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/LogCapture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using containertest::fileRecord;
using containertest::folderRecord;

class TargetPaths : public containertest::DataRootTest
{
protected:
    // The records are written first because processing reads them. Processing has to return 0 for
    // orphans and loops too, since those tests also come through here. Revision 77 and version 3
    // reappear in expected paths such as FS_77 and in the logged error.
    VT::FilesetContainerPtr read(const QJsonArray &folders, const QJsonArray &files = {})
    {
        const VT::FilesetContainerPtr container = makeContainer();
        writeContainer(*container, {{QStringLiteral("revisionId"), 77},
                                    {QStringLiteral("version"), 3},
                                    {QStringLiteral("folders"), folders},
                                    {QStringLiteral("files"), files}});
        EXPECT_EQ(container->processFilesetContainer(), 0);
        return container;
    }
};

// Takes the record by value, so the caller's object stays as it was; insert replaces a flags entry
// that already exists.
QJsonObject withOverwrite(QJsonObject file, int mode)
{
    file.insert(QStringLiteral("flags"), mode);
    return file;
}

TEST_F(TargetPaths, FoldersAndFilesFollowTheTreeAndTheSpecialFolders)
{
    // Folders 106 and 141 to 145 have no name and parent 0, yet get fixed target paths, which
    // named folders below them extend, as 200 does for 144. Folder 203 and file 2 refer to parents
    // that are not in the list, 999 and 300, and land directly below the root.
    const VT::FilesetContainerPtr container = read(
        QJsonArray{folderRecord(106, QString(), 0), folderRecord(120, QStringLiteral("Applications")),
                   folderRecord(121, QStringLiteral("Fonts"), 120), folderRecord(141, QString(), 0),
                   folderRecord(142, QString(), 0), folderRecord(143, QString(), 0), folderRecord(144, QString(), 0),
                   folderRecord(145, QString(), 0), folderRecord(200, QStringLiteral("bin"), 144),
                   folderRecord(201, QStringLiteral("certs"), 145), folderRecord(202, QStringLiteral("x"), 142),
                   folderRecord(203, QStringLiteral("orphan"), 999), folderRecord(204, QStringLiteral("var")),
                   folderRecord(205, QStringLiteral("empty"), 204), folderRecord(206, QStringLiteral("sub"), 106)},
        QJsonArray{fileRecord(1, QStringLiteral("a.txt")), fileRecord(2, QStringLiteral("b.txt"), 300),
                   withOverwrite(fileRecord(3, QStringLiteral("keep"), 121), 0x10),
                   withOverwrite(fileRecord(4, QStringLiteral("never"), 121), 0x20),
                   withOverwrite(fileRecord(5, QStringLiteral("neither"), 121), 0x30)});

    const QMap<quint32, QString> expected{
        {106, QStringLiteral("/Users/All Users")},
        {120, QStringLiteral("/Applications")},
        {121, QStringLiteral("/Applications/Fonts")},
        {141, QStringLiteral("/imaging/drivers")},
        {142, QStringLiteral("/imaging/images/osx/FS_77")},
        {143, QStringLiteral("/imaging/images/windows/FS_77")},
        {144, dataRoot()},
        {145, dataRoot() + QStringLiteral("/trust_store")},
        {200, dataRoot() + QStringLiteral("/bin")},
        {201, dataRoot() + QStringLiteral("/trust_store/certs")},
        {202, QStringLiteral("/imaging/images/osx/FS_77/x")},
        {203, QStringLiteral("/orphan")},
        {204, QStringLiteral("/var")},
        {205, QStringLiteral("/var/empty")},
        {206, QStringLiteral("/Users/All Users/sub")},
    };
    // Keyed by ID, so the order in which the container hands out its folders does not matter.
    QMap<quint32, QString> actual;
    for (const VT::FolderPtr &folder : container->folders())
        actual.insert(folder->folderId(), folder->targetPath());
    EXPECT_EQ(actual, expected);

    // Iterating a QMap yields its values, so the set is made of the paths alone.
    QSet<QString> folderPaths(expected.begin(), expected.end());
    // This folder has a target path but is left out of the set, while /orphan, which has nothing
    // in it either, stays in.
    folderPaths.remove(QStringLiteral("/var/empty"));
    EXPECT_EQ(container->folderPathSet(), folderPaths);

    QMap<quint32, QString> files;
    for (const VT::FilePtr &file : container->files())
        files.insert(file->fileId(), file->targetPath());
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(files, (QMap<quint32, QString>{{1, QStringLiteral("/a.txt")},
                                             {2, QStringLiteral("/b.txt")},
                                             {3, QStringLiteral("/Applications/Fonts/keep")},
                                             {4, QStringLiteral("/Applications/Fonts/never")},
                                             {5, QStringLiteral("/Applications/Fonts/neither")}}));
    EXPECT_EQ(container->filePathSet(), QSet<QString>(files.begin(), files.end()));
    // Mode 0x10 puts file 3 into this set and 0x20 puts file 4 into the next one. File 5 has both
    // bits with 0x30 and is in neither, so the two bits have to be read together, not tested one
    // at a time.
    EXPECT_EQ(container->keepNewerPathSet(), QSet<QString>{QStringLiteral("/Applications/Fonts/keep")});
    EXPECT_EQ(container->neverOverwritePathSet(), QSet<QString>{QStringLiteral("/Applications/Fonts/never")});
    // The root answers to 99 without a record of its own. The unknown 999 gives an empty path,
    // although its child 203 was placed below the root.
    EXPECT_EQ(container->folderPathById(99), QStringLiteral("/"));
    EXPECT_TRUE(container->folderPathById(999).isEmpty());
}

TEST_F(TargetPaths, DeepTreesAndLoopsEndAfterTwoHundredAndOneSteps)
{
    // Folder 1000 + n lies n + 1 levels below the root.
    QJsonArray folders;
    // Each folder is the parent of the next, so 1199 lies 200 levels deep, 1200 lies 201 and 1201
    // lies 202, which covers both sides of the limit.
    for (int n = 0; n < 202; ++n)
        folders.append(folderRecord(1000 + n, QStringLiteral("n"), n == 0 ? 99 : 1000 + n - 1));
    // These two name each other as parent, so a walk upwards would never reach the root.
    folders.append(folderRecord(5000, QStringLiteral("p"), 5001));
    folders.append(folderRecord(5001, QStringLiteral("q"), 5000));
    // Capturing has to start before read(), as the errors are logged while the container is
    // processed.
    vttest::LogCapture log;
    const VT::FilesetContainerPtr container = read(folders);

    // levels(3) gives /n/n/n.
    const auto levels = [](int count) {
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("n"));
        return QLatin1Char('/') + names.join(QLatin1Char('/'));
    };
    EXPECT_EQ(container->folders().value(1199)->targetPath(), levels(200));
    // 201 steps still collect all 201 names, but the limit is then used up, so this complete path
    // is reported as a loop as well.
    EXPECT_EQ(container->folders().value(1200)->targetPath(), levels(201));
    EXPECT_EQ(container->folders().value(1201)->targetPath(), levels(201)); // the top-most name is missing
    const QString fatal =
        QStringLiteral("Error, endless loop of paths in buildPathsForAllFolders for Fileset Old name, "
                       "ID 12, revision r1, ID 77, version 3");
    EXPECT_EQ(log.count(fatal), 4); // 1200, 1201 and both folders of the loop
}

TEST(ProtectedFolders, NormalisedPathsOfTheSystemAndTheDataRoot)
{
    // Paths are normalised before the comparison, so /usr/bin/../ becomes /usr and matches. The
    // match is exact and case-sensitive: /usr/local is protected, /usr/local/x and /USR are not.
    // An empty path is not taken for the root.
    const struct
    {
        const char *path;
        bool isProtected;
    } cases[] = {
        {"/usr", true},
        {"/usr/", true},
        {"//usr", true},
        {"/usr/.", true},
        {"/usr/bin/../", true},
        {"/Library", true},
        {"/private/var/xgrid", true},
        {"/boot", true},
        {"/lib", true},
        {"/opt", true},
        {"/etc/systemd/system", true},
        {"/usr/local", true},
        {"/", true},
        {"/USR", false},
        {"/usr/local/x", false},
        {"/opt/vendor", false},
        {"/home/alice", false},
        {"", false},
    };
    // The path goes into the message because two booleans alone would not tell which row failed.
    for (const auto &c : cases)
        EXPECT_EQ(VT::isProtectedFolder(QString::fromLatin1(c.path)), c.isProtected) << c.path;
}

TEST_F(TargetPaths, TheDataRootIsProtected)
{
    // The data root comes from the fixture, so it cannot stand in the fixed table. It is
    // normalised in the same way, and its protection does not extend to entries below it.
    EXPECT_TRUE(VT::isProtectedFolder(dataRoot()));
    EXPECT_TRUE(VT::isProtectedFolder(dataRoot() + QStringLiteral("/")));
    EXPECT_FALSE(VT::isProtectedFolder(dataRoot() + QStringLiteral("/VT12")));
}

} // namespace
