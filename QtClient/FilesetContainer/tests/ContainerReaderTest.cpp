/*
 * Tests how a container file is read by processFilesetContainer(). A JSON description is turned
 * into the bytes of a container, the bytes are written to the path that containerFolder() returns,
 * and the container object is then asked to process them. The tests check the return value
 * together with what the call leaves behind: the properties, the file and folder tables, the log
 * lines, the status display and the file on disk. A good container returns 0 and replaces the
 * tables, while a wrong or damaged one returns -1, is deleted and leaves the tables empty. Log
 * capture and status display must be in place before processing starts.
 */
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/LogCapture.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using containertest::fileRecord;
using containertest::folderRecord;

// Adds nothing to the base fixture, which supplies makeContainer(), writeContainer() and
// dataRoot(). It exists so that the tests run under their own suite name.
class ContainerReader : public containertest::DataRootTest
{ };

// Builds a description whose identity matches what makeContainer() expects: revision 77, version
// 3, fileset 12. Entries in rest are inserted last and replace a default with the same key, so
// header({{"revisionId", 78}}) gives a container that differs in its revision alone.
QJsonObject header(const QJsonObject &rest = {})
{
    QJsonObject d{
        {QStringLiteral("revisionId"), 77}, {QStringLiteral("version"), 3}, {QStringLiteral("filesetId"), 12}};
    for (auto it = rest.begin(); it != rest.end(); ++it)
        d.insert(it.key(), it.value());
    return d;
}

// Runs the same full description through both property list encodings and expects identical
// results. Nearly every field has its own distinctive value, so two fields swapped by the reader
// would show up.
TEST_F(ContainerReader, ReadsPropertiesFilesAndFoldersInEitherPropertyListForm)
{
    QList<QJsonObject> descriptions;
    for (const char *format : {"xml", "binary"}) {
        QJsonObject file = fileRecord(5, QStringLiteral("a/b"), 120);
        file.insert(QStringLiteral("created"), 1000);
        file.insert(QStringLiteral("modified"), 2000);
        file.insert(QStringLiteral("dataSize"), 10);
        file.insert(QStringLiteral("resourceSize"), 3);
        file.insert(QStringLiteral("type"), QStringLiteral("TEXT"));
        file.insert(QStringLiteral("creator"), QStringLiteral("ttxt"));
        // 0xdeadbeef does not fit a signed int. The cast picks the 64-bit JSON integer, which
        // keeps the value positive until it is written as an unsigned 32-bit field.
        file.insert(QStringLiteral("dataCrc"), qint64(0xdeadbeef));
        file.insert(QStringLiteral("resourceCrc"), 7);
        file.insert(QStringLiteral("uid"), 501);
        file.insert(QStringLiteral("gid"), 20);
        // The leading zero makes this octal. The value includes the set-user-ID bit, so the check
        // on mode() below also proves that bits above the usual nine permission bits survive.
        file.insert(QStringLiteral("mode"), 04755);
        file.insert(QStringLiteral("fourth"), 9);
        file.insert(QStringLiteral("attributes"), (1 << 29) | (1 << 24));
        // 0x2b is binary 101011. Its two lowest bits are both set, which agrees with the
        // verificationMode() of 3 expected below; the folder's flags of 1 likewise give 1.
        file.insert(QStringLiteral("flags"), 0x2b);
        file.insert(QStringLiteral("descriptorHex"), QStringLiteral("0102"));
        file.insert(QStringLiteral("paddingHex"), QStringLiteral("ffffffff")); // skipped through the record length
        QJsonObject folder = folderRecord(120, QStringLiteral("Applications"));
        folder.insert(QStringLiteral("server16"), 4);
        folder.insert(QStringLiteral("server20"), 5);
        folder.insert(QStringLiteral("uid"), 0);
        folder.insert(QStringLiteral("gid"), 80);
        folder.insert(QStringLiteral("mode"), 0775);
        folder.insert(QStringLiteral("flags"), 1);
        folder.insert(QStringLiteral("descriptorHex"), QStringLiteral("aa"));
        // The files array holds ID 5 twice, and one record lies in folder 12. Both are deliberate
        // and are resolved by the checks after processing.
        const QJsonObject description = header({
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Editor")},
                                                       {QStringLiteral("isPatchInstaller"), true},
                                                       {QStringLiteral("subType"), 22}}},
            {QStringLiteral("propertiesFormat"), QString::fromLatin1(format)},
            {QStringLiteral("files"),
             QJsonArray{file, fileRecord(6, QStringLiteral("low"), 12), fileRecord(5, QStringLiteral("second"))}},
            {QStringLiteral("folders"), QJsonArray{folder}},
        });
        descriptions.append(description);
    }
    const QList<QByteArray> files = vttest::makeFilesetContainers(descriptions);
    ASSERT_EQ(files.size(), 2);
    for (const QByteArray &bytes : files) {
        // Skips the 60-byte header and labels a failure with the first eight bytes after it, which
        // tell the XML run from the binary one.
        SCOPED_TRACE(bytes.mid(60, 8).toStdString());
        const VT::FilesetContainerPtr container = makeContainer();
        ASSERT_TRUE(vttest::writeFile(container->containerFolder(), bytes));
        vttest::LogCapture log;

        ASSERT_EQ(container->processFilesetContainer(), 0);
        EXPECT_TRUE(container->isLoaded());
        EXPECT_EQ(container->name(), QStringLiteral("Editor"));
        EXPECT_TRUE(container->installerFlag());
        EXPECT_TRUE(container->isProfileFileset());
        // The count in the log is the number of records in the container, so it says 3 although
        // the duplicate ID leaves only two entries in files().
        EXPECT_TRUE(log.text().contains(QStringLiteral(
            "Fileset Container ID 12, revision ID 77 has version 3. It contains 3 files and 1 folders")));
        EXPECT_TRUE(log.text().contains(QStringLiteral("Prepare data structures for 1 folders")));
        // The closing line still uses the name the container had before processing, even though
        // name() already returns the one from the properties.
        EXPECT_TRUE(log.text().contains(QStringLiteral("Done processing Container Fileset Old name")));

        // The first record of an ID wins; a folder ID below 99 means the root.
        ASSERT_EQ(container->files().keys(), (QList<quint32>{5, 6}));
        const VT::File &a = *container->files().value(5);
        // A slash inside a name would split the path, so the stored "a/b" becomes "a:b", and the
        // target path has just the folder and this one component.
        EXPECT_EQ(a.name(), QStringLiteral("a:b"));
        EXPECT_EQ(a.targetPath(), QStringLiteral("/Applications/a:b"));
        EXPECT_EQ(a.revisionId(), 77u);
        EXPECT_EQ(a.folderId(), 120u);
        EXPECT_EQ(a.creationDate(), 1000u);
        EXPECT_EQ(a.modificationDate(), 2000u);
        EXPECT_EQ(a.dataForkSize(), 10);
        EXPECT_EQ(a.resourceForkSize(), 3);
        // Four-character codes are packed with the first character in the highest byte: T, E, X, T
        // are 54, 45, 58, 54 in hex, giving 0x54455854. The creator "ttxt" works the same way.
        EXPECT_EQ(a.fileType(), 0x54455854u);
        EXPECT_EQ(a.creator(), 0x74747874u);
        EXPECT_EQ(a.dataForkCrc(), 0xdeadbeefu);
        EXPECT_EQ(a.resourceForkCrc(), 7u);
        EXPECT_EQ(a.ownerId(), 501u);
        EXPECT_EQ(a.groupId(), 20u);
        EXPECT_EQ(a.mode(), 04755u);
        EXPECT_EQ(a.fourthOwnershipWord(), 9u);
        EXPECT_TRUE(a.isSymbolicLink());
        EXPECT_EQ(a.verificationMode(), 3u);
        EXPECT_TRUE(a.isExecutable());
        EXPECT_TRUE(a.isNeverOverwrite());
        EXPECT_EQ(a.securityDescriptor(), QByteArray("\x01\x02", 2));
        const VT::File &low = *container->files().value(6);
        // The record named folder 12, which is below 99, so it is stored as the root ID 99 and its
        // path has no folder part.
        EXPECT_EQ(low.folderId(), 99u);
        EXPECT_EQ(low.targetPath(), QStringLiteral("/low"));

        const VT::Folder &f = *container->folders().value(120);
        EXPECT_EQ(f.parentFolderId(), 99u);
        EXPECT_EQ(f.serverWord16(), 4u);
        EXPECT_EQ(f.serverWord20(), 5u);
        EXPECT_EQ(f.groupId(), 80u);
        EXPECT_EQ(f.mode(), 0775u);
        EXPECT_EQ(f.verificationMode(), 1u);
        EXPECT_EQ(f.securityDescriptor(), QByteArray("\xaa", 1));
        EXPECT_EQ(f.targetPath(), QStringLiteral("/Applications"));
    }
}

// Processes two containers with one object. The first has properties but no records, the second
// has a record but no properties, so whatever the second run does not supply must come from the
// first.
TEST_F(ContainerReader, EmptyTablesStillTakeTheNameAndNoPropertiesKeepThePreviousOnes)
{
    const QList<QByteArray> files = vttest::makeFilesetContainers(
        {header({{QStringLiteral("properties"),
                  QJsonObject{{QStringLiteral("name"), QStringLiteral("Tools")}, {QStringLiteral("reboot"), true}}}}),
         header({{QStringLiteral("files"), QJsonArray{fileRecord(1, QStringLiteral("x"))}}})});
    ASSERT_EQ(files.size(), 2);
    const VT::FilesetContainerPtr container = makeContainer();
    ASSERT_TRUE(vttest::writeFile(container->containerFolder(), files[0]));
    ASSERT_EQ(container->processFilesetContainer(), 0);
    EXPECT_TRUE(container->files().isEmpty());
    EXPECT_TRUE(container->folders().isEmpty());
    EXPECT_EQ(container->name(), QStringLiteral("Tools"));

    // Overwrites the first container at the same path. Name and reboot flag checked after this can
    // only be left over from the earlier run.
    ASSERT_TRUE(vttest::writeFile(container->containerFolder(), files[1]));
    ASSERT_EQ(container->processFilesetContainer(), 0);
    EXPECT_TRUE(container->requiresReboot());
    EXPECT_EQ(container->name(), QStringLiteral("Tools"));
    EXPECT_EQ(container->files().size(), 1);
}

// The length field claims 4294967280 bytes while one byte is stored. The reader must drop the
// properties and still find the file record that follows, so the result is success and not damage.
TEST_F(ContainerReader, AnOversizedPropertiesLengthIsIgnoredNotAllocated)
{
    const VT::FilesetContainerPtr container = makeContainer();
    writeContainer(*container, header({{QStringLiteral("propertiesHex"), QStringLiteral("00")},
                                       {QStringLiteral("propertiesLength"), qint64(0xfffffff0)},
                                       {QStringLiteral("files"), QJsonArray{fileRecord(1, QStringLiteral("x"))}}}));
    ASSERT_EQ(container->processFilesetContainer(), 0);
    EXPECT_TRUE(container->properties().isEmpty());
    EXPECT_EQ(container->files().size(), 1);
    // The name is cleared here and does not stay "Old name". An unusable properties block thus
    // differs from an absent one, which keeps the previous values.
    EXPECT_TRUE(container->name().isEmpty());
}

// Folder 144 has an empty name, which would be damage for an ordinary folder such as 121 in the
// damage cases. It resolves to the data root itself, so its child 200 gets the path dataRoot()
// plus "/bin".
TEST_F(ContainerReader, SpecialFoldersNeedNoName)
{
    const VT::FilesetContainerPtr container = makeContainer();
    writeContainer(*container,
                   header({{QStringLiteral("folders"), QJsonArray{folderRecord(144, QString(), 99),
                                                                  folderRecord(200, QStringLiteral("bin"), 144)}}}));
    ASSERT_EQ(container->processFilesetContainer(), 0);
    EXPECT_EQ(container->folders().value(200)->targetPath(), dataRoot() + QStringLiteral("/bin"));
}

// One container that must be rejected: the label shown on failure, the description to build it
// from and the log fragments that must appear.
struct DamageCase
{
    const char *what;
    QJsonObject description;
    QStringList lines; // expected in the log, in any order
};

// Puts a valid record before the one under test. The reader has then already accepted a file when
// it meets the damage, so an empty files() afterwards proves that partial results are thrown away.
QJsonObject withFile(const QJsonObject &file, const QJsonObject &rest = {})
{
    QJsonObject d = header(rest);
    d.insert(QStringLiteral("files"), QJsonArray{fileRecord(1, QStringLiteral("ok")), file});
    return d;
}

// Places a valid file and a valid folder before the folder under test, so the file table has been
// read when the folder step fails. Both tables must still end up empty.
QJsonObject withFolder(const QJsonObject &folder, const QJsonObject &rest = {})
{
    QJsonObject d = header(rest);
    d.insert(QStringLiteral("files"), QJsonArray{fileRecord(1, QStringLiteral("ok"))});
    d.insert(QStringLiteral("folders"), QJsonArray{folderRecord(120, QStringLiteral("fine")), folder});
    return d;
}

// Takes the record by value and returns the changed copy, so the shared file and folder templates
// stay intact from one case to the next.
QJsonObject set(QJsonObject record, const char *key, const QJsonValue &value)
{
    record.insert(QLatin1String(key), value);
    return record;
}

// Runs a table of bad containers and demands the same clean-up after each: -1, the file deleted,
// nothing loaded, the old name kept and the display restored.
TEST_F(ContainerReader, AWrongOrDamagedContainerIsDeletedWithItsLines)
{
    const QString name = QStringLiteral("Fileset Old name, ID 12, revision r1, ID 77");
    // Both prefixes stop before the path, which depends on the test's data root. The step number
    // tells which table failed: 1 for files, 2 for folders.
    const QString step1 = QStringLiteral("(Step 1) Damaged Fileset Container!  The container will be deleted.  "
                                         "(Fileset ID: 12, path: ");
    const QString step2 = QStringLiteral("(Step 2) Damaged Fileset Container!  The container will be deleted.  "
                                         "(Fileset ID: 12, path: ");
    const QJsonObject file = fileRecord(2, QStringLiteral("f"));
    const QJsonObject folder = folderRecord(121, QStringLiteral("d"));
    // The first three cases fail on the header and have their own messages; the rest fail inside a
    // record table. Huge values such as 0xffffffff check that a length or count is compared with
    // the data present before it is used. The names "." and ".." are refused because they are path
    // steps and not names. The nameHex case reads, in 16-bit units, 0061 0000 0062 0000: a,
    // U+0000, b, U+0000.
    const DamageCase cases[] = {
        {"short header",
         header({{QStringLiteral("truncate"), 59}}),
         {QStringLiteral("Wrong Fileset Container, %1, version:3 header size read!").arg(name),
          QStringLiteral("expected: 60 read: 59")}},
        {"other revision",
         header({{QStringLiteral("revisionId"), 78}}),
         {QStringLiteral("Wrong Fileset Container RevisionID downloaded!"),
          QStringLiteral("expected: 77 downloaded: 78")}},
        {"other version",
         header({{QStringLiteral("version"), 4}}),
         {QStringLiteral("Wrong Fileset Container version downloaded: %1").arg(name),
          QStringLiteral("expected: 3 downloaded: 4")}},
        {"truncated file record", withFile(file, {{QStringLiteral("truncate"), 60 + 130 + 100}}), {step1}},
        {"file record without magic", withFile(set(file, "magic", QStringLiteral("VTxx"))), {step1}},
        {"record length below the fixed part", withFile(set(file, "recordLength", 10)), {step1}},
        {"record length past the end", withFile(set(file, "recordLength", qint64(0xffffffff))), {step1}},
        {"name longer than the record", withFile(set(file, "nameLength", 1000)), {step1}},
        {"descriptor longer than the record", withFile(set(file, "descriptorLength", qint64(0xfffffff0))), {step1}},
        {"more files than records", withFile(file, {{QStringLiteral("fileCount"), qint64(0xffffffff)}}), {step1}},
        {"empty file name", withFile(set(file, "name", QString())), {step1}},
        {"file name .", withFile(set(file, "name", QStringLiteral("."))), {step1}},
        {"file name ..", withFile(set(file, "name", QStringLiteral(".."))), {step1}},
        {"file name with U+0000", withFile(set(file, "nameHex", QStringLiteral("0061000000620000"))), {step1}},
        {"truncated folder record", withFolder(folder, {{QStringLiteral("truncate"), 60 + 118 + 86 + 50}}), {step2}},
        {"folder record without magic", withFolder(set(folder, "magic", QStringLiteral("XXXX"))), {step2}},
        {"folder name ..", withFolder(set(folder, "name", QStringLiteral(".."))), {step2}},
        {"empty folder name", withFolder(set(folder, "name", QString())), {step2}},
        {"folder descriptor past the record", withFolder(set(folder, "descriptorLength", 5000)), {step2}},
    };
    QList<QJsonObject> descriptions;
    for (const DamageCase &c : cases)
        descriptions.append(c.description);
    const QList<QByteArray> files = vttest::makeFilesetContainers(descriptions);
    // The loop pairs files[i] with cases[i], so the two lists must have the same length and order.
    ASSERT_EQ(files.size(), descriptions.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const DamageCase &c = cases[i];
        SCOPED_TRACE(c.what);
        // A new container for each case, so no state from an earlier rejection can hide a missing
        // reset.
        const VT::FilesetContainerPtr container = makeContainer();
        containertest::RecordingDisplay display;
        display.m_text = QStringLiteral("Running...");
        container->setStatusDisplay(&display);
        ASSERT_TRUE(vttest::writeFile(container->containerFolder(), files[i]));
        vttest::LogCapture log;

        EXPECT_EQ(container->processFilesetContainer(), -1);
        const QString text = log.text();
        for (const QString &line : c.lines)
            EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(container->containerFolder()));
        EXPECT_FALSE(container->isLoaded());
        EXPECT_TRUE(container->files().isEmpty());
        EXPECT_TRUE(container->folders().isEmpty());
        // The name must not change on failure, since a later run or log line still identifies the
        // fileset by it.
        EXPECT_EQ(container->name(), QStringLiteral("Old name"));
        // The text set before the call must be back on the failure path too, not just after
        // success.
        EXPECT_EQ(display.m_text, QStringLiteral("Running..."));
        EXPECT_EQ(display.m_max, 0);
        EXPECT_EQ(display.m_current, 0);
    }
}

// A container that cannot be opened also returns -1, but it is not deleted. The return value alone
// therefore does not tell whether the file is gone.
TEST_F(ContainerReader, AContainerThatDoesNotOpenIsKept)
{
    const VT::FilesetContainerPtr container = makeContainer();
    ASSERT_TRUE(QDir().mkpath(container->containerFolder())); // a folder does not open as a file
    vttest::LogCapture log;
    EXPECT_EQ(container->processFilesetContainer(), -1);
    // The expected text stops at the opening bracket because the system's error message after it
    // varies by platform.
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("Cannot open fileset container for reading: %1  (").arg(container->containerFolder())));
    EXPECT_TRUE(QFileInfo(container->containerFolder()).isDir());
    EXPECT_EQ(container->totalFileSize(), 0);
}

TEST_F(ContainerReader, ShowsItsActivityAndPutsTheOldOneBack)
{
    const VT::FilesetContainerPtr container = makeContainer();
    containertest::RecordingDisplay display;
    // Assigned directly to the member, so this text is not recorded in m_texts. The list checked
    // below holds only what processing itself sets: its own activity, then the old text.
    display.m_text = QStringLiteral("Running...");
    container->setStatusDisplay(&display);
    writeContainer(*container,
                   header({{QStringLiteral("files"),
                            QJsonArray{fileRecord(1, QStringLiteral("a")), fileRecord(2, QStringLiteral("b"))}},
                           {QStringLiteral("folders"), QJsonArray{folderRecord(120, QStringLiteral("c"))}}}));
    ASSERT_EQ(container->processFilesetContainer(), 0);
    EXPECT_EQ(display.m_texts, (QStringList{QStringLiteral("Processing Fileset Old name, ID 12, revision r1, ID 77"),
                                            QStringLiteral("Running...")}));
    EXPECT_EQ(display.m_max, 0);
    EXPECT_EQ(display.m_current, 0);
}

// Files named .vtplaceholder are not kept as files. One that is not self-healing marks its folder
// and then each parent up to the root; a self-healing one marks nothing.
TEST_F(ContainerReader, PlaceholdersMarkTheirFolderAndItsAncestorsOnly)
{
    // Sets no flags of its own and counts as self-healing, so folder 122 must stay unmarked. The
    // next two carry flags 2 and 1, and both values lead to marking.
    QJsonObject healing = fileRecord(10, QStringLiteral(".vtplaceholder"), 122);
    QJsonObject kept = fileRecord(11, QStringLiteral(".vtplaceholder"), 121);
    kept.insert(QStringLiteral("flags"), 2);
    QJsonObject looped = fileRecord(12, QStringLiteral(".vtplaceholder"), 132);
    looped.insert(QStringLiteral("flags"), 1);
    const VT::FilesetContainerPtr container = makeContainer();
    writeContainer(
        *container,
        header({{QStringLiteral("files"), QJsonArray{healing, kept, looped, fileRecord(1, QStringLiteral("x"))}},
                {QStringLiteral("folders"),
                 QJsonArray{folderRecord(120, QStringLiteral("A")), folderRecord(121, QStringLiteral("B"), 120),
                            folderRecord(122, QStringLiteral("C")), folderRecord(123, QStringLiteral("D"), 121),
                            // Parent IDs that form a loop end the walk.
                            folderRecord(130, QStringLiteral("L1"), 131), folderRecord(131, QStringLiteral("L2"), 130),
                            folderRecord(132, QStringLiteral("L3"), 130)}}}));
    vttest::LogCapture log;
    ASSERT_EQ(container->processFilesetContainer(), 0);
    // The three placeholders are consumed during processing, which leaves the ordinary file 1.
    EXPECT_EQ(container->files().keys(), QList<quint32>{1});
    QList<quint32> marked;
    for (const VT::FolderPtr &folder : container->folders())
        if (folder->hasPlaceholder())
            marked.append(folder->folderId());
    // File 11 marks 121 and its parent 120, but not 123, which is a child of 121. File 12 marks
    // 132, then 130, then 131, whose parent is 130 again, so the walk must stop there instead of
    // running forever. Folder 122 is absent because its placeholder is self-healing. The
    // comparison also relies on folders() being iterated in ascending ID order.
    EXPECT_EQ(marked, (QList<quint32>{120, 121, 130, 131, 132}));
    EXPECT_TRUE(log.text().contains(
        QStringLiteral("There is a .vtplaceholderfile (fileId = 10, folderId = 122) - selfHealing, so don't care")));
    EXPECT_TRUE(log.text().contains(QStringLiteral(
        "There is a .vtplaceholderfile (fileId = 11, folderId = 121) - not selfHealing, set flag for the folder")));
}

} // namespace
