/*
 * Takes an installed fileset through activation, the move back into the store, deletion and the
 * update to a newer version, and compares the target tree, the store copies and the statuses sent
 * to the catalog. ActivationWorld supplies the description, the catalog and a fetcher that records
 * its calls. The delete list is tested in two steps: the refusal function is asked about single
 * paths, and then a hostile list is executed. That execution happens in a sandbox, where this same
 * program is started again with a filter and an environment variable that lets the test run.
 */
#include "QtClient/FilesetContainer/tests/ActivationWorld.h"
#include "testing/LogCapture.h"
#include "testing/Sandbox.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

namespace {

using containertest::entryAt;
using containertest::folderRecord;
using Passive = containertest::ActivationWorld;

// Goes from active to passive and back, and uses the same description as the expected tree at the
// end, so contents, owners and modes must survive the round trip.
TEST_F(Passive, MovesEveryFileBackIntoTheStoreAndActivationPutsItBack)
{
    const QJsonObject description = tree();
    const VT::FilesetContainerPtr container = install(description);
    // Making files passive acts on an active revision, so the files have to be at their targets
    // first.
    ASSERT_EQ(container->activateAllFiles(), 0);

    ASSERT_EQ(container->makeAllFilesPassive(true), 0);
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps")))) << "its empty folders go with it";
    EXPECT_EQ(vttest::readFile(passive(1)), "#!/bin/sh\necho tool\n");
    EXPECT_EQ(vttest::readFile(passive(2)), "a=1\n");
    EXPECT_TRUE(QFile::exists(passive(4)));
    // The store copy of the link holds its target, "tool", as two bytes per character with the
    // high byte first. The length is given because the text starts with a zero byte, where a plain
    // C string would end.
    EXPECT_EQ(vttest::readFile(passive(3)), QByteArray("\0t\0o\0o\0l", 8));
    EXPECT_EQ(container->status(), VT::kStatusPassive);
    EXPECT_EQ(sentStatuses().last(), VT::kStatusPassive);
    // Status and active flag are separate values, and both have to change.
    EXPECT_FALSE(container->isActive());

    ASSERT_EQ(container->activateAllFiles(), 0);
    // The store copies are enough to activate again, so nothing may be asked from the fetcher.
    EXPECT_TRUE(m_fetcher.m_calls.isEmpty());
    expectTree(description, treeFolders());
}

// A file whose path another fileset claims stays where it is, and its folder stays because it is
// not empty. The rest is still moved away.
TEST_F(Passive, SparesFilesAnotherFilesetUsesAndTheirFolders)
{
    const VT::FilesetContainerPtr container = install(tree());
    ASSERT_EQ(container->activateAllFiles(), 0);
    const QString shared = onDisk(QStringLiteral("/apps/conf/settings.ini"));
    // Claimed after activation, so the file was put in place normally and the claim matters only
    // for the way back.
    m_catalog.m_pathsInUse.insert(shared);
    vttest::LogCapture log;

    ASSERT_EQ(container->makeAllFilesPassive(true), 0);
    EXPECT_EQ(vttest::readFile(shared), "a=1\n");
    // The file was neither moved nor copied, so its place in the store stays empty.
    EXPECT_FALSE(QFile::exists(passive(2)));
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps/tool"))));
    EXPECT_TRUE(log.contains(QStringLiteral("skipped file %1 because it is used by another fileset").arg(shared)));
}

// Without activation, a file at a target path is someone else's. Moving it would take away foreign
// content and overwrite the store copy with it.
TEST_F(Passive, ARevisionThatIsNotActiveIsNotTouchedButStillReported)
{
    const VT::FilesetContainerPtr container = install(tree());
    ASSERT_TRUE(QDir().mkpath(onDisk(QStringLiteral("/apps"))));
    ASSERT_TRUE(vttest::writeFile(onDisk(QStringLiteral("/apps/tool")), "mine\n"));

    ASSERT_EQ(container->makeAllFilesPassive(true), 0);
    EXPECT_EQ(vttest::readFile(onDisk(QStringLiteral("/apps/tool"))), "mine\n");
    // The status goes out exactly once even though no file was moved, so the server learns the
    // state that was asked for.
    EXPECT_EQ(sentStatuses(), QList<FilesetStatusValue>{VT::kStatusPassive});
}

TEST_F(Passive, DeletingTakesTheStoreCopiesAndEveryContainerOfTheRevision)
{
    const VT::FilesetContainerPtr container = install(tree());
    for (quint32 id : {1u, 2u, 3u, 4u})
        EXPECT_TRUE(container->files().value(id)->deletePassiveFile()) << id;
    // The result tells whether something was deleted, so the second call for the same file gives
    // false.
    EXPECT_FALSE(container->files().value(1)->deletePassiveFile()) << "nothing left to delete";

    // Two versions of revision 12 and one file of revision 123, whose name also begins with
    // Fileset12. The number must be compared up to the v.
    for (const char *name : {"Fileset12v3", "Fileset12v10", "Fileset123v1"})
        ASSERT_TRUE(vttest::writeFile(dataRoot() + QLatin1Char('/') + QLatin1String(name), "x"));
    // The container is made for version 3, but version 10 has to go as well. The installed
    // fileset's own container is removed separately by the next call.
    makeContainer(12, 3)->removeAllContainersOfRevision();
    container->removeContainerFile();
    QStringList left = QDir(dataRoot()).entryList(QDir::Files);
    left.sort();
    EXPECT_EQ(left, QStringList{QStringLiteral("Fileset123v1")});
}

using Update = containertest::ActivationWorld;

// Updates an active version 3 to version 4 and expects content that is already on disk to be
// reused, whatever its new name or folder.
TEST_F(Update, MovesRenamesDeletesAndFetchesOnlyWhatChanged)
{
    QJsonObject before = tree();
    QJsonArray oldFiles = before[QStringLiteral("files")].toArray();
    QJsonObject left = file(6, QStringLiteral("left.txt"), 200, "left\n", 0, 0, 0644, 1600000300);
    // These flags mark the file as ignored: it is dropped from the next version, but its copy on
    // disk must stay.
    left.insert(QStringLiteral("flags"), 2);
    oldFiles.append(left);
    // toArray returned a copy, so the longer list is written back into the description.
    before[QStringLiteral("files")] = oldFiles;
    const VT::FilesetContainerPtr old = install(before);
    ASSERT_EQ(old->activateAllFiles(), 0);

    // Version 4: "conf" becomes "config", "extra" is new, the tool moves
    // there under a new name, the settings and the ignored file are gone,
    // the empty file changes its mode and a note is added.
    QJsonObject after = tree(4);
    // The folder gets an owner and mode of its own along with the new name, so the update has to
    // apply access as well as rename.
    QJsonObject config = folderRecord(201, QStringLiteral("config"), 200);
    config.insert(QStringLiteral("uid"), 1);
    config.insert(QStringLiteral("gid"), 1);
    config.insert(QStringLiteral("mode"), 0750);
    after[QStringLiteral("folders")] =
        QJsonArray{folderRecord(200, QStringLiteral("apps")), config, folderRecord(202, QStringLiteral("extra"), 200)};
    // File 1 has a new name and folder but the same content, size and time. Files 2 and 6 are not
    // listed, and 5 is the only ID that version 3 did not have.
    after[QStringLiteral("files")] = QJsonArray{
        file(1, QStringLiteral("tool2"), 202, "#!/bin/sh\necho tool\n", 2, 3, 0755, 1600000000),
        link(3, QStringLiteral("latest"), 200, QStringLiteral("tool")),
        file(4, QStringLiteral("empty"), 200, "", 5, 5, 0644, 1600000200),
        file(5, QStringLiteral("notes.txt"), 201, "new\n", 0, 0, 0644, 1600000400),
    };
    const VT::FilesetContainerPtr updated = install(after, false);
    // Forgets the statuses sent while the old version was activated, so that the check below sees
    // those of the update alone.
    m_catalog.m_sent.clear();

    ASSERT_EQ(updated->updateFromOldFileset(old), 0);
    // One call with one file: the moved tool and the changed empty file are taken from what is
    // already there.
    EXPECT_EQ(m_fetcher.m_calls, (QList<QList<quint32>>{{5}}));
    // The expected paths by folder ID. 99 is the root above the top-level folders, hence the empty
    // path.
    expectTree(after, {{99, QString()},
                       {200, QStringLiteral("/apps")},
                       {201, QStringLiteral("/apps/config")},
                       {202, QStringLiteral("/apps/extra")}});
    // The old places are checked one by one: the old folder name, the dropped file under the new
    // folder name, and the tool's old name in its new folder.
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps/conf"))));
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps/config/settings.ini"))));
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps/extra/tool"))));
    EXPECT_EQ(vttest::readFile(onDisk(QStringLiteral("/apps/left.txt"))), "left\n") << "ignored files stay";
    EXPECT_EQ(sentStatuses(), QList<FilesetStatusValue>{VT::kStatusActive});
    EXPECT_EQ(updated->status(), VT::kStatusActive);
}

// The old version was never activated, so the update works on store copies and must not turn the
// new version active.
TEST_F(Update, ARevisionThatIsNotInstalledOnlyGetsItsNewFilesAndKeepsItsStatus)
{
    const VT::FilesetContainerPtr old = install(tree());
    QJsonObject after = tree(4);
    QJsonArray files = after[QStringLiteral("files")].toArray();
    // Takes out the second entry, the file with ID 2, whose store copy is looked for below.
    files.removeAt(1);
    after[QStringLiteral("files")] = files;
    const VT::FilesetContainerPtr updated = install(after, false);

    ASSERT_EQ(updated->updateFromOldFileset(old), 0);
    EXPECT_TRUE(m_fetcher.m_calls.isEmpty()) << "no file is new";
    EXPECT_FALSE(QFile::exists(passive(2))) << "the dropped file's store copy goes";
    EXPECT_TRUE(QFile::exists(passive(1)));
    // An update of an active version ends as active; here the idle status has to stay as it was.
    EXPECT_EQ(updated->status(), VT::kStatusIdle);
    EXPECT_FALSE(updated->activeFlag());
}

// Delete-list entries as the refusal sees them (cleaned and absolute).
class DeleteList : public containertest::DataRootTest
{ };

// Asks for the verdict on each path; nothing is deleted. Protected folders are refused themselves,
// but an entry inside one may pass: /usr/local/etc is refused and /usr/local/etc/old.conf is not.
// For the data root, the folder, its contents and its parent are all refused.
TEST_F(DeleteList, RefusesSystemFoldersTheirParentsTheDataRootAndPathsThroughLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/real/sub")));
    // A path that leads through the link is refused, as it would reach a file elsewhere. The link
    // as last component is allowed, because deleting it removes the link and not its target.
    ASSERT_TRUE(QFile::link(dir.path() + QStringLiteral("/real"), dir.path() + QStringLiteral("/link")));
    const QString data = dataRoot();
    const struct
    {
        QString path;
        bool refused;
    } cases[] = {
        {QStringLiteral("/"), true},
        {QStringLiteral("/usr"), true},
        {QStringLiteral("/usr/local/etc"), true},
        {QStringLiteral("/System/Library"), true},
        {QStringLiteral("/usr/local/etc/old.conf"), false},
        {QStringLiteral("/usr/local/old-tool"), false},
        {QStringLiteral("/opt/old-app"), false},
        {data, true},
        {data + QStringLiteral("/theCatalog"), true},
        {QFileInfo(data).path(), true},
        {dir.path() + QStringLiteral("/link/sub"), true},
        {dir.path() + QStringLiteral("/link"), false},
        {dir.path() + QStringLiteral("/real/sub"), false},
    };
    // The function returns the reason for a refusal, so an empty text means that the path may be
    // deleted.
    for (const auto &c : cases)
        EXPECT_EQ(!VT::deleteListRefusal(c.path).isEmpty(), c.refused) << qPrintable(c.path);
}

// Runs only inside the sandbox (see the test below): /var, /var/log,
// /usr/local/etc and /var/Vantrell are private there.
TEST(DeleteListInSandbox, HostileEntriesDeleteNothingOutsideTheFileset)
{
    // The body writes and deletes below the real /var and /usr/local/etc, so it must not run in a
    // normal test run.
    if (qEnvironmentVariable("VTCLD_DELETE_LIST_SANDBOX") != QLatin1String("1"))
        GTEST_SKIP() << "runs inside the sandbox only";
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = QStringLiteral("/var/Vantrell");
    // Keeps the changed data root in force until the test ends. The container file below is
    // written and read through these paths, so this has to come first.
    vttest::PathsOverride paths(settings);
    ASSERT_TRUE(vttest::writeFile(QStringLiteral("/var/tmp/fs/old-file"), "old"));
    ASSERT_TRUE(vttest::writeFile(QStringLiteral("/var/tmp/fs/old-dir/inner"), "old"));
    // Serves two entries: evil/keep.log, which would reach /var/log through the link, and evil
    // itself, which may go. The link comes last in the list, so it still exists when the path
    // through it is tried.
    ASSERT_TRUE(QFile::link(QStringLiteral("/var/log"), QStringLiteral("/var/tmp/fs/evil")));
    // The first eight must delete nothing. /var/tmp/fs/../../log is /var/log once cleaned, and
    // /var/Vantrell/.. is /var. The last four are to be carried out: the path without a leading
    // slash counts from the root, and the slash after old-dir makes no difference.
    const QStringList entries{
        QStringLiteral("/var"),
        QStringLiteral("/var/log"),
        QStringLiteral("/var/tmp/fs/../../log"),
        QStringLiteral("/var/tmp/fs/evil/keep.log"),
        QStringLiteral("/usr/local/etc"),
        QStringLiteral("/var/Vantrell"),
        QStringLiteral("/var/Vantrell/theCatalog"),
        QStringLiteral("/var/Vantrell/.."),
        QStringLiteral("var/tmp/fs/old-file"),
        QStringLiteral("/var/tmp/fs/old-dir/"),
        QStringLiteral("/usr/local/etc/old.conf"),
        QStringLiteral("/var/tmp/fs/evil"),
    };
    const QJsonObject description{{QStringLiteral("revisionId"), 77},
                                  {QStringLiteral("version"), 3},
                                  {QStringLiteral("properties"),
                                   QJsonObject{{QStringLiteral("deleteListActive"), true},
                                               {QStringLiteral("deleteList"), QJsonArray::fromStringList(entries)}}}};
    ASSERT_TRUE(vttest::writeFile(VT::Paths::filesetContainerFile(77, 3), vttest::makeFilesetContainer(description)));
    const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
        nullptr, 77, 3, 12, QStringLiteral("Tools"), QStringLiteral("r1"), VT::kStatusActive, 0);

    // Called without processFilesetContainer before it; the list comes from the container file
    // written above.
    container->executeDeleteList();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/fs/old-file")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/var/tmp/fs/old-dir")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/local/etc/old.conf")));
    // QFileInfo::exists would follow the link and report on /var/log, so the entry itself is
    // looked up instead.
    EXPECT_FALSE(entryAt(QStringLiteral("/var/tmp/fs/evil")).exists) << "the link itself goes";
    // The contents are compared and not just the names. Both files were written by the test below
    // before it started the sandbox.
    EXPECT_EQ(vttest::readFile(QStringLiteral("/var/log/keep.log")), "keep");
    EXPECT_EQ(vttest::readFile(QStringLiteral("/var/Vantrell/theCatalog")), "catalog");
    EXPECT_TRUE(QFileInfo::exists(VT::Paths::filesetContainerFile(77, 3)));
}

// Prepares the files in the sandbox, starts this program there for the one test above, and then
// looks at the files from outside.
TEST(DeleteListProcess, AHostileListInTheSandboxDeletesOnlyWhatItMayDelete)
{
    vttest::Sandbox sandbox;
    ASSERT_TRUE(sandbox.isValid());
    ASSERT_TRUE(vttest::writeFile(sandbox.hostPath(QStringLiteral("/var/log/keep.log")), "keep"));
    ASSERT_TRUE(vttest::writeFile(sandbox.hostPath(QStringLiteral("/var/Vantrell/theCatalog")), "catalog"));
    ASSERT_TRUE(vttest::writeFile(sandbox.hostPath(QStringLiteral("/usr/local/etc/old.conf")), "old"));
    // Without this variable the test inside would skip itself.
    sandbox.setEnvironment(QStringLiteral("VTCLD_DELETE_LIST_SANDBOX"), QStringLiteral("1"));
    const bool started = sandbox.startProgram(QCoreApplication::applicationFilePath(),
                                              {QStringLiteral("--gtest_filter=DeleteListInSandbox.*")});
    const vttest::ToolRun run = vttest::finishRun(sandbox, started, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The exit code is also 0 when the test was skipped or the filter matched nothing. One passed
    // test shows that the delete list was really executed.
    EXPECT_TRUE(run.out.contains("[  PASSED  ] 1 test")) << run.out.toStdString();
    // Checked again from the host side, so the result does not rest on what the inner run says
    // about itself.
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/var/log/keep.log"))), "keep");
    EXPECT_EQ(vttest::readFile(sandbox.hostPath(QStringLiteral("/var/Vantrell/theCatalog"))), "catalog");
    EXPECT_FALSE(QFileInfo::exists(sandbox.hostPath(QStringLiteral("/usr/local/etc/old.conf"))));
}

} // namespace
