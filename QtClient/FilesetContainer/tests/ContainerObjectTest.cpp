/*
 * Checks the parts of a fileset container that can be judged without activating it: status
 * signals, names, the root folder, overwrite rules, content matching, access comparison, reboot
 * questions, sizes, installer lookup and licence replies. Tests that need files use the
 * ContainerObject fixture and its data root, and most of those describe containers in JSON through
 * described() and folderChain() and have them read back. The others build a container or a File in
 * memory, with a RecordingCatalog where the outgoing calls matter. Many tests are tables of cases,
 * and several rows depend on file times taken from the disk just before, so the order of preparing
 * and comparing counts.
 */
#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "core/VTFileMetadata.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "network/NetworkReply.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <tuple>

using containertest::RecordingCatalog;

namespace {

using containertest::fileRecord;
using containertest::folderRecord;

// Adds nothing to its base; it gives the tests that write below the data root a suite of their
// own, apart from the plain FilesetContainer tests.
class ContainerObject : public containertest::DataRootTest
{ };

QJsonObject described(const QJsonObject &properties, const QJsonArray &folders = {}, const QJsonArray &files = {})
{
    // Folders and files may be left out, so a test spells out just the part it is about.
    return {{QStringLiteral("properties"), properties},
            {QStringLiteral("folders"), folders},
            {QStringLiteral("files"), files}};
}

// The folder chain of an absolute path, as records with IDs from `firstId`.
QJsonArray folderChain(const QString &path, int firstId)
{
    QJsonArray folders;
    // 99 is the ID of the root folder, the parent of the first name in a path.
    int parent = 99;
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folders.append(folderRecord(firstId, name, parent));
        // The current ID becomes the parent of the next name before the counter moves on.
        // "/usr/local/etc" from 120 gives usr 120 below 99, local 121 below 120 and etc 122 below
        // 121, so a file in the last folder names 122.
        parent = firstId++;
    }
    return folders;
}

TEST(FilesetContainer, StatusChangesAreSignalledOnceAndReachTheCatalog)
{
    RecordingCatalog catalog;
    VT::FilesetContainer container(&catalog, 77, 3, 12, QStringLiteral("Editor"), QStringLiteral("r1"), VT::kStatusIdle,
                                   100);
    // The arguments of each signal in order: revision ID, status, time and progress.
    QList<std::tuple<quint32, FilesetStatusValue, quint32, float>> seen;
    QObject::connect(&catalog, &RecordingCatalog::filesetStatusChanged, &catalog,
                     [&](quint32 fsid, FilesetStatusValue status, quint32 time, float progress) {
                         seen.append({fsid, status, time, progress});
                     });
    // Taken before the changes, so each time signalled later has to be equal or greater. The
    // starting time of 100 lies far below it and cannot pass for a new one.
    const quint32 before = quint32(QDateTime::currentSecsSinceEpoch());

    // Same status and no new progress: nothing is signalled and the status time stays at 100.
    container.setStatus(VT::kStatusIdle);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(container.statusTime(), 100);

    // The status is the same, but the progress differs, and that is enough for a signal.
    container.setStatus(VT::kStatusIdle, 0.5f);
    container.setStatus(VT::kStatusActive);
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(std::get<0>(seen[0]), 77u);
    EXPECT_EQ(std::get<1>(seen[0]), VT::kStatusIdle);
    EXPECT_GE(std::get<2>(seen[0]), before);
    EXPECT_EQ(std::get<3>(seen[0]), 0.5f);
    EXPECT_EQ(std::get<1>(seen[1]), VT::kStatusActive);
    EXPECT_EQ(container.status(), VT::kStatusActive);
    EXPECT_GE(container.statusTime(), qint64(before));

    QStringList messages;
    QObject::connect(&catalog, &RecordingCatalog::rebootMessageChanged, &catalog,
                     [&](const QString &message, const QString &notice) { messages << message << notice; });
    // The signal is emitted on the container and received from the catalog, so the container has
    // to connect the two itself when it is given a catalog.
    emit container.rebootMessageChanged(QStringLiteral("m"), QStringLiteral("n"));
    EXPECT_EQ(messages, (QStringList{QStringLiteral("m"), QStringLiteral("n")}));
}

TEST(FilesetContainer, ActiveStatusesAndTheActiveFlag)
{
    // A container has to work without a catalog: the status changes below run with a null one.
    VT::FilesetContainer container(nullptr, 1, 1, 1, QString(), QString(), VT::kStatusIdle, 0);
    // These count as active whatever the flag says; for the statuses in the second list the flag
    // decides.
    const FilesetStatusValue alwaysActive[] = {0, 4, 7, 10, 102, 109, 110};
    const FilesetStatusValue others[] = {1, 5, 6, 8, 21, 22, 101, 2048};
    for (bool flag : {false, true}) {
        // Set once for the whole round. The checks of the second list therefore also show that
        // none of the setStatus() calls in between changes the flag.
        container.setActiveFlag(flag);
        for (FilesetStatusValue s : alwaysActive) {
            container.setStatus(s);
            EXPECT_TRUE(container.isActive()) << s;
            EXPECT_TRUE(container.isActiveOrScriptFailure()) << s;
        }
        for (FilesetStatusValue s : others) {
            container.setStatus(s);
            EXPECT_EQ(container.isActive(), flag) << s;
            // The script failure status is the one value for which the two questions differ while
            // the flag is off.
            EXPECT_EQ(container.isActiveOrScriptFailure(), flag || s == VT::kStatusScriptFailure) << s;
        }
    }
}

TEST(FilesetContainer, DisplayNamesGiveIdsWhereNamesAreMissingOrAskedFor)
{
    // Each missing name is replaced by its ID separately, so one may show a name while the other
    // shows a number. With always set, the IDs follow the names.
    const struct
    {
        const char *name;
        const char *revision;
        bool always;
        const char *text;
    } cases[] = {
        {"Editor", "r1", false, "Fileset Editor, revision r1"},
        {"Editor", "r1", true, "Fileset Editor, ID 12, revision r1, ID 77"},
        {"", "", false, "Fileset ID 12, revision ID 77"},
        {"Editor", "", false, "Fileset Editor, revision ID 77"},
        {"", "r1", false, "Fileset ID 12, revision r1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::filesetDisplayName(QString::fromUtf8(c.name), 12, QString::fromUtf8(c.revision), 77, c.always),
                  QString::fromUtf8(c.text));
    const VT::FilesetContainer container(nullptr, 77, 3, 12, QStringLiteral("Editor"), QStringLiteral("r1"), 0, 0);
    EXPECT_EQ(container.displayName(true), QStringLiteral("Fileset Editor, ID 12, revision r1, ID 77"));
}

TEST(FilesetContainer, TheRootFolderIsMadeAnewAndNeverStored)
{
    const VT::FilesetContainer container(nullptr, 1, 1, 1, QString(), QString(), 0, 0);
    // Each request for 99 builds another object, so two results must not be compared by pointer,
    // and changes to one do not show in the next.
    const VT::FolderPtr first = container.folderById(99);
    const VT::FolderPtr second = container.folderById(99);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    EXPECT_EQ(first->targetPath(), QStringLiteral("/"));
    EXPECT_EQ(first->parentFolderId(), 0u);
    EXPECT_TRUE(first->name().isEmpty());
    EXPECT_TRUE(container.folders().isEmpty());
    // An ID that is neither the root nor a stored folder gives a null pointer.
    EXPECT_FALSE(container.folderById(120));
    // Without a matching file the answer is 0, so 0 has to be read as "none".
    EXPECT_EQ(container.highestFileIdWithSuffix(QStringLiteral(".mobileconfig")), 0u);
}

TEST(FilesetContainer, AllUsersFoldersDoNotExistHere)
{
    VT::AllUsers &allUsers = VT::AllUsers::instance();
    // Even a path spelled like such a folder is not recognised, and refreshing or creating reports
    // false.
    EXPECT_FALSE(allUsers.isAllUsersPath(QStringLiteral("/Users/All Users/Library")));
    EXPECT_FALSE(allUsers.refreshUsers());
    EXPECT_FALSE(allUsers.createAllUsersFolders(QStringLiteral("/Users/All Users/Library")));
}

VT::FileRecordFixed recordWith(quint32 flags, quint32 creationDate = 0)
{
    // The fields not set here keep the defaults of the record; tests add what they need.
    VT::FileRecordFixed record;
    record.fileId = 1;
    record.verificationFlags = flags;
    record.creationDate = creationDate;
    return record;
}

TEST_F(ContainerObject, OverwriteModesDecideWhetherAnExistingTargetStays)
{
    const QString target = dataRoot() + QStringLiteral("/target");
    ASSERT_TRUE(vttest::writeFile(target, "old"));
    VTFileMetadata probe(target);
    probe.refresh();
    // The limit comes from the file itself, so the rows below can sit exactly on it and one second
    // past it.
    const quint32 changed = probe.creationTime;
    const struct
    {
        // 0x10 keeps newer files and 0x20 keeps any existing file. 0x30 contains both bits and yet
        // means neither, so the mode has to be compared as a whole and not bit by bit.
        quint32 mode;
        quint32 creationDate;
        bool keepNewer;
        bool never;
        bool keeps;
    } cases[] = {
        {0x00, 0, false, false, false},
        {0x10, changed, true, false, true},      // changed at the record's creation: not older, stays
        {0x10, changed + 1, true, false, false}, // older than the record: replaced
        {0x20, changed + 1, false, true, true},
        {0x30, 0, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const VT::File file(recordWith(c.mode, c.creationDate), 77, QStringLiteral("x"), {});
        EXPECT_EQ(file.skipsOverwritingNewerFiles(), c.keepNewer);
        EXPECT_EQ(file.isNeverOverwrite(), c.never);
        VTFileMetadata existing(target);
        EXPECT_EQ(file.mustKeepExistingFile(existing), c.keeps);
        // With no file at the path there is nothing to keep, not even with the never overwrite
        // mode.
        VTFileMetadata missing(target + QStringLiteral(".missing"));
        EXPECT_FALSE(file.mustKeepExistingFile(missing));
    }
}

TEST_F(ContainerObject, AnExistingTargetStaysWhenItsModeKeepsItOrItsSizeAndCrcMatch)
{
    constexpr quint32 kHelloCrc = 0x3610A686; // CRC-32 of "hello"
    const QString target = dataRoot() + QStringLiteral("/target");
    enum class Entry {
        Missing,
        Hello,
        Jello,
        Longer,
        Empty,
        Directory,
        LinkToHello
    };
    // Brings the target into a known state for each case, whatever the case before left there.
    const auto prepare = [&](Entry entry) {
        QFile::remove(target);
        // QFile::remove() takes away a file or a link but not a folder, so the folder of the
        // directory case needs this second step.
        QDir(target).removeRecursively();
        // Written on every call because the link case needs something to point to.
        vttest::writeFile(dataRoot() + QStringLiteral("/hello"), "hello");
        switch (entry) {
        case Entry::Missing:
            break;
        case Entry::Hello:
            vttest::writeFile(target, "hello");
            break;
        case Entry::Jello:
            vttest::writeFile(target, "jello");
            break;
        case Entry::Longer:
            vttest::writeFile(target, "hello!");
            break;
        case Entry::Empty:
            vttest::writeFile(target, "");
            break;
        case Entry::Directory:
            QDir().mkpath(target);
            break;
        case Entry::LinkToHello: // "hello" beside it: the link's own size is 5 as well
            ::symlink("hello", QFile::encodeName(target).constData());
            break;
        }
    };
    prepare(Entry::Jello);
    VTFileMetadata probe(target);
    probe.refresh();
    // Every later prepare() writes the file anew, so its time is this one or later. The row with
    // exactly this creation date therefore stays on the "not older" side, and the rows with 100000
    // seconds more, over 27 hours, stay on the other however slowly the test runs.
    const quint32 changed = probe.creationTime;
    const struct
    {
        const char *what;
        quint32 flags;
        quint32 creationDate;
        qint64 size;
        quint32 attributes;
        Entry entry;
        bool matches;
        // True only where size and content were really compared and found equal. A target kept
        // because of its mode counts as a match but is not remembered, as its content may be
        // different.
        bool remembered; // the recent-success flag afterwards
        // The wording tells which check decided: "result: 0" without "data fork" means it ended
        // before the CRC, while "data fork" with true or false is the outcome of the CRC. A null
        // pointer means that no line is checked.
        const char *line;
    } cases[] = {
        {"same size and CRC", 0x00, 0, 5, 0, Entry::Hello, true, true, " data fork ( ID 1 ) target: %1 result: true"},
        {"same size, other CRC", 0x00, 0, 5, 0, Entry::Jello, false, false,
         " data fork ( ID 1 ) target: %1 result: false"},
        {"other size", 0x00, 0, 5, 0, Entry::Longer, false, false, "( ID 1 ) target: %1 result: 0"},
        {"nothing there", 0x00, 0, 5, 0, Entry::Missing, false, false, "( ID 1 ) target: %1 result: 0"},
        {"a link to the same content", 0x00, 0, 5, 0, Entry::LinkToHello, false, false,
         "( ID 1 ) target: %1 result: 0"},
        {"empty record, empty file", 0x00, 0, 0, 0, Entry::Empty, true, true, nullptr},
        {"empty record, a directory: a folder is never the file", 0x00, 0, 0, 0, Entry::Directory, false, false,
         "( ID 1 ) target: %1 result: 0"},
        {"never overwrite", 0x20, 0, 5, 0, Entry::Jello, true, false,
         "( ID 1 ) target: %1 (verification set to kNeverOverwrite)"},
        {"never overwrite, nothing there", 0x20, 0, 5, 0, Entry::Missing, false, false,
         "( ID 1 ) target: %1 result: 0"},
        {"keep newer, not older", 0x10, changed, 5, 0, Entry::Jello, true, false,
         "( ID 1 ) target: %1 (skipping overwriting newer files. Existing creation: "},
        {"keep newer, older and different", 0x10, changed + 100000, 5, 0, Entry::Jello, false, false,
         " data fork ( ID 1 ) target: %1 result: false"},
        {"keep newer, older but the same", 0x10, changed + 100000, 5, 0, Entry::Hello, true, true,
         " data fork ( ID 1 ) target: %1 result: true"},
        {"0x30 is no keeping mode", 0x30, 0, 5, 0, Entry::Jello, false, false,
         " data fork ( ID 1 ) target: %1 result: false"},
        {"a link record never matches", 0x20, 0, 5, VT::File::kSymbolicLinkBit, Entry::Hello, false, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        prepare(c.entry);
        VT::FileRecordFixed record = recordWith(c.flags, c.creationDate);
        record.dataForkSize = c.size;
        // The CRC-32 of no bytes is 0, so an empty record carries 0.
        record.dataForkCrc = c.size ? kHelloCrc : 0;
        record.attributes = c.attributes;
        VT::File file(record, 77, QStringLiteral("target"), {});
        // No container is involved that could work out the path from folders, so the test has to
        // set it.
        file.setTargetPath(target);
        vttest::LogCapture log;
        EXPECT_EQ(file.targetMatchesExactly(), c.matches);
        if (c.line) {
            EXPECT_TRUE(
                log.contains(QStringLiteral("File::activeFileMatchesExactly") + QString::fromUtf8(c.line).arg(target)))
                << log.text().toStdString();
        }
        EXPECT_EQ(file.recentSuccess(), c.remembered);
    }
}

TEST_F(ContainerObject, ARecentMatchSparesTheNextCrcUntilAMismatchClearsIt)
{
    const QString target = dataRoot() + QStringLiteral("/hello");
    // The record sits in the data root folder, which is described with an empty name, so the
    // target becomes the data root followed by "/hello".
    QJsonObject record = fileRecord(1, QStringLiteral("hello"), int(VT::FilesetContainer::kDataRootFolderId));
    record.insert(QStringLiteral("data"), QStringLiteral("hello"));
    const QJsonArray dataRootFolder{folderRecord(int(VT::FilesetContainer::kDataRootFolderId), QString())};
    const QList<VT::FilesetContainerPtr> containers =
        readContainers({described({}, dataRootFolder, QJsonArray{record})});
    ASSERT_EQ(containers.size(), 1);
    const VT::FilesetContainerPtr &container = containers[0];
    ASSERT_TRUE(container->fileById(1));
    ASSERT_EQ(container->fileById(1)->targetPath(), target);
    // An ID the container does not have gives false, not an error.
    EXPECT_FALSE(container->fileMatchesExactly(2));

    EXPECT_FALSE(container->fileMatchesExactly(1)); // nothing there yet
    ASSERT_TRUE(vttest::writeFile(target, "hello"));
    EXPECT_TRUE(container->fileMatchesExactly(1));
    // "jello" has the same 5 bytes as "hello", so the size cannot show the change and only a CRC
    // could.
    ASSERT_TRUE(vttest::writeFile(target, "jello"));
    {
        vttest::LogCapture log;
        EXPECT_TRUE(container->fileMatchesExactly(1)); // the remembered match, no second CRC
        EXPECT_TRUE(log.contains(QStringLiteral("target: %1 found recent success").arg(target)));
        EXPECT_FALSE(log.contains(QStringLiteral("data fork")));
    }
    // Once the flag is cleared the CRC is taken again, and the content that passed just before now
    // fails.
    container->fileById(1)->setRecentSuccess(false);
    EXPECT_FALSE(container->fileMatchesExactly(1));
    ASSERT_TRUE(vttest::writeFile(target, "hello"));
    container->fileById(1)->setRecentSuccess(true);
    // 6 bytes against the 5 of the record. The size is compared before the remembered success is
    // used, and the mismatch clears the flag.
    ASSERT_TRUE(vttest::writeFile(target, "hello!"));
    EXPECT_FALSE(container->fileMatchesExactly(1)); // a size change is seen despite the flag
    EXPECT_FALSE(container->fileById(1)->recentSuccess());
}

TEST_F(ContainerObject, OwnershipAndModeAreComparedOutsideTheClientsOwnFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    QTemporaryDir outside(QStringLiteral("/tmp/vtcld-owner-XXXXXX")); // not under the data root
    ASSERT_TRUE(outside.isValid());
    const QString path = outside.filePath(QStringLiteral("f"));
    ASSERT_TRUE(vttest::writeFile(path, "x"));
    const QByteArray native = QFile::encodeName(path);
    // The owner is set before the mode because chown() clears the set-user-ID bit that the mode
    // 04755 contains.
    ASSERT_EQ(::chown(native.constData(), 501, 20), 0);
    ASSERT_EQ(::chmod(native.constData(), 04755), 0);

    VT::FileRecordFixed record = recordWith(0);
    record.ownerId = 501;
    record.groupId = 20;
    // The value includes the file type bits of a regular file, 0100000. It still has to match
    // 04755 on disk, so those bits must be left out of the comparison.
    record.mode = 0104755;
    const VT::File matching(record, 1, QStringLiteral("f"), {});
    EXPECT_TRUE(matching.ownershipAndModeMatch(path, false));

    // The disk still has 501:20 and 04755, so both owner and mode now differ, and each has its own
    // log line.
    record.mode = 0644;
    record.ownerId = 0;
    record.groupId = 0;
    {
        vttest::LogCapture log;
        const VT::File differing(record, 1, QStringLiteral("f"), {});
        EXPECT_FALSE(differing.ownershipAndModeMatch(path, false));
        EXPECT_TRUE(log.text().contains(
            QStringLiteral(
                "Owner and group don't match db on %1, attempting to set them to 0:0.  If this message persists, "
                "consider setting the ownership on this file to root:admin")
                .arg(path)));
        EXPECT_TRUE(log.text().contains(QStringLiteral("access set incorrectly on %1, setting mode to 644").arg(path)));
        // With true as second argument the owner is not compared, so this result rests on the mode
        // alone.
        EXPECT_FALSE(differing.ownershipAndModeMatch(path, true)); // the mode still differs
    }
    // An owner of 5:5 gives a different, shorter message than 501:20 did above.
    ASSERT_EQ(::chown(native.constData(), 5, 5), 0);
    ASSERT_EQ(::chmod(native.constData(), 04755), 0); // chown cleared the set-user-ID bit
    {
        vttest::LogCapture log;
        // Now the mode agrees and just the owner differs: the call with false fails, and the one
        // with true passes.
        record.mode = 04755;
        const VT::File ownerOnly(record, 1, QStringLiteral("f"), {});
        EXPECT_FALSE(ownerOnly.ownershipAndModeMatch(path, false));
        EXPECT_TRUE(log.text().contains(
            QStringLiteral("Owner and group set incorrectly on %1, setting them to 0:0").arg(path)));
        EXPECT_TRUE(ownerOnly.ownershipAndModeMatch(path, true));
    }
    // Never compared: the client's own folders, links and modes that verify nothing.
    const VT::File differing(record, 1, QStringLiteral("f"), {});
    EXPECT_TRUE(differing.ownershipAndModeMatch(dataRoot() + QStringLiteral("/VT1"), false));
    EXPECT_TRUE(differing.ownershipAndModeMatch(QStringLiteral("/usr/local/etc/x"), false));
    EXPECT_TRUE(differing.ownershipAndModeMatch(QStringLiteral("/x/vtcld.newprefs.plist"), false));
    // The file on disk still belongs to 5:5 with mode 04755. Either flag value makes the
    // comparison succeed without looking at that.
    for (quint32 flags : {1u, 2u}) {
        const VT::File lenient(recordWith(flags), 1, QStringLiteral("f"), {});
        EXPECT_TRUE(lenient.ownershipAndModeMatch(path, false));
    }
    // The same owner and mode failed for ownerOnly above, so it is the link bit alone that makes
    // this comparison pass.
    VT::FileRecordFixed link = record;
    link.attributes = VT::File::kSymbolicLinkBit;
    EXPECT_TRUE(VT::File(link, 1, QStringLiteral("f"), {}).ownershipAndModeMatch(path, false));
}

TEST_F(ContainerObject, RebootCriticalityAndUninstallQuestions)
{
    const QString marker = QStringLiteral("/usr/local/etc");
    // The first two containers differ in one letter of a file name and have no properties; the
    // other two are decided by properties. The results are used by index, so their order has to
    // stay the same as here.
    const QList<VT::FilesetContainerPtr> containers = readContainers({
        described({}, folderChain(marker, 120), QJsonArray{fileRecord(1, QStringLiteral("VantrellReboot.txt"), 122)}),
        described({}, folderChain(marker, 120), QJsonArray{fileRecord(1, QStringLiteral("vantrellReboot.txt"), 122)}),
        described({{QStringLiteral("reboot"), true},
                   {QStringLiteral("rebootOption"), 3},
                   {QStringLiteral("isCritical"), true},
                   {QStringLiteral("authenticatedRestart"), true},
                   {QStringLiteral("subType"), 45}}),
        described({{QStringLiteral("subType"), 45}, {QStringLiteral("autopkgUninstallWhenPassive"), true}}),
    });
    ASSERT_EQ(containers.size(), 4);
    const VT::FilesetContainerPtr &plain = containers[0];
    EXPECT_FALSE(plain->requiresReboot()); // letter case counts
    // Without a subType the answer is yes. With subType 45 it is no, as the third container shows,
    // unless autopkgUninstallWhenPassive is set as in the fourth.
    EXPECT_TRUE(plain->uninstallsWhenPassive());
    EXPECT_FALSE(plain->isCritical());
    EXPECT_FALSE(plain->requiresAuthenticatedRestart());
    EXPECT_EQ(plain->rebootOption(), 0);

    // The marker file is enough; this container has no reboot property.
    EXPECT_TRUE(containers[1]->requiresReboot());

    const VT::FilesetContainerPtr &flagged = containers[2];
    EXPECT_TRUE(flagged->requiresReboot());
    EXPECT_EQ(flagged->rebootOption(), 3);
    EXPECT_TRUE(flagged->isCritical());
    EXPECT_TRUE(flagged->requiresAuthenticatedRestart());
    EXPECT_FALSE(flagged->uninstallsWhenPassive());
    EXPECT_TRUE(containers[3]->uninstallsWhenPassive());
}

TEST_F(ContainerObject, TheRebootAnnouncementCarriesTheMessageAndTheNotice)
{
    const QString notice = QStringLiteral(
        "Do not shut down your computer.  It will automatically reboot when the installation is complete.");
    // Without a required reboot no signal is sent, so the expected list is empty. Otherwise the
    // message is guiMessage or, without one, the standard text, and the notice is the same in both
    // cases.
    const struct
    {
        QJsonObject properties;
        QStringList expected;
    } cases[] = {
        {{}, {}},
        {{{QStringLiteral("reboot"), true}},
         {QStringLiteral("Important system software is now being installed on your computer..."), notice}},
        {{{QStringLiteral("reboot"), true}, {QStringLiteral("guiMessage"), QStringLiteral("Back soon")}},
         {QStringLiteral("Back soon"), notice}},
    };
    QList<QJsonObject> descriptions;
    for (const auto &c : cases)
        descriptions.append(described(c.properties));
    const QList<VT::FilesetContainerPtr> containers = readContainers(descriptions);
    // The loop pairs containers and cases by index, so a container that failed to read has to stop
    // the test here.
    ASSERT_EQ(containers.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < containers.size(); ++i) {
        const auto &c = cases[i];
        const VT::FilesetContainerPtr &container = containers[i];
        // Each signal adds two strings, so a second announcement would show as four.
        QStringList seen;
        QObject::connect(container.data(), &VT::FilesetContainer::rebootMessageChanged, container.data(),
                         [&](const QString &message, const QString &text) { seen << message << text; });
        container->announceReboot();
        EXPECT_EQ(seen, c.expected);
    }
}

TEST_F(ContainerObject, TotalSizeCountsBothForksAndIsZeroForADamagedContainer)
{
    QJsonObject big = fileRecord(1, QStringLiteral("a"));
    // The size is beyond 32 bits, so a sum kept in a 32-bit number would come out wrong. The total
    // is 5000000000 + 7 + 3 = 5000000010, with the 7 coming from the resource fork.
    big.insert(QStringLiteral("dataSize"), qint64(5000000000));
    big.insert(QStringLiteral("resourceSize"), 7);
    QJsonObject small = fileRecord(2, QStringLiteral("b"));
    small.insert(QStringLiteral("dataSize"), 3);
    // Not read yet: the size reads the container first.
    const QList<QByteArray> files = vttest::makeFilesetContainers({{{QStringLiteral("revisionId"), 77},
                                                                    {QStringLiteral("version"), 3},
                                                                    {QStringLiteral("files"), QJsonArray{big, small}}},
                                                                   {{QStringLiteral("revisionId"), 77},
                                                                    {QStringLiteral("version"), 3},
                                                                    {QStringLiteral("files"), QJsonArray{big}},
                                                                    {QStringLiteral("truncate"), 100}}});
    ASSERT_EQ(files.size(), 2);
    const VT::FilesetContainerPtr container = makeContainer();
    // Despite its name, containerFolder() gives the path of the container file itself.
    ASSERT_TRUE(vttest::writeFile(container->containerFolder(), files[0]));
    EXPECT_EQ(container->totalFileSize(), 5000000010);
    // Nothing but totalFileSize() was called before, so that call is what loaded the container.
    EXPECT_TRUE(container->isLoaded());

    const VT::FilesetContainerPtr damaged = makeContainer();
    ASSERT_TRUE(vttest::writeFile(damaged->containerFolder(), files[1]));
    // A container that cannot be read gives 0 as well, so 0 does not prove that a fileset has no
    // content.
    EXPECT_EQ(damaged->totalFileSize(), 0);
}

TEST_F(ContainerObject, InstallerPackagesAreFoundByTheirFolders)
{
    const QString installers = QStringLiteral("/usr/local/etc/VantrellInstallers");
    // The package is recognised by a folder of the fileset, and the path depends on its kind.
    // "FlatPackage-Tool.pkg" loses its prefix for the name, and the package file lies inside that
    // folder; for a plain "Tool.pkg" the folder itself is the package. An .msi folder counts
    // outside the installers folder too, while a .pkg there does not.
    const struct
    {
        const char *what;
        QJsonObject properties;
        QString folderPath;
        const char *name;
        // The last row expects "before" for both values: with no installer found, the caller's
        // strings are left as they were.
        QString path;
    } cases[] = {
        {"flat package",
         {{QStringLiteral("isPatchInstaller"), true}},
         installers + QStringLiteral("/FlatPackage-Tool.pkg"),
         "Tool.pkg",
         installers + QStringLiteral("/FlatPackage-Tool.pkg/Tool.pkg")},
        {"plain package found by its folder",
         {},
         installers + QStringLiteral("/Tool.pkg"),
         "Tool.pkg",
         installers + QStringLiteral("/Tool.pkg")},
        {"msi anywhere",
         {{QStringLiteral("isPatchInstaller"), true}},
         QStringLiteral("/opt/Setup.msi"),
         "Setup.msi",
         QStringLiteral("/opt/Setup.msi/Setup.msi")},
        {"name from the property",
         {{QStringLiteral("isPatchInstaller"), true},
          {QStringLiteral("patchInstallerName"), QStringLiteral("Given.pkg")}},
         installers + QStringLiteral("/Tool.pkg"),
         "Given.pkg",
         installers + QStringLiteral("/Tool.pkg")},
        {"no installer", {}, QStringLiteral("/opt/Tool.pkg"), "before", QStringLiteral("before")},
    };
    QList<QJsonObject> descriptions;
    for (const auto &c : cases)
        descriptions.append(described(c.properties, folderChain(c.folderPath, 120)));
    const QList<VT::FilesetContainerPtr> containers = readContainers(descriptions);
    ASSERT_EQ(containers.size(), qsizetype(std::size(cases)));
    for (qsizetype i = 0; i < containers.size(); ++i) {
        const auto &c = cases[i];
        const VT::FilesetContainerPtr &container = containers[i];
        SCOPED_TRACE(c.what);
        // The second call has to give the same answer as the first. Both strings are reset in
        // between, so a call that leaves them unset cannot pass on old values.
        for (int call = 0; call < 2; ++call) {
            QString name = QStringLiteral("before");
            QString path = QStringLiteral("before");
            container->findInstallerPackages(name, path);
            EXPECT_EQ(name, QString::fromUtf8(c.name));
            EXPECT_EQ(path, c.path);
        }
    }
}

TEST(FilesetContainer, LicenceRepliesSetTheStatusOrAskAgainLater)
{
    RecordingCatalog catalog;
    VT::FilesetContainer container(&catalog, 77, 3, 12, QStringLiteral("App"), QStringLiteral("r1"), VT::kStatusIdle,
                                   0);
    // The association ID comes back as the last element of each tuple the catalog records, in both
    // m_sent and m_set.
    container.setAssociationId(9);

    NetworkReply failed;
    failed.networkError = 3;
    failed.errorString = QStringLiteral("Host not found");
    failed.request.setUrl(QUrl(QStringLiteral("https://server/api/vppv2/license_status/f/1?extended=1")));
    // Set so that the failed reply has something to clear.
    container.setActiveFlag(true);
    {
        vttest::LogCapture log;
        container.slotVPPLicenseVerified(failed);
        // The log line contains the full signature of the slot, so renaming the slot or changing
        // its parameter changes the expected text.
        EXPECT_TRUE(log.text().contains(QStringLiteral(
            "void VT::FilesetContainer::slotVPPLicenseVerified(const NetworkReply&) returned error Host not found on "
            "url https://server/api/vppv2/license_status/f/1?extended=1.")));
        EXPECT_TRUE(log.text().contains(QStringLiteral(
            "Fileset Fileset App, ID 12, revision r1, ID 77 status set to Mac App Store license fatal error")));
    }
    EXPECT_EQ(container.status(), VT::kStatusLicenseFatalError);
    EXPECT_FALSE(container.activeFlag());
    ASSERT_EQ(catalog.m_sent.size(), 1);
    // A network error is sent on to the catalog as the fatal licence status, with progress 0.
    EXPECT_EQ(catalog.m_sent[0], std::make_tuple(VT::kStatusLicenseFatalError, 77u, 3u, 0.0f, 9u));

    NetworkReply activating;
    // This reply brings its status as parsed values, the later one as JSON text in the body; the
    // slot has to read both.
    activating.json = QVariantMap{{QStringLiteral("status"), 21}};
    container.slotVPPLicenseVerified(activating);
    // Status 21 is not taken over as the container's status. It turns the active flag on again and
    // starts a single-shot timer that asks once more after 30000 ms, and the catalog's m_set list
    // stays empty.
    EXPECT_EQ(container.status(), VT::kStatusLicenseFatalError);
    EXPECT_TRUE(container.activeFlag());
    ASSERT_TRUE(container.licenseRetryTimerForTest());
    EXPECT_TRUE(container.licenseRetryTimerForTest()->isActive());
    EXPECT_TRUE(container.licenseRetryTimerForTest()->isSingleShot());
    EXPECT_EQ(container.licenseRetryTimerForTest()->interval(), 30000);
    EXPECT_TRUE(catalog.m_set.isEmpty());

    NetworkReply installed;
    installed.body = QByteArrayLiteral("{\"status\": 109}");
    container.slotVPPLicenseVerified(installed);
    EXPECT_EQ(container.status(), VT::kStatusInstalledViaAppStore);
    ASSERT_EQ(catalog.m_set.size(), 1);
    // Status 109 is final: the container takes it over, and the catalog gets one entry with the
    // revision, its version, the status and the association ID.
    EXPECT_EQ(catalog.m_set[0], std::make_tuple(77u, 3u, VT::kStatusInstalledViaAppStore, true, 9u));
}

} // namespace
