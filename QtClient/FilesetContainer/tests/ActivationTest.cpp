/*
 * Activates and verifies a whole fileset container against a real temporary root folder, then
 * checks contents, owners, modes, sent statuses and fetch requests. A test takes the JSON of
 * tree(), changes it where needed and passes it to install(), which writes the container and its
 * passive copies and returns the container already read. Whatever a test deletes from the store
 * after that has to come back through m_fetcher, so its recorded calls show which file IDs were
 * found lacking. Both suite names stand for the same fixture class. The last test needs no
 * container and judges single File records directly.
 */
#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/tests/ActivationWorld.h"
#include "testing/LogCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using containertest::entryAt;
using Activation = containertest::ActivationWorld;

TEST_F(Activation, PutsTheContainerOnDiskAndConsumesThePassiveCopies)
{
    const QJsonObject description = tree();
    const VT::FilesetContainerPtr container = install(description);
    ASSERT_EQ(container->activateAllFiles(), 0);

    expectTree(description, treeFolders());
    // All four IDs count, including the link (3) and the empty file (4): their passive copies are
    // used up as well.
    for (quint32 id : {1u, 2u, 3u, 4u})
        EXPECT_FALSE(QFile::exists(passive(id))) << id;
    EXPECT_TRUE(m_fetcher.m_calls.isEmpty());
    // The whole list is compared, so an extra status, a repeated one or a changed order fails the
    // test.
    EXPECT_EQ(sentStatuses(), (QList<FilesetStatusValue>{VT::kStatusActivating, VT::kStatusActive}));
    EXPECT_EQ(container->status(), VT::kStatusActive);
    EXPECT_TRUE(container->activeFlag());
}

TEST_F(Activation, FetchesWhatTheStoreLacksAndActivatesItOnceMore)
{
    const QJsonObject description = tree();
    const VT::FilesetContainerPtr container = install(description);
    // The copies go only after install(), which has already given their forks to the fetcher; that
    // is how the fetcher can write them back.
    ASSERT_TRUE(QFile::remove(passive(2)));
    ASSERT_TRUE(QFile::remove(passive(3)));

    ASSERT_EQ(container->activateAllFiles(), 0);
    // One call carries both missing IDs. They arrive in ascending order because the fetcher
    // records the keys of a QMap.
    EXPECT_EQ(m_fetcher.m_calls, (QList<QList<quint32>>{{2, 3}}));
    expectTree(description, treeFolders());
}

TEST_F(Activation, AFailedFetchEndsItWithTheFetchResultAndTheRevisionStaysInactive)
{
    const VT::FilesetContainerPtr container = install(tree());
    ASSERT_TRUE(QFile::remove(passive(2)));
    // With a result other than 0 the fetcher returns before it writes anything, so file 2 stays
    // missing and the same value has to come out of activateAllFiles().
    m_fetcher.m_result = VT::kStatusDiskFull;

    EXPECT_EQ(container->activateAllFiles(), VT::kStatusDiskFull);
    EXPECT_FALSE(sentStatuses().contains(VT::kStatusActive));
    EXPECT_FALSE(container->activeFlag());
}

TEST_F(Activation, OverwriteModesDecideWhetherAnExistingTargetStays)
{
    const QByteArray fresh = "a=1\n";
    // The value fits quint32 but not a signed 32-bit int, which is why the created column is
    // qint64 and goes into the JSON as a double.
    const quint32 future = 4000000000u; // no existing file's change time is later
    struct Case
    {
        const char *what;
        QByteArray existing;
        int flags;
        qint64 created;
        QByteArray expected;
        // 0640 is the mode in the record of settings.ini and 0600 the one set on the existing file
        // below. A result of 0600 therefore shows that a kept file did not get the record's access
        // either.
        quint32 expectedMode;
    } cases[] = {
        {"same content: kept, attributes applied again", fresh, 0x00, 1500000000, fresh, 0640},
        {"other content: replaced", "old\n", 0x00, 1500000000, fresh, 0640},
        {"never overwrite: kept untouched", "old\n", 0x20, 1500000000, "old\n", 0600},
        {"keep newer, existing newer: kept untouched", "old\n", 0x10, 1500000000, "old\n", 0600},
        {"keep newer, existing older: replaced", "old\n", 0x10, future, fresh, 0640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject description = tree();
        QJsonArray files = description[QStringLiteral("files")].toArray();
        // Index 1 is settings.ini with file ID 2. The array and the object are copies, so each has
        // to be put back into its parent for the change to reach the description.
        QJsonObject settings = files[1].toObject();
        settings.insert(QStringLiteral("flags"), c.flags);
        settings.insert(QStringLiteral("created"), double(c.created));
        files[1] = settings;
        description[QStringLiteral("files")] = files;
        const QString target = onDisk(QStringLiteral("/apps/conf/settings.ini"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
        ASSERT_TRUE(vttest::writeFile(target, c.existing));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0600), 0);

        const VT::FilesetContainerPtr container = install(description);
        ASSERT_EQ(container->activateAllFiles(), 0);
        const containertest::Entry entry = entryAt(target);
        EXPECT_EQ(entry.content, c.expected);
        EXPECT_EQ(entry.mode, c.expectedMode);
        // The passive copy is gone in every case, also where the existing target was kept.
        EXPECT_FALSE(QFile::exists(passive(2)));
        // The fixture's root lasts for the whole loop, so the tree is removed to let the next case
        // start with its own existing file and fresh folders.
        ASSERT_TRUE(QDir(onDisk(QStringLiteral("/apps"))).removeRecursively());
    }
}

TEST_F(Activation, AFolderAtAFilesPathIsNeitherTakenForTheFileNorGivenItsAccess)
{
    const QString target = onDisk(QStringLiteral("/apps/empty"));
    ASSERT_TRUE(QDir().mkpath(target));
    // 0701 differs from the 0600 that the record of file 4 asks for, so applying the record's
    // access to the folder would show.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0701), 0);
    vttest::LogCapture log;
    const VT::FilesetContainerPtr container = install(tree());

    EXPECT_EQ(container->activateAllFiles(), 0) << "a second failure is only logged";
    const containertest::Entry entry = entryAt(target);
    EXPECT_TRUE(entry.isDirectory);
    EXPECT_EQ(entry.mode, 0701u);
    // The folder was made by root, while the record names user 5.
    EXPECT_EQ(entry.uid, 0u);
    // The blocked file is fetched once, like one the store lacks. When it still cannot be put in
    // place after that, the error is logged and the result remains 0.
    EXPECT_EQ(m_fetcher.m_calls, (QList<QList<quint32>>{{4}}));
    EXPECT_TRUE(log.contains(QStringLiteral("is a directory - cannot activate")));
}

TEST_F(Activation, APolicyFilesetGivesErrorWithoutTouchingTheDisk)
{
    QJsonObject description = tree();
    description[QStringLiteral("properties")] = QJsonObject{{QStringLiteral("subType"), 36}};
    const VT::FilesetContainerPtr container = install(description);

    EXPECT_EQ(container->activateAllFiles(), VT::kStatusError);
    // Even the first folder of the tree is absent and passive copy 1 is still there, so the
    // refusal comes before any step that changes the disk.
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps"))));
    EXPECT_TRUE(QFile::exists(passive(1)));
}

TEST_F(Activation, AFailingActivationExecutableGivesScriptFailureAndLeavesItInactive)
{
    QJsonObject description = tree();
    QJsonArray files = description[QStringLiteral("files")].toArray();
    // Same ID, name and folder as the tool of tree(), but the script ends with 3, the number
    // expected back in the catalog's script status below.
    QJsonObject tool = file(1, QStringLiteral("tool"), 200, "#!/bin/sh\nexit 3\n", 0, 0, 0755, 1600000000);
    tool.insert(QStringLiteral("flags"), int(VT::FileSystemObject::kExecutableBit));
    files[0] = tool;
    description[QStringLiteral("files")] = files;
    // The exec entry refers to the script by its file ID, so it has to name the ID of the replaced
    // record.
    description[QStringLiteral("properties")] = QJsonObject{
        {QStringLiteral("exec"), QJsonArray{QJsonObject{{QStringLiteral("ID"), 1}, {QStringLiteral("wait"), 1}}}}};
    const containertest::ScriptLogFolder logs;
    const VT::FilesetContainerPtr container = install(description);

    EXPECT_EQ(container->activateAllFiles(), VT::kStatusScriptFailure);
    EXPECT_FALSE(container->activeFlag());
    ASSERT_EQ(m_catalog.m_scriptStatuses.size(), 1);
    EXPECT_EQ(m_catalog.m_scriptStatuses[0].second.exit_code(), 3);
}

using Verification = containertest::ActivationWorld;

TEST_F(Verification, FetchesAndRestoresDeletedAndChangedFilesAndRepairsDriftedModes)
{
    const QJsonObject description = tree();
    const VT::FilesetContainerPtr container = install(description);
    // Verification passes over a revision that is not active, so activation has to succeed first.
    ASSERT_EQ(container->activateAllFiles(), 0);
    ASSERT_TRUE(QFile::remove(onDisk(QStringLiteral("/apps/tool"))));
    // This is 12 bytes against the 4 of the record's "a=1\n", so the size alone gives the change
    // away.
    ASSERT_TRUE(vttest::writeFile(onDisk(QStringLiteral("/apps/conf/settings.ini")), "a=2, longer\n"));
    // Only the mode of file 4 drifts. Its content still fits, so it is repaired in place and its
    // ID is missing from the fetch request below.
    ASSERT_EQ(::chmod(QFile::encodeName(onDisk(QStringLiteral("/apps/empty"))).constData(), 0644), 0);
    ASSERT_TRUE(QDir(onDisk(QStringLiteral("/apps/conf"))).exists());

    EXPECT_EQ(container->verifyAllFilesAndFolders(), 0);
    EXPECT_EQ(m_fetcher.m_calls, (QList<QList<quint32>>{{1, 2}}));
    expectTree(description, treeFolders());
}

TEST_F(Verification, ARevisionThatIsNotActiveIsLeftAlone)
{
    // install() creates the container with kStatusIdle, and nothing activates it here.
    const VT::FilesetContainerPtr container = install(tree());
    vttest::LogCapture log;
    EXPECT_EQ(container->verifyAllFilesAndFolders(), 0);
    EXPECT_TRUE(m_fetcher.m_calls.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/apps"))));
    EXPECT_TRUE(log.contains(QStringLiteral("as it's not active. Status: 1")));
}

TEST_F(Verification, OneFileIsJudgedBySizeAndDateOrByPresence)
{
    const QString path = onDisk(QStringLiteral("/target"));
    const quint32 modified = 1600000000;
    ASSERT_TRUE(vttest::writeFile(path, "1234"));
    // A date passes when it is less than 24 hours off in either direction: 86399 seconds are
    // accepted, 86400 and -86400 are not. With flag 1 presence is enough, so 5 recorded bytes pass
    // against 4 on disk; with flag 2 even a missing file passes.
    struct Case
    {
        const char *what;
        quint32 flags;
        qint64 size;
        qint64 mtimeOffset; // seconds from the record's date
        quint32 created;
        QString path;
        bool accepted;
    } cases[] = {
        {"same size, 23:59:59 apart", 0, 4, 24 * 3600 - 1, 1, path, true},
        {"same size, 24 hours apart", 0, 4, 24 * 3600, 1, path, false},
        {"same size, 24 hours earlier", 0, 4, -24 * 3600, 1, path, false},
        {"other size", 0, 5, 0, 1, path, false},
        {"modified before created: dates not compared", 0, 4, 1000000, modified + 1, path, true},
        {"download if missing, other size", 1, 5, 1000000, 1, path, true},
        {"missing", 1, 4, 0, 1, onDisk(QStringLiteral("/missing")), false},
        {"ignored at verification, missing", 2, 4, 0, 1, onDisk(QStringLiteral("/missing")), true},
        {"client-owned, missing", 0, 4, 0, 1, onDisk(QStringLiteral("/usr/local/etc/missing")), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // UTIME_OMIT leaves the access time alone; only the modification time moves. The existing
        // file is stamped in every case, also where the path under test is a missing one.
        struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(qint64(modified) + c.mtimeOffset), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        VT::FileRecordFixed record;
        record.fileId = 9;
        record.dataForkSize = c.size;
        record.creationDate = c.created;
        record.modificationDate = modified;
        record.verificationFlags = c.flags;
        const VT::File file(record, 77, QStringLiteral("target"), {});
        EXPECT_EQ(file.verifyOnDisk(c.path), c.accepted);
    }
}

} // namespace
