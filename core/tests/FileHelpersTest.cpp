/*
 * Checks the checksum, read, write, disk space, metadata and ownership helpers against real files
 * in a temporary folder that each test creates for itself. Where an independent answer is needed,
 * a Python script runs on the same path and its printed output is converted and compared with the
 * helper's result. The remaining tests pin down failure results, such as 0, false or empty bytes,
 * and what is left on disk afterwards.
 */
#include "core/Accounts.h"
#include "core/FileHelpers.h"
#include "core/VTFileMetadata.h"

#include "core/tests/PythonOracle.h"
#include "testing/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the whole file in one go, so the result does not depend on any chunking. toUInt() gives 0
// if the script prints no number, which callers have to tell apart from a real checksum.
quint32 pythonCrc32(const QString &path)
{
    return pythonOutput(QStringLiteral("import sys, zlib\n"
                                       "print(zlib.crc32(open(sys.argv[1], 'rb').read()), end='')\n"),
                        {path})
        .toUInt();
}

class FileHelpersTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // folder that was never created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

TEST_F(FileHelpersTest, FileCrc32AgreesWithZlibAcrossChunkBoundaries)
{
    // The sizes lie one below, at and one above 51200, then at twice that, so input that ends
    // exactly on a boundary and input that spills one byte over it are both covered.
    for (int size : {1, 4096, 51199, 51200, 51201, 102400, 250000}) {
        const QString file = path("data.bin");
        ASSERT_TRUE(vttest::writeFile(file, vttest::patternBytes(size)));
        const quint32 expected = pythonCrc32(file);
        // Both a failed script and a failed fileCrc32 give 0. Without this check the two failures
        // would agree and the comparison below would pass.
        EXPECT_NE(expected, 0u);
        EXPECT_EQ(VT::fileCrc32(file), expected) << size;
    }
}

TEST_F(FileHelpersTest, FileCrc32IsZeroForEmptyMissingAndUnreadableFiles)
{
    ASSERT_TRUE(vttest::writeFile(path("empty"), QByteArray()));
    EXPECT_EQ(VT::fileCrc32(path("empty")), 0u);
    EXPECT_EQ(VT::fileCrc32(path("missing")), 0u);
    EXPECT_EQ(VT::fileCrc32(dir.path()), 0u); // a directory cannot be read

    if (geteuid() != 0) { // root reads files whatever their mode
        ASSERT_TRUE(vttest::writeFile(path("secret"), "abc"));
        // Mode 0 takes the read right away from the owner too, so opening the file fails although
        // it exists and has content.
        ASSERT_EQ(chmod(QFile::encodeName(path("secret")).constData(), 0), 0);
        EXPECT_EQ(VT::fileCrc32(path("secret")), 0u);
    }
}

TEST_F(FileHelpersTest, UpdateCrc32FromDeviceHonoursTheLimitAndTheRunningValue)
{
    // The split at 51201 puts the limit one byte past 51200. The first call covers 51201 bytes,
    // the last one the remaining 68799, and the two together must give the checksum of the whole
    // file.
    const QByteArray data = vttest::patternBytes(120000);
    const QString whole = path("whole");
    const QString head = path("head");
    const QString tail = path("tail");
    ASSERT_TRUE(vttest::writeFile(whole, data));
    ASSERT_TRUE(vttest::writeFile(head, data.left(51201)));
    ASSERT_TRUE(vttest::writeFile(tail, data.mid(51201)));

    QBuffer buffer;
    buffer.setData(data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));

    quint32 crc = 0;
    VT::updateCrc32FromDevice(buffer, crc, 51201);
    EXPECT_EQ(crc, pythonCrc32(head));
    // The device must stop exactly at the limit. Reading ahead would make the next call skip bytes
    // and spoil the running value.
    EXPECT_EQ(buffer.pos(), 51201);

    const quint32 before = crc;
    // A limit of 0 means no bytes at all, unlike leaving the limit out, which reads to the end.
    VT::updateCrc32FromDevice(buffer, crc, 0);
    EXPECT_EQ(crc, before);

    VT::updateCrc32FromDevice(buffer, crc); // continues over the rest
    EXPECT_EQ(crc, pythonCrc32(whole));

    // From a position: everything after it.
    buffer.seek(51201);
    EXPECT_EQ(VT::deviceCrc32(buffer), pythonCrc32(tail));
}

// A device that reports data but fails to deliver it.
class FailingDevice : public QIODevice
{
    Q_OBJECT

public:
    // Claiming ten waiting bytes and no end leads a reader on to the actual read, so the failure
    // comes from readData() returning -1 and not from an apparently empty device.
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 10; }
    bool atEnd() const override { return false; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override { return -1; }
};

TEST_F(FileHelpersTest, DeviceReadErrorResetsTheRunningValue)
{
    FailingDevice device;
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // Starts from a nonzero value so that the reset to 0 can be seen; with 0 here an untouched
    // value would pass as well.
    quint32 crc = 0x12345678;
    VT::updateCrc32FromDevice(device, crc);
    EXPECT_EQ(crc, 0u);
    EXPECT_EQ(VT::deviceCrc32(device), 0u);
}

TEST_F(FileHelpersTest, ReadFileContentsReportsExistenceSeparately)
{
    // Starts as true, so the false expected below can only come from the call. The empty file then
    // has to turn it back to true.
    bool exists = true;
    EXPECT_TRUE(VT::readFileContents(path("missing"), &exists).isEmpty());
    EXPECT_FALSE(exists);
    // The exists pointer may be left out when the caller only wants the contents.
    EXPECT_TRUE(VT::readFileContents(path("missing")).isEmpty());

    ASSERT_TRUE(vttest::writeFile(path("empty"), QByteArray()));
    EXPECT_TRUE(VT::readFileContents(path("empty"), &exists).isEmpty());
    EXPECT_TRUE(exists);

    const QByteArray data = vttest::patternBytes(70000);
    ASSERT_TRUE(vttest::writeFile(path("data"), data));
    EXPECT_EQ(VT::readFileContents(path("data"), &exists), data);
    EXPECT_TRUE(exists);

    // A directory gives no contents but still counts as existing, so empty bytes together with
    // exists being true do not prove that an empty file was read.
    EXPECT_TRUE(VT::readFileContents(dir.path(), &exists).isEmpty());
    EXPECT_TRUE(exists);
}

TEST_F(FileHelpersTest, AvailableDiskSpaceMatchesStatvfs)
{
    const qint64 expected =
        pythonOutput(
            QStringLiteral("import os, sys\ns = os.statvfs(sys.argv[1])\nprint(s.f_frsize * s.f_bavail, end='')\n"),
            {dir.path()})
            .toLongLong();
    // Other processes write to the same file system; allow for their growth.
    const qint64 got = VT::availableDiskSpace(dir.path());
    // The tolerance is 64 MiB, that is 67108864 bytes, in either direction.
    EXPECT_NEAR(double(got), double(expected), 64.0 * 1024 * 1024);
    EXPECT_EQ(VT::availableDiskSpace(path("no/such/folder")), 0);
}

TEST_F(FileHelpersTest, RemoveFile)
{
    EXPECT_FALSE(VT::removeFile(path("missing")));
    ASSERT_TRUE(vttest::writeFile(path("f"), "x"));
    EXPECT_TRUE(VT::removeFile(path("f")));
    EXPECT_FALSE(QFile::exists(path("f")));
}

TEST_F(FileHelpersTest, WriteFileWithPermissionsCreatesMode0644WhateverTheUmask)
{
    // With the umask cleared, the system removes no permission bits, so 0644 has to come from the
    // helper itself. The umask belongs to the whole process and is restored before the first
    // ASSERT, which could otherwise return early and leave it at 0 for later tests.
    const mode_t saved = umask(0);
    const QString file = path("client.crt");
    EXPECT_TRUE(VT::writeFileWithPermissions(file, "-----BEGIN CERTIFICATE-----\n"));
    umask(saved);
    struct stat st
    { };
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type that
    // st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(vttest::readFile(file), QByteArray("-----BEGIN CERTIFICATE-----\n"));

    // An existing file with other rights is replaced with the new content and 0644.
    ASSERT_EQ(chmod(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_TRUE(VT::writeFileWithPermissions(file, "second"));
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(vttest::readFile(file), QByteArray("second"));

    // A private key gets 0600, also over a file that was readable by all.
    EXPECT_TRUE(VT::writeFileWithPermissions(file, "key", VT::kPrivateKeyFileMode));
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Puts known content back in place of the key, so the check after the empty write can tell
    // that the file was left alone.
    EXPECT_TRUE(VT::writeFileWithPermissions(file, "second"));

    // Writing nothing fails and leaves the file alone.
    EXPECT_FALSE(VT::writeFileWithPermissions(file, QByteArray()));
    EXPECT_EQ(vttest::readFile(file), QByteArray("second"));

    // A file that cannot be written: false, nothing created.
    EXPECT_FALSE(VT::writeFileWithPermissions(path("no/such/folder/c.crt"), "x"));
    EXPECT_FALSE(QFile::exists(path("no/such/folder")));
}

TEST_F(FileHelpersTest, MetadataAgreesWithLstat)
{
    const QString file = path("file.txt");
    ASSERT_TRUE(vttest::writeFile(file, vttest::patternBytes(1234)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::link(QStringLiteral("does-not-exist/target"), path("dangling")));
    ASSERT_TRUE(QFile::link(file, path("good-link")));

    // One plain file, one folder, one link without a target and one with. The links must be
    // described themselves, not what they point to: the size of "dangling" is 21, the length of
    // its target text.
    for (const char *name : {"file.txt", "sub", "dangling", "good-link"}) {
        const QString p = path(name);
        // The script prints nine fields separated by spaces: folder flag, link flag, size (0 for a
        // folder), mode, owner, group, the two times cut to 32 bits, and the link target or "-".
        // The order must match the indexes used below.
        const QList<QByteArray> expected =
            pythonOutput(QStringLiteral("import os, stat, sys\n"
                                        "s = os.lstat(sys.argv[1])\n"
                                        "d = stat.S_ISDIR(s.st_mode)\n"
                                        "l = stat.S_ISLNK(s.st_mode)\n"
                                        "print(int(d), int(l), 0 if d else s.st_size, s.st_mode, s.st_uid, s.st_gid,\n"
                                        "      int(s.st_mtime) & 0xffffffff, int(s.st_ctime) & 0xffffffff,\n"
                                        "      os.readlink(sys.argv[1]) if l else '-')\n"),
                         {p})
                .trimmed()
                .split(' ');
        // Guards the indexing below: a failed script prints too few fields, and a space in a link
        // target would add some.
        ASSERT_EQ(expected.size(), 9) << name;

        VTFileMetadata meta(p);
        // Constructing the object only stores the path; nothing is looked up until refresh() is
        // called.
        EXPECT_FALSE(meta.loaded);
        EXPECT_FALSE(meta.exists);
        meta.refresh();
        EXPECT_TRUE(meta.loaded);
        EXPECT_TRUE(meta.exists) << name;
        EXPECT_EQ(meta.path, p);
        EXPECT_EQ(meta.isDirectory, expected[0] == "1") << name;
        EXPECT_EQ(meta.isSymLink, expected[1] == "1") << name;
        EXPECT_EQ(meta.size, expected[2].toLongLong()) << name;
        EXPECT_EQ(meta.mode, expected[3].toUInt()) << name;
        EXPECT_EQ(meta.ownerId, expected[4].toUInt()) << name;
        EXPECT_EQ(meta.groupId, expected[5].toUInt()) << name;
        EXPECT_EQ(meta.modificationTime, expected[6].toUInt()) << name;
        // The value compared here is st_ctime, the time of the last inode change, despite the name
        // of the field.
        EXPECT_EQ(meta.creationTime, expected[7].toUInt()) << name;
        EXPECT_EQ(meta.symLinkTarget, expected[8] == "-" ? QString() : QString::fromUtf8(expected[8])) << name;
        EXPECT_FALSE(meta.isPackage);
        EXPECT_EQ(meta.resourceSize, 0);
    }
}

TEST_F(FileHelpersTest, MetadataIsASnapshotOfTheFirstRefresh)
{
    const QString file = path("gone-later");
    ASSERT_TRUE(vttest::writeFile(file, "12345"));
    VTFileMetadata meta(file);
    meta.refresh();
    ASSERT_TRUE(QFile::remove(file));
    // The second refresh() must not look at the disk again: the file is gone, yet exists and the
    // size of 5 remain. A missing file is remembered in the same way, since loaded becomes true
    // for it too.
    meta.refresh();
    EXPECT_TRUE(meta.exists);
    EXPECT_EQ(meta.size, 5);

    VTFileMetadata missing(path("never-there"));
    missing.refresh();
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.loaded);
    ASSERT_TRUE(vttest::writeFile(path("never-there"), "late"));
    missing.refresh(); // not retried
    EXPECT_FALSE(missing.exists);

    // A copy has its own values, so changing its size to 99 must not show in the original.
    VTFileMetadata copy = meta;
    copy.size = 99;
    EXPECT_EQ(meta.size, 5);
}

TEST_F(FileHelpersTest, SecurityDescriptorIsKeptButNotApplied)
{
    const QString file = path("f");
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    struct stat before
    { };
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &before), 0);

    VT::SecurityDescriptor descriptor;
    descriptor.control = 7;
    descriptor.firstBlock = "owner";
    descriptor.entries.append(VT::SecurityDescriptorEntry{});
    VTFileMetadata meta(file);
    // The result is false because nothing is applied to the file, yet the descriptor is stored in
    // the object. Callers cannot take false to mean that the object is unchanged.
    EXPECT_FALSE(meta.setSecurityDescriptor(descriptor));
    EXPECT_EQ(meta.securityDescriptor.control, 7);
    EXPECT_EQ(meta.securityDescriptor.firstBlock, QByteArray("owner"));
    EXPECT_EQ(meta.securityDescriptor.entries.size(), 1);

    struct stat after
    { };
    ASSERT_EQ(stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

} // namespace

#include "FileHelpersTest.moc"

// With no such account, the ownership helpers still report success but leave owner and mode alone.
// A lookup result of 0 is taken here as "no such user".
TEST(FileHelpers, OwnedPathsWithoutTheWebServerAccount)
{
    // The web server's account of the file-serving role is absent here.
    if (VT::userIdForName("apache") != 0)
        GTEST_SKIP() << "the machine has a user apache";
    QTemporaryDir dir;
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));
    for (const bool setOwner : {false, true}) {
        SCOPED_TRACE(setOwner);
        // The suffix gives the second pass a folder of its own; otherwise it would find the one
        // made by the first pass and create nothing.
        const QString path = nested + (setOwner ? QStringLiteral("-owned") : QString());
        ASSERT_TRUE(VT::makePathOwned(path, setOwner));
        const QFileInfo info(path);
        EXPECT_TRUE(info.isDir());
        // Nothing is handed over: owner and mode stay as made.
        EXPECT_EQ(info.ownerId(), uint(geteuid()));
        // A plain mkpath() in the same process is subject to the same umask, so comparing with
        // this folder works whatever the umask is.
        const QString reference = dir.filePath(QStringLiteral("reference"));
        ASSERT_TRUE(QDir().mkpath(reference));
        EXPECT_EQ(info.permissions(), QFileInfo(reference).permissions()) << "not narrowed to 0770";
    }
    const QString file = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(vttest::writeFile(file, "x"));
    // Sets 0600 so that a wrongly applied 0777 would show. Qt also reports the rights of the
    // current user, which is why the User flags appear next to the Owner flags below.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_TRUE(VT::setOwnerAndMode(file, 0777));
    EXPECT_EQ(QFileInfo(file).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A path that cannot be made fails.
    EXPECT_FALSE(VT::makePathOwned(file + QStringLiteral("/below"), false));
}
