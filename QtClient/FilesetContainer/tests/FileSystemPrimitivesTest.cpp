/*
 * Runs file system helpers against real files and checks times, modes, owners, symbolic links,
 * clean-up of empty folders, moves and readability. The fixture gives each test its own temporary
 * folder and skips the test unless it runs as root. A test prepares paths, calls a primitive and
 * then compares what is on disk, often by inode or link target, and several also match the log
 * text. Return values do not share one meaning: setPathMode and setPathOwner return true on
 * failure, while setFileModificationTime and moveFileIntoPlace return true on success.
 */
#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/File.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link is described itself and not what it points to. The check is an EXPECT
// because the fatal ASSERT macros cannot be used in a function that returns a value; after a
// failed call the caller gets the zeroed struct and the test goes on.
struct stat lstatOf(const QString &path)
{
    struct stat st
    { };
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Real files as root in a temporary folder.
class Primitives : public ::testing::Test
{
protected:
    // Both the skip and a failed assertion leave SetUp at once, and the test body is then not run.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the primitives change owners and are tested as root";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Deleted with its contents when the fixture is destroyed, which is after the test body and
    // its local objects are gone.
    QTemporaryDir m_dir;
};

// Accesses the file system as another user for its lifetime (the calling
// thread only), so that root's override of permissions does not apply.
class AsUser
{
public:
    // Only the id used for file access changes. The effective user id stays 0, so the destructor
    // is allowed to switch back; it sets a fixed 0 rather than a remembered id, which fits only a
    // process running as root.
    explicit AsUser(uid_t uid) { ::setfsuid(uid); }
    ~AsUser() { ::setfsuid(0); }
};

TEST_F(Primitives, ModificationTimeFollowsALinkAndLeavesTheAccessTime)
{
    const QString file = path(QStringLiteral("f"));
    const QString link = path(QStringLiteral("l"));
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    ASSERT_TRUE(QFile::link(file, link));
    // Entry 0 is the access time and entry 1 the modification time. Both start at an old, known
    // value, so an access time that was touched by the call could not go unnoticed below.
    struct timespec known[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), known, 0), 0);
    const struct stat linkBefore = lstatOf(link);

    EXPECT_TRUE(VT::setFileModificationTime(link, 1234567890u));
    const struct stat target = lstatOf(file);
    EXPECT_EQ(target.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(target.st_mtim.tv_nsec, 0);
    EXPECT_EQ(target.st_atim.tv_sec, 1000000000);
    // The link has its own modification time. Together with the new time on the target, this shows
    // that the call went through the link.
    EXPECT_EQ(lstatOf(link).st_mtim.tv_sec, linkBefore.st_mtim.tv_sec);
    EXPECT_FALSE(VT::setFileModificationTime(path(QStringLiteral("missing")), 1));
}

TEST_F(Primitives, ModeIsSetOnFilesAndFailsOnLinks)
{
    const QString file = path(QStringLiteral("f"));
    const QString link = path(QStringLiteral("l"));
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    ASSERT_TRUE(QFile::link(file, link));
    vttest::LogCapture log;

    // False means success here. 04750 includes the set-user-ID bit, so the comparison masks with
    // 07777 to keep the special bits and drop the file type; the log shows the mode in octal
    // without the leading zero.
    EXPECT_FALSE(VT::setPathMode(file, 04750));
    EXPECT_EQ(lstatOf(file).st_mode & 07777, 04750u);
    EXPECT_TRUE(log.contains(QStringLiteral("set mode: 4750 on %1").arg(file)));

    // True reports the failure on a link. The file must keep 04750 afterwards: had the call
    // followed the link, the mode would now be 0600.
    EXPECT_TRUE(VT::setPathMode(link, 0600));
    EXPECT_TRUE(log.contains(QStringLiteral("failed setting mode: 600: for on %1 (could be a symlink), ").arg(link)));
    EXPECT_EQ(lstatOf(file).st_mode & 07777, 04750u);
}

TEST_F(Primitives, OwnerFallsBackToSystemIds)
{
    const QString file = path(QStringLiteral("f"));
    const QString link = path(QStringLiteral("l"));
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    ASSERT_TRUE(QFile::link(file, link));
    vttest::LogCapture log;

    EXPECT_FALSE(VT::setPathOwner(link, 501, 20));
    EXPECT_EQ(lstatOf(link).st_uid, 501u);
    EXPECT_EQ(lstatOf(file).st_uid, 0u); // the link itself changed, not its target
    EXPECT_TRUE(log.contains(QStringLiteral("set ownership: 501:20 on %1").arg(link)));

    // On a path that does not exist both the first attempt and the fallback fail, so the log
    // reveals which ids were tried last. For 501:20 that is 0:20, for 501:501 it is 0:80: the user
    // becomes 0 in both, group 20 is kept and group 501 is replaced by 80.
    const QString missing = path(QStringLiteral("missing"));
    EXPECT_TRUE(VT::setPathOwner(missing, 501, 20));
    EXPECT_TRUE(log.contains(QStringLiteral("Couldn't set ownership 501:20 on %1, trying 0:80").arg(missing)));
    EXPECT_TRUE(log.contains(QStringLiteral("failed setting ownership: 0:20 on %1").arg(missing)));
    EXPECT_TRUE(VT::setPathOwner(missing, 501, 501));
    EXPECT_TRUE(log.contains(QStringLiteral("failed setting ownership: 0:80 on %1").arg(missing)));
}

// Builds the smallest File that replaceSymlink can be called on: a record with just the symbolic
// link bit set, and the place where the link shall appear. The link's target is passed to
// replaceSymlink, not stored here.
VT::File fileAt(const QString &targetPath)
{
    VT::FileRecordFixed record;
    record.attributes = VT::File::kSymbolicLinkBit;
    VT::File file(record, 1, QFileInfo(targetPath).fileName(), {});
    file.setTargetPath(targetPath);
    return file;
}

// Gives an empty string for anything that is not a link, so a file or folder left in place fails
// the comparison. symLinkTarget returns an absolute path, which is why the tests use absolute
// targets; the target itself need not exist.
QString linkTarget(const QString &path)
{
    return QFileInfo(path).isSymLink() ? QFile::symLinkTarget(path) : QString();
}

TEST_F(Primitives, ASymbolicLinkReplacesWhatIsInItsPlace)
{
    const QString target = QStringLiteral("/etc/hostname");
    vttest::LogCapture log;

    const QString nothing = path(QStringLiteral("nothing"));
    fileAt(nothing).replaceSymlink(target);
    EXPECT_EQ(linkTarget(nothing), target);

    const QString regular = path(QStringLiteral("regular"));
    ASSERT_TRUE(vttest::writeFile(regular, "x"));
    fileAt(regular).replaceSymlink(target);
    EXPECT_EQ(linkTarget(regular), target);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Deleted path %1 to make room for new link in the same location").arg(regular)));

    // A folder with contents is not deleted like the regular file above but renamed with the
    // suffix _vt_deleted, so "inside" must still be found under the new name.
    const QString folder = path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    fileAt(folder).replaceSymlink(target);
    EXPECT_EQ(linkTarget(folder), target);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("_vt_deleted/inside")));

    const QString wrong = path(QStringLiteral("wrong"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/elsewhere"), wrong));
    fileAt(wrong).replaceSymlink(target);
    EXPECT_EQ(linkTarget(wrong), target);

    // A link that already has the right target must be left alone. The target would look the same
    // after deleting and creating it again, so the unchanged inode number and the log line are
    // what show the skip.
    const ino_t before = lstatOf(nothing).st_ino;
    fileAt(nothing).replaceSymlink(target);
    EXPECT_EQ(lstatOf(nothing).st_ino, before);
    EXPECT_TRUE(log.contains(QStringLiteral("Skipped link %1 with target %2 because it already exists an has the "
                                            "correct target")
                                 .arg(nothing, target)));
}

TEST_F(Primitives, EmptyDirectoriesOfTheSetAreRemovedAndNothingElse)
{
    const QString parent = path(QStringLiteral("parent"));
    const QString top = parent + QStringLiteral("/top");
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/empty")));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/metadata")));
    ASSERT_TRUE(QDir().mkpath(top + QStringLiteral("/foreign")));
    ASSERT_TRUE(vttest::writeFile(top + QStringLiteral("/.DS_Store"), "x"));
    ASSERT_TRUE(vttest::writeFile(top + QStringLiteral("/metadata/.DS_Store"), "x"));
    // "outside" is an empty folder and is put in the set below, so it would qualify for removal if
    // the walk went through the link. That makes its survival a real check that links are not
    // followed.
    const QString outside = path(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, top + QStringLiteral("/link")));
    const QString busy = path(QStringLiteral("busy"));
    ASSERT_TRUE(QDir().mkpath(busy + QStringLiteral("/sub")));
    ASSERT_TRUE(vttest::writeFile(busy + QStringLiteral("/file"), "x"));

    QSet<QString> set{top,  top + QStringLiteral("/empty"), top + QStringLiteral("/metadata"),
                      busy, busy + QStringLiteral("/sub"),  outside};
    vttest::LogCapture log;
    VT::removeEmptyDirectories(top, set);
    // "foreign" is not in the set and the link is never followed: top stays.
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/empty")));
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/metadata")));
    // The .DS_Store file goes even though its folder stays. In "metadata" it is the sole entry, so
    // that folder counts as empty.
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/.DS_Store")));
    EXPECT_TRUE(QFileInfo::exists(top + QStringLiteral("/foreign")));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // Keeping a folder that still has entries is not logged as a failed deletion.
    EXPECT_FALSE(log.contains(QStringLiteral("Failed to delete empty directory")));

    // With the two remaining entries gone, top is empty and in the set, so the same call now
    // removes it.
    ASSERT_TRUE(QDir(top).rmdir(QStringLiteral("foreign")));
    ASSERT_TRUE(QFile::remove(top + QStringLiteral("/link")));
    VT::removeEmptyDirectories(top, set);
    EXPECT_FALSE(QFileInfo::exists(top));
    EXPECT_TRUE(QFileInfo::exists(parent)); // empty, but not in the set

    VT::removeEmptyDirectories(busy, set); // holds a file: stays, its folders unvisited
    EXPECT_TRUE(QFileInfo::exists(busy + QStringLiteral("/sub")));
}

TEST_F(Primitives, MovingIntoPlaceRenamesOrCopiesAcrossFileSystems)
{
    QTemporaryDir other(QStringLiteral("/dev/shm/vtcld-move-XXXXXX"));
    ASSERT_TRUE(other.isValid());
    // On one device a plain rename would succeed and the copying path would never run, so the
    // device numbers must differ for this test to mean anything.
    if (lstatOf(other.path()).st_dev == lstatOf(m_dir.path()).st_dev)
        GTEST_SKIP() << "no second file system to move across";

    const QString source = path(QStringLiteral("source"));
    const QString sameTarget = path(QStringLiteral("target"));
    ASSERT_TRUE(vttest::writeFile(source, "new"));
    ASSERT_TRUE(vttest::writeFile(sameTarget, "old"));
    // A rename keeps the inode number while a copy gets a new one, so this tells the two ways
    // apart.
    const ino_t inode = lstatOf(source).st_ino;
    EXPECT_TRUE(VT::moveFileIntoPlace(source, sameTarget));
    EXPECT_EQ(lstatOf(sameTarget).st_ino, inode); // renamed, not copied
    EXPECT_FALSE(QFileInfo::exists(source));

    // Across file systems the target is replaced in one step, and a link in
    // its place is replaced rather than written through.
    const QString victim = path(QStringLiteral("victim"));
    ASSERT_TRUE(vttest::writeFile(victim, "keep me"));
    const QString linked = other.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(victim, linked));
    const QString crossing = other.filePath(QStringLiteral("crossing"));
    // Large enough to need several rounds with a modest buffer: at 65536 bytes each, 300000 bytes
    // take five. The chmod that follows makes the mode independent of the umask, so its transfer
    // to the target can be checked.
    ASSERT_TRUE(vttest::writeFile(crossing, QByteArray(300000, 'x')));
    ASSERT_EQ(::chmod(QFile::encodeName(crossing).constData(), 0640), 0);
    EXPECT_TRUE(VT::moveFileIntoPlace(crossing, sameTarget));
    EXPECT_FALSE(QFileInfo::exists(crossing));
    EXPECT_EQ(vttest::readFile(sameTarget), QByteArray(300000, 'x'));
    EXPECT_EQ(lstatOf(sameTarget).st_mode & 07777, 0640u);

    // The earlier move took "source" away, so it is created anew. This time the move goes from the
    // temporary folder to the other file system, onto a link that points back at "victim".
    ASSERT_TRUE(vttest::writeFile(source, "through?"));
    EXPECT_TRUE(VT::moveFileIntoPlace(source, linked));
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(vttest::readFile(linked), "through?");
    EXPECT_EQ(vttest::readFile(victim), "keep me");
    // Hidden entries are listed too, so a leftover with a leading dot would show up. The listing
    // also proves that "source" was removed after its copy.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("target"), QStringLiteral("victim")})); // no temporary left

    vttest::LogCapture log;
    const QString missing = path(QStringLiteral("missing"));
    EXPECT_FALSE(VT::moveFileIntoPlace(missing, sameTarget));
    EXPECT_TRUE(
        log.contains(QStringLiteral("moveToTargetPath() renaming '%1' to '%2', failed").arg(missing, sameTarget)));
    // A failed move must leave the existing target untouched.
    EXPECT_EQ(vttest::readFile(sameTarget), QByteArray(300000, 'x'));
}

TEST_F(Primitives, ReadablePathsCanBeListedOrOpened)
{
    const QString empty = path(QStringLiteral("empty"));
    const QString closed = path(QStringLiteral("closed"));
    const QString file = path(QStringLiteral("file"));
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    // QTemporaryDir creates its folder for the owner alone. Without this the other user could not
    // even enter it, and the refusals below would say nothing about the modes of "closed" and
    // "file".
    ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);

    EXPECT_TRUE(VT::isReadablePath(empty));
    EXPECT_TRUE(VT::isReadablePath(file));
    EXPECT_FALSE(VT::isReadablePath(path(QStringLiteral("missing"))));
    // From here on the mode bits count. A check built on access() would still answer for root,
    // since that call goes by the real user id, which setfsuid leaves alone. The object is
    // destroyed before the fixture, so the folder is cleaned up as root again.
    AsUser nobody(65534);
    EXPECT_TRUE(VT::isReadablePath(m_dir.path()));
    EXPECT_FALSE(VT::isReadablePath(closed));
    EXPECT_FALSE(VT::isReadablePath(file));
}

} // namespace
