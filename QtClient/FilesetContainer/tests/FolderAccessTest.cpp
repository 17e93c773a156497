/*
 * Creates and removes real directories below a temporary root and compares their owner, group and
 * mode with what the path and the folder record should give. A test writes a JSON description into
 * a container file, loads it with processFilesetContainer, and then calls createAllFolders or
 * deleteEmptyTargetFolders. The result is read back from the disk with lstat, and return codes,
 * log lines and isCreated flags are compared as well. The fixture holds the root folder and the
 * process umask, and skips its tests unless the effective user is root, because directories are
 * given to other user IDs.
 */
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/Folder.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <optional>

namespace {

using containertest::fileRecord;
using containertest::folderRecord;

// Owner, group and permission bits of one directory. A default Access has mode 0, which none of
// the folders expected below have, so value_or(Access{}) turns an absent folder into a failed
// comparison.
struct Access
{
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 mode = 0;
    bool operator==(const Access &other) const { return uid == other.uid && gid == other.gid && mode == other.mode; }
};

// Lets gtest print a readable value when a comparison fails, for example 2001:2002 0750. The octal
// setting sticks to the stream, so it is put back to decimal for whatever is printed next.
std::ostream &operator<<(std::ostream &out, const Access &access)
{
    return out << access.uid << ':' << access.gid << " 0" << std::oct << access.mode << std::dec;
}

std::optional<Access> accessOf(const QString &path)
{
    // lstat does not follow links, so a symbolic link to a directory gives nullopt here, just like
    // a plain file or a path that does not exist.
    struct stat status = {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    // Drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // directory's st_mode of 040750 becomes 0750.
    return Access{status.st_uid, status.st_gid, status.st_mode & 07777};
}

// Folders below a temporary fileset root, created and removed as root.
class FolderAccess : public containertest::DataRootTest
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp at once, so the base setup below is not reached and the
        // test body does not run.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give folders away";
        DataRootTest::SetUp();
        ASSERT_TRUE(m_root.isValid());
        // The umask can only be read by setting a new one. It is set to 0 for a moment and put
        // back by the next call.
        m_umask = ::umask(0);
        ::umask(m_umask);
    }

    QString onDisk(const QString &systemPath) const { return m_root.path() + systemPath; }
    // Makes the directory with its parents, or takes one that exists, and gives the last component
    // the access asked for. chmod follows because mkdir's mode is cut by the umask, while chmod
    // sets the bits exactly. The first step that fails makes the result false.
    bool makeDirectory(const QString &systemPath, quint32 uid, quint32 gid, quint32 mode) const
    {
        const QByteArray native = QFile::encodeName(onDisk(systemPath));
        return QDir().mkpath(onDisk(systemPath)) && ::chown(native.constData(), uid, gid) == 0
               && ::chmod(native.constData(), mode) == 0;
    }

    // The folder records of an absolute path from ID firstId on; the last
    // one carries the access given, the others uid 0, gid 0, mode 0755.
    static QJsonArray chain(const QString &path, int firstId, Access last)
    {
        QJsonArray folders;
        // 99 is the parent ID of a top-level folder in these descriptions. For "/srv2/app" from
        // 120 on, the records are srv2 (ID 120, parent 99) and app (ID 121, parent 120).
        int parent = 99;
        // The leading slash would otherwise give an empty first name and with it a folder record
        // without a name.
        const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < names.size(); ++i) {
            QJsonObject record = folderRecord(firstId, names.at(i), parent);
            if (i == names.size() - 1) {
                // The casts are needed because QJsonValue has no constructor for quint32 and the
                // call would be ambiguous.
                record.insert(QStringLiteral("uid"), int(last.uid));
                record.insert(QStringLiteral("gid"), int(last.gid));
                record.insert(QStringLiteral("mode"), int(last.mode));
            }
            folders.append(record);
            // The ID just used becomes the next record's parent before firstId moves on, so each
            // folder hangs from the one before it.
            parent = firstId++;
        }
        return folders;
    }

    vttest::SystemRootFolder m_root;
    // Read in SetUp. It gives the mode expected of a folder that was created but had no access
    // applied to it.
    quint32 m_umask = 0;
};

// Each case creates one folder through its own container and reads its access back. The homes must
// exist beforehand, because a folder below a home takes its owner from the home directory on disk.
TEST_F(FolderAccess, FoldersTakeTheAccessTheirPathGives)
{
    ASSERT_TRUE(makeDirectory(QStringLiteral("/home/alice"), 2001, 2002, 0750));
    ASSERT_TRUE(makeDirectory(QStringLiteral("/home/admin"), 0, 0, 0755));
    const QString installers = QStringLiteral("/usr/local/etc/VantrellInstallers");
    // A record mode of 0 counts as no mode: the folder then gets 0775, or 0777 below /Users. Below
    // a home that does not belong to root, the home's owner and group replace the record's, and
    // the owner's bits are added: 0055 | 0700 = 0755. Installer folders go to 0:0 whatever the
    // record says, and a folder below /imaging gets 0775 in place of its 0700.
    const struct
    {
        const char *what;
        QString path;
        Access record;
        // Passed to setUsersFilesOwner. With 0, the folder below /home/alice keeps the 0:0 of its
        // record instead of taking 2001:2002.
        int usersFilesOwner;
        std::optional<Access> expected; // nullopt: left as the system made it
    } cases[] = {
        {"plain folder", QStringLiteral("/srv2/app"), {1234, 1235, 0750}, 1, Access{1234, 1235, 0750}},
        {"no mode elsewhere", QStringLiteral("/srv2/zero"), {1234, 1235, 0}, 1, Access{1234, 1235, 0775}},
        {"no mode under /Users", QStringLiteral("/Users/bob/stuff"), {0, 0, 0}, 1, Access{0, 0, 0777}},
        {"imaging", QStringLiteral("/imaging/drivers"), {0, 0, 0700}, 1, Access{0, 0, 0775}},
        {"installers, no mode", installers + QStringLiteral("/Tool"), {1234, 1235, 0}, 1, Access{0, 0, 0775}},
        {"installers, a mode", installers + QStringLiteral("/Kit"), {1234, 1235, 0750}, 1, Access{0, 0, 0750}},
        {"a user's home folder", QStringLiteral("/home/alice/docs"), {0, 0, 0750}, 1, Access{2001, 2002, 0750}},
        {"group access kept, owner's added",
         QStringLiteral("/home/alice/share"),
         {0, 0, 0055},
         1,
         Access{2001, 2002, 0755}},
        {"homes not followed", QStringLiteral("/home/alice/off"), {0, 0, 0750}, 0, Access{0, 0, 0750}},
        {"a home owned by root", QStringLiteral("/home/admin/docs"), {7, 7, 0750}, 1, Access{7, 7, 0750}},
        {"protected", QStringLiteral("/srv"), {1234, 1235, 0700}, 1, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases reuse the folder IDs from 120 on, so each gets a fresh container and no folder
        // state carries over. The directories on disk do stay from case to case.
        const VT::FilesetContainerPtr container = makeContainer();
        writeContainer(*container, {{QStringLiteral("revisionId"), 77},
                                    {QStringLiteral("version"), 3},
                                    {QStringLiteral("folders"), chain(c.path, 120, c.record)}});
        ASSERT_EQ(container->processFilesetContainer(), 0);
        // Set after loading and before creating, so that it is in force when the folders get their
        // access.
        container->setUsersFilesOwner(c.usersFilesOwner);
        container->createAllFolders();
        const std::optional<Access> access = accessOf(onDisk(c.path));
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(access);
        if (c.expected) {
            EXPECT_EQ(*access, *c.expected);
        } else {
            // mkdir gives 0777 less the umask, so with a umask of 022 the folder has 0755. The
            // record's 0700 must not show up.
            EXPECT_EQ(access->mode, 0777 & ~m_umask) << "the system's own mode";
        }
    }
    // Protected parents were created where missing and never given away.
    for (const QString &parent : {QStringLiteral("/usr/local/etc"), QStringLiteral("/home")}) {
        const std::optional<Access> access = accessOf(onDisk(parent));
        ASSERT_TRUE(access) << parent.toStdString();
        EXPECT_EQ(access->uid, 0u);
    }
}

// Covers a child that is reached before its parents, a folder that already exists, a file standing
// where a folder belongs, and a parent without a record.
TEST_F(FolderAccess, MissingParentsComeFirstAndWhatIsInTheWayFails)
{
    ASSERT_TRUE(makeDirectory(QStringLiteral("/srv3"), 0, 0, 0755));
    ASSERT_TRUE(makeDirectory(QStringLiteral("/srv3/kept"), 1234, 1235, 0700));
    ASSERT_TRUE(vttest::writeFile(onDisk(QStringLiteral("/srv3/file")), "x"));
    // The deepest folder has the lowest ID, so it is created first.
    QJsonArray folders{
        folderRecord(120, QStringLiteral("c"), 121),    folderRecord(121, QStringLiteral("b"), 122),
        folderRecord(122, QStringLiteral("a"), 130),    folderRecord(130, QStringLiteral("srv3"), 99),
        folderRecord(131, QStringLiteral("kept"), 130), folderRecord(132, QStringLiteral("file"), 130),
    };
    // c, b and a get a different mode each, so a folder that took its parent's or child's access
    // would be noticed.
    const quint32 modes[] = {0701, 0702, 0703};
    for (int i = 0; i < 3; ++i) {
        // toObject returns a copy, so the changed record has to be stored back into the array.
        QJsonObject record = folders[i].toObject();
        record.insert(QStringLiteral("mode"), int(modes[i]));
        folders[i] = record;
    }
    const VT::FilesetContainerPtr container = makeContainer();
    writeContainer(*container,
                   {{QStringLiteral("revisionId"), 77},
                    {QStringLiteral("version"), 3},
                    {QStringLiteral("properties"), QJsonObject{{QStringLiteral("ignoreFolderPermissions"), true}}},
                    {QStringLiteral("folders"), folders}});
    ASSERT_EQ(container->processFilesetContainer(), 0);
    // Capturing starts before the pass, since the lines looked for below are written during it.
    vttest::LogCapture log;
    container->createAllFolders();

    EXPECT_EQ(accessOf(onDisk(QStringLiteral("/srv3/a/b/c"))).value_or(Access{}).mode, 0701u);
    EXPECT_EQ(accessOf(onDisk(QStringLiteral("/srv3/a/b"))).value_or(Access{}).mode, 0702u);
    EXPECT_EQ(accessOf(onDisk(QStringLiteral("/srv3/a"))).value_or(Access{}).mode, 0703u);
    // Folder 122 is needed as a parent when 120 is created and comes up again under its own ID
    // later. The second time must not start another creation.
    EXPECT_EQ(
        log.count(QStringLiteral("About to create new folder: %1 ID: 122").arg(onDisk(QStringLiteral("/srv3/a")))), 1)
        << "a parent is handled once in a pass";
    // An existing folder keeps its access when the fileset says so, and is done.
    EXPECT_EQ(accessOf(onDisk(QStringLiteral("/srv3/kept"))).value_or(Access{}), (Access{1234, 1235, 0700}));
    EXPECT_TRUE(container->folders().value(131)->isCreated());
    // A file where the folder should be.
    EXPECT_TRUE(log.contains(QStringLiteral("Filesystem object at %1 already exists but it is not a folder")
                                 .arg(onDisk(QStringLiteral("/srv3/file")))));
    // The pass has already met the file; the direct call shows the return code for it. The folder
    // must not be marked as created.
    EXPECT_EQ(container->folders().value(132)->createFolder(*container, false), -1);
    EXPECT_FALSE(container->folders().value(132)->isCreated());

    // A missing folder whose parent has no record.
    const VT::FilesetContainerPtr orphan = makeContainer(78);
    writeContainer(*orphan, {{QStringLiteral("revisionId"), 78},
                             {QStringLiteral("version"), 3},
                             {QStringLiteral("folders"), QJsonArray{folderRecord(120, QStringLiteral("x"), 121)}}});
    ASSERT_EQ(orphan->processFilesetContainer(), 0);
    // Record 121 does not exist, so the target path is set by hand instead of being derived from
    // the parents.
    orphan->folders().value(120)->setTargetPath(onDisk(QStringLiteral("/nowhere/x")));
    // -2 tells a parent without a record apart from the -1 for an object in the way. Nothing may
    // be made on disk, not even /nowhere.
    EXPECT_EQ(orphan->folders().value(120)->createFolder(*orphan, false), -2);
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/nowhere"))));
}

// A folder is removed when it is empty, has a record in this revision, is not in use by others and
// is not protected. The tree has one folder to fail each of the first three conditions.
TEST_F(FolderAccess, OnlyTheRevisionsOwnEmptyFoldersAreRemoved)
{
    // Declared before the container, which is handed its address, so that it is destroyed after
    // it.
    containertest::RecordingCatalog catalog;
    catalog.m_foldersInUse = {onDisk(QStringLiteral("/opt/app/shared"))};
    QJsonArray folders{
        folderRecord(120, QStringLiteral("opt"), 99),   folderRecord(121, QStringLiteral("app"), 120),
        folderRecord(122, QStringLiteral("gone"), 121), folderRecord(123, QStringLiteral("x"), 122),
        folderRecord(124, QStringLiteral("keep"), 121), folderRecord(125, QStringLiteral("shared"), 121),
        folderRecord(126, QStringLiteral("b"), 121),
    };
    // No file is activated in this test, so it is this record that keeps /opt/app/keep from being
    // removed, not a file on disk.
    QJsonObject placeholder = fileRecord(1, QStringLiteral(".vtplaceholder"), 124);
    placeholder.insert(QStringLiteral("flags"), 1);
    const auto container = VT::FilesetContainerPtr::create(&catalog, 77, 3, 12, QStringLiteral("App"),
                                                           QStringLiteral("r1"), VT::kStatusIdle, 0);
    writeContainer(*container, {{QStringLiteral("revisionId"), 77},
                                {QStringLiteral("version"), 3},
                                {QStringLiteral("folders"), folders},
                                {QStringLiteral("files"), QJsonArray{placeholder}}});
    ASSERT_EQ(container->processFilesetContainer(), 0);
    container->createAllFolders();
    // stranger has no folder record. It stays, and because it stays its parent b is not empty and
    // stays too.
    ASSERT_TRUE(QDir().mkpath(onDisk(QStringLiteral("/opt/app/b/stranger"))));

    container->deleteEmptyTargetFolders();
    // The revision asks about folders in use with itself excluded, and does so once for the whole
    // pass; otherwise its own records would count as a use.
    EXPECT_EQ(catalog.m_excludedRevisions, QList<quint32>{77});
    // gone becomes empty when x has been removed, so children have to be handled before their
    // parents.
    for (const char *gone : {"/opt/app/gone/x", "/opt/app/gone"})
        EXPECT_FALSE(QFileInfo::exists(onDisk(QString::fromLatin1(gone)))) << gone;
    for (const char *kept : {"/opt/app/keep", "/opt/app/shared", "/opt/app/b/stranger", "/opt/app/b", "/opt"})
        EXPECT_TRUE(QFileInfo::exists(onDisk(QString::fromLatin1(kept)))) << kept;
    EXPECT_TRUE(container->folders().value(125)->isCreated()) << "a folder in use is left as it was";
    // A removed folder loses its created mark, in contrast to the shared one, which keeps it.
    EXPECT_FALSE(container->folders().value(122)->isCreated());

    // A protected folder stays even when the fileset leaves it empty.
    const VT::FilesetContainerPtr solo = makeContainer(78);
    writeContainer(*solo, {{QStringLiteral("revisionId"), 78},
                           {QStringLiteral("version"), 3},
                           {QStringLiteral("folders"), QJsonArray{folderRecord(120, QStringLiteral("srv"), 99),
                                                                  folderRecord(121, QStringLiteral("solo"), 120)}}});
    ASSERT_EQ(solo->processFilesetContainer(), 0);
    solo->createAllFolders();
    solo->deleteEmptyTargetFolders();
    EXPECT_FALSE(QFileInfo::exists(onDisk(QStringLiteral("/srv/solo"))));
    EXPECT_TRUE(QFileInfo::exists(onDisk(QStringLiteral("/srv"))));

    // The entry put in beforehand must survive: getActiveFolderPathSet adds to the set it is
    // given. /srv/solo is in the result although it was just removed, so the paths come from the
    // records and not from the disk.
    QSet<QString> paths{QStringLiteral("/elsewhere")};
    solo->getActiveFolderPathSet(paths);
    EXPECT_EQ(paths, (QSet<QString>{QStringLiteral("/elsewhere"), onDisk(QStringLiteral("/srv")),
                                    onDisk(QStringLiteral("/srv/solo"))}));
}

// Only the home itself has to exist: /home/alice/docs/deep is not on disk and still gives
// 2001:2002. A home owned by uid 0 counts as not found, and /homes must not pass for /home because
// it begins the same way.
TEST_F(FolderAccess, TheOwnerOfAHomeFolderIsReadFromTheHomeItself)
{
    ASSERT_TRUE(makeDirectory(QStringLiteral("/home/alice"), 2001, 2002, 0750));
    ASSERT_TRUE(makeDirectory(QStringLiteral("/home/admin"), 0, 2002, 0755));
    ASSERT_TRUE(makeDirectory(QStringLiteral("/homes/alice"), 2001, 2002, 0750));
    const struct
    {
        const char *path;
        bool found;
    } cases[] = {
        {"/home/alice/docs/deep", true}, {"/home/alice", true}, {"/home/admin/docs", false},
        {"/home/nobody/docs", false},    {"/home/", false},     {"/homes/alice/docs", false},
    };
    for (const auto &c : cases) {
        // 99 is neither result, so the checks below show that both values are overwritten, with 0
        // when no owner is found.
        quint32 uid = 99;
        quint32 gid = 99;
        EXPECT_EQ(getUserIDFromPath(onDisk(QString::fromLatin1(c.path)), uid, gid), c.found) << c.path;
        EXPECT_EQ(uid, c.found ? 2001u : 0u) << c.path;
        EXPECT_EQ(gid, c.found ? 2002u : 0u) << c.path;
    }
}

} // namespace
