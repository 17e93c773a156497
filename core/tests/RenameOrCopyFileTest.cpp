/*
 * Checks that renameOrCopyFile moves a file over an existing target, both within one file system
 * and across two, where a plain rename cannot work. In each case the source must be gone and the
 * target must hold its content. The second test needs /dev/shm on another device than the
 * temporary folder and is skipped otherwise.
 */
#include "core/RenameOrCopyFile.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A failed stat gives dev_t(-1), so two paths that both fail compare as equal and lead to the
// skip.
dev_t deviceOf(const QString &path)
{
    struct stat st
    { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
}

TEST(RenameOrCopyFile, RenamesWithinOneFileSystem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("a.conf")), to = dir.filePath(QStringLiteral("b.plist"));
    ASSERT_TRUE(vttest::writeFile(from, "content"));
    ASSERT_TRUE(vttest::writeFile(to, "old"));
    EXPECT_TRUE(renameOrCopyFile(from, to));
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(vttest::readFile(to), "content");

    EXPECT_FALSE(renameOrCopyFile(dir.filePath(QStringLiteral("missing")), to));
    EXPECT_FALSE(renameOrCopyFile(to, dir.filePath(QStringLiteral("no/such/folder/x"))));
    // Neither a missing source nor a missing target folder may harm the file that is already
    // there.
    EXPECT_EQ(vttest::readFile(to), "content");
}

TEST(RenameOrCopyFile, CopiesAcrossFileSystems)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QTemporaryDir other(QStringLiteral("/dev/shm/vtcld-test-XXXXXX"));
    if (!other.isValid() || deviceOf(other.path()) == deviceOf(dir.path()))
        GTEST_SKIP() << "no second file system to move across";
    const QString from = dir.filePath(QStringLiteral("a.conf")), to = other.filePath(QStringLiteral("b.plist"));
    const QByteArray data(200000, 'x'); // more than one copy chunk
    ASSERT_TRUE(vttest::writeFile(from, data));
    // Gives the source a narrow mode, so that the 0600 found on the target later shows that
    // permissions travel with the content.
    ASSERT_TRUE(QFile::setPermissions(from, QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(vttest::writeFile(to, "old target"));
    EXPECT_TRUE(renameOrCopyFile(from, to));
    EXPECT_FALSE(QFileInfo::exists(from));
    EXPECT_EQ(vttest::readFile(to), data);
    struct stat st
    { };
    ASSERT_EQ(::stat(QFile::encodeName(to).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link at the target is replaced, not written through.
    const QString victim = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(vttest::writeFile(victim, "keep"));
    // QFile::link does not overwrite, so the file moved before has to go first.
    ASSERT_TRUE(QFile::remove(to));
    ASSERT_TRUE(QFile::link(victim, to));
    ASSERT_TRUE(vttest::writeFile(from, "new"));
    EXPECT_TRUE(renameOrCopyFile(from, to));
    EXPECT_FALSE(QFileInfo(to).isSymLink());
    EXPECT_EQ(vttest::readFile(to), "new");
    EXPECT_EQ(vttest::readFile(victim), "keep");
}

} // namespace
