/*
 * Pins the catalog file format and how the catalog reads, saves and recovers it. Expected files
 * are assembled record by record with the catalogfile helpers and compared with what the catalog
 * writes, or written to disk for it to read. The catalogs get no path from the tests; they work on
 * the file of the fixture's test root, so a file must be in place before a catalog is constructed,
 * since construction already reads it. A catalog made without ReadWrite access serves as the
 * reader, one made with it also saves.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "servers/StatusServer.h"
#include "testing/CatalogFileBytes.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

namespace cf = vttest::catalogfile;
using cf::Order;
using VT::ActionRecord;

// Both strings stay null, and no test here looks at them. The order of the numbers is revision,
// version, fileset, then status and time.
VT::FilesetContainerPtr container(quint32 revision, quint32 version, quint32 fileset, int status, qint64 time)
{
    return VT::FilesetContainerPtr::create(nullptr, revision, version, fileset, QString(), QString(), status, time);
}

// The fixed false and 4 are deliberately unlike what a reader produces: an action read back has
// updateSelf true and distanceToTarget 0, which shows that neither value travels through the file.
VT::ActionContainerPtr action(quint32 time, ActionRecord::ActionType type, quint32 revision, quint32 version,
                              quint32 fileset, VT::ActionDependencies dependencies = {}, quint32 reboot = 0,
                              quint32 association = 0, std::string text = {})
{
    return std::make_shared<VT::ActionContainer>(time, type, revision, version, fileset, QStringLiteral("n"),
                                                 QStringLiteral("r"), dependencies, false, reboot, association, 4,
                                                 text);
}

// GoogleTest builds a new fixture object for each test, so the tests don't see one another's
// catalog or journal.
class CatalogFile : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with an invalid
    // root.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    // The assertion leaves just this helper. After a failed write the calling test is marked as
    // failed but carries on.
    void writeCatalogFile(const QByteArray &bytes) { ASSERT_TRUE(vttest::writeFile(m_root.catalogFile(), bytes)); }

    CatalogTestRoot m_root;
};

TEST_F(CatalogFile, AnEmptyCatalogIsItsHeaderAndTwoZeroCounts)
{
    VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
    ASSERT_TRUE(catalog.saveCatalog());
    const QByteArray bytes = vttest::readFile(m_root.catalogFile());
    // 80 bytes of header plus a four-byte zero count for the image paths and another for the
    // pending software updates.
    EXPECT_EQ(bytes.size(), 88);
    EXPECT_EQ(bytes.toHex(), (cf::header({}) + cf::emptyLists()).toHex());
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(m_root.catalogFile()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: the
    // owner may write, everybody may read.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(CatalogFile, EveryRecordKindByteForByteAndBack)
{
    // Longer than 255 characters, so a length cut down to one byte would show.
    const std::string timeslots(300, 'x');
    {
        VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
        catalog.setModelNumberForTest(4711);
        // The file holds the two halves of this number in separate header fields: 7 as userIdLow
        // and 5 as userIdHigh.
        catalog.setUserIdForTest(0x0000000500000007ull);
        catalog.setReservedModelValue(99);
        auto active = container(20, 2, 2, VT::kStatusIdle, 1700000000);
        active->setActiveFlag(true);
        active->setRebootDeadline(1800000000);
        // Inserted before revision 10 on purpose. The file is expected to list 10 first, so
        // records go out by revision and not in the order of insertion.
        catalog.inventoryRecords().insert(20, active);
        // The time needs 33 bits and the file keeps the low 32, so 0x100000005 comes back as 5.
        // The active flag is never set by hand here, yet the record is expected to have it,
        // because the status is the active one.
        catalog.inventoryRecords().insert(10, container(10, 1, 1, VT::kStatusActive, 0x1'0000'0005ll));
        catalog.deferredInventoryRecords().insert(30, container(30, 3, 3, VT::kStatusDownloading, 5));
        catalog.failedRequirementsRecords().insert(40, container(40, 4, 4, VT::kStatusRequirementsNotMetScript, 6));
        // The only action with dependencies and a time-slot string, the two parts of variable
        // length that follow an action's fixed record. The reader has to get past both to find the
        // second action.
        catalog.addAction(action(0, ActionRecord::DownloadFiles, 10, 1, 1, {{20, 2, 2}, {30, 3, 3}}, 7, 8, timeslots));
        catalog.addAction(action(1700000000, ActionRecord::UpdateFilesetDependencies, 30, 3, 3));
        // Key 5 goes in before key 2, but the map writes in key order. The accented letter checks
        // text outside ASCII, and the null path under key 2 checks that null is kept apart from
        // empty.
        catalog.imagePaths().insert(5, QStringLiteral("/imaging/é"));
        catalog.imagePaths().insert(2, QString());
        catalog.pendingSoftwareUpdates().insert(77);
        ASSERT_TRUE(catalog.rewriteCatalog());
    }

    // The order of the sections is part of the format: header, inventory, deferred, worklist,
    // image paths, pending updates, and the failed requirements last. The header counts the four
    // kinds of records, while the image paths and pending updates each bring their own count. A
    // null string is stored as the length 0xFFFFFFFF with no text after it.
    const QByteArray expected =
        cf::header({.modelNumber = 4711,
                    .userIdLow = 7,
                    .reservedModelValue = 99,
                    .inventoryCount = 2,
                    .worklistCount = 2,
                    .deferredCount = 1,
                    .failedCount = 1,
                    .userIdHigh = 5})
        + cf::fileset({.revisionId = 10, .version = 1, .active = 1, .status = 4, .statusTime = 5, .filesetId = 1})
        + cf::fileset({.revisionId = 20,
                       .version = 2,
                       .active = 1,
                       .status = 1,
                       .statusTime = 1700000000,
                       .rebootDeadline = 1800000000,
                       .filesetId = 2})
        + cf::fileset({.revisionId = 30, .version = 3, .status = 2, .statusTime = 5, .filesetId = 3})
        + cf::fullAction({.time = 0,
                          .revisionId = 10,
                          .version = 1,
                          .type = 1,
                          .rebootDeadline = 7,
                          .filesetId = 1,
                          .associationId = 8},
                         {cf::dependency(20, 2, 2), cf::dependency(30, 3, 3)}, QByteArray::fromStdString(timeslots))
        + cf::fullAction({.time = 1700000000, .revisionId = 30, .version = 3, .type = 6, .filesetId = 3}, {}, {})
        + cf::u32(2) + cf::u32(2) + cf::u32(0xFFFFFFFF) + cf::u32(5) + cf::string(QStringLiteral("/imaging/é"))
        + cf::pendingList({77})
        + cf::fileset({.revisionId = 40, .version = 4, .status = 95, .statusTime = 6, .filesetId = 4});
    // Compared as hexadecimal text, so a failure prints readable bytes and the place where they
    // differ can be found.
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()).toHex().toStdString(), expected.toHex().toStdString());

    // A fresh object, so what follows comes from the file and not from the writer's memory.
    const VT::Catalog again;
    EXPECT_EQ(again.modelNumber(), 4711u);
    EXPECT_EQ(again.userId(), 0x0000000500000007ull);
    EXPECT_EQ(again.reservedModelValue(), 99u);
    ASSERT_EQ(again.inventory().size(), 2);
    EXPECT_TRUE(again.container(20)->activeFlag());
    EXPECT_EQ(again.container(20)->rebootDeadline(), 1800000000u);
    EXPECT_EQ(again.container(10)->statusTime(), 5);
    ASSERT_EQ(again.worklist().size(), 2);
    const VT::ActionContainerPtr first = again.worklist().at(0);
    EXPECT_EQ(first->allowedTimeslots, timeslots);
    EXPECT_EQ(first->dependencies, (VT::ActionDependencies{{20, 2, 2}, {30, 3, 3}}));
    // Checked apart from the list comparison above, so the fileset ID is covered whatever the
    // equality of dependencies takes into account.
    EXPECT_EQ(first->dependencies.at(1).filesetId, 3u);
    EXPECT_EQ(first->rebootDeadline, 7u);
    EXPECT_EQ(first->associationId, 8u);
    EXPECT_TRUE(first->updateSelf) << "not stored: an action read back updates itself";
    EXPECT_EQ(first->distanceToTarget, 0u);
    EXPECT_EQ(again.fileContent().imagePaths,
              (QMap<quint32, QString>{{2, QString()}, {5, QStringLiteral("/imaging/é")}}));
    // Qt treats a null and an empty QString as equal, so the map comparison alone would not notice
    // a null path coming back empty.
    EXPECT_TRUE(again.fileContent().imagePaths.value(2).isNull());
    EXPECT_EQ(again.fileContent().pendingSoftwareUpdates, QSet<quint32>{77});
    ASSERT_EQ(again.filesetsNotMeetingRequirements().size(), 1);
    EXPECT_EQ(again.filesetsNotMeetingRequirements().at(0)->status(), 95);
}

// Files from the layout, each with what the reader makes of it.
TEST_F(CatalogFile, Fixtures)
{
    const QString path = m_root.catalogFile();
    // One intact action. Behind a header that claims 0xFFFFFFFF of them, the reader gets one good
    // record and then meets the end of the file.
    const QByteArray vtal = cf::action({.revisionId = 9, .version = 1, .type = 2, .filesetId = 90});
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool read;
        QString message; // logged at INFO when not read
        quint32 modelNumber;
        int inventory;
        int worklist;
    };
    // A failed read leaves nothing of the header or records behind: the cases that claim model 8
    // expect 0. Byte order is found per record, as one file mixes both. Counts and lengths near
    // the 32-bit limit must end in an orderly refusal when the data runs out. Of the three actions
    // with types 7, 0xFFFF and 6, the first two are dropped without failing the file, but their
    // variable parts still have to be skipped to reach the third.
    const Case cases[] = {
        {"little-endian file",
         cf::header({.modelNumber = 3, .inventoryCount = 1, .worklistCount = 1}, Order::LittleEndian)
             + cf::fileset({.revisionId = 5, .version = 1, .filesetId = 50}, Order::LittleEndian)
             + cf::fullAction({.revisionId = 5, .type = 1}, {cf::dependency(6, 1, 60)}, "ab", Order::LittleEndian)
             + cf::emptyLists(),
         true,
         {},
         3,
         1,
         1},
        {"mixed orders per record",
         cf::header({.modelNumber = 4, .inventoryCount = 2}) + cf::fileset({.revisionId = 5}, Order::LittleEndian)
             + cf::fileset({.revisionId = 6}) + cf::emptyLists(),
         true,
         {},
         4,
         2,
         0},
        {"bad header magic", cf::header({.endMagic = "VTCX"}) + cf::emptyLists(), false,
         "Invalid catalog header when reading catalog file: " + path, 0, 0, 0},
        {"short header", cf::header({}).left(79), false, "Invalid catalog header when reading catalog file: " + path, 0,
         0, 0},
        {"overstated inventory count",
         cf::header({.modelNumber = 8, .inventoryCount = 3}) + cf::fileset({.revisionId = 1}), false,
         "Invalid fileset entry when reading catalog file: " + path, 0, 0, 0},
        {"huge deferred count", cf::header({.modelNumber = 8, .deferredCount = 0xFFFFFFFF}) + cf::fileset({}), false,
         "Invalid fileset entry when reading catalog file: " + path, 0, 0, 0},
        {"damaged fileset magic", cf::header({.inventoryCount = 1}) + cf::fileset({}).replace(48, 4, "VTiX"), false,
         "Invalid fileset entry when reading catalog file: " + path, 0, 0, 0},
        {"huge worklist count", cf::header({.modelNumber = 8, .worklistCount = 0xFFFFFFFF}) + vtal, false,
         "Invalid worklist entry when reading catalog file: " + path, 0, 0, 0},
        {"huge dependency count",
         cf::header({.modelNumber = 8, .worklistCount = 1}) + cf::action({.dependencyCount = 0xFFFFFFFF})
             + cf::dependency(1, 1, 1),
         false, "Invalid action dependency list in the worklist when reading catalog file " + path, 0, 0, 0},
        {"huge time-slot length",
         cf::header({.modelNumber = 8, .worklistCount = 1}) + cf::action({.timeslotLength = 0xFFFFFFF0}) + "BEGIN",
         false, "Invalid action allowed timeslots string in the worklist when reading catalog file " + path, 0, 0, 0},
        {"overstated failed count after the lists",
         cf::header({.modelNumber = 8, .failedCount = 2}) + cf::imagePaths({{1, QStringLiteral("/i")}})
             + cf::pendingList({3}) + cf::fileset({.revisionId = 1}),
         false, "Invalid fileset entry when reading catalog file: " + path, 0, 0, 0},
        {"duplicate revision",
         cf::header({.modelNumber = 2, .inventoryCount = 2}) + cf::fileset({.revisionId = 5, .version = 1})
             + cf::fileset({.revisionId = 5, .version = 2}) + cf::emptyLists(),
         true,
         {},
         2,
         1,
         0},
        {"unknown action types dropped",
         cf::header({.modelNumber = 2, .worklistCount = 3}) + cf::fullAction({.revisionId = 1, .type = 7}, {}, "x")
             + cf::fullAction({.revisionId = 2, .type = 0xFFFF}, {}, {})
             + cf::fullAction({.revisionId = 3, .type = 6}, {}, {}) + cf::emptyLists(),
         true,
         {},
         2,
         0,
         1},
        {"trailing bytes ignored", cf::header({.modelNumber = 6}) + cf::emptyLists() + "rest", true, {}, 6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeCatalogFile(c.bytes);
        // Set up before the catalog, so messages logged during construction are caught as well.
        vttest::LogCapture log(VT::Log::Info);
        VT::Catalog catalog;
        // This is the second read of the same file, as the constructor has already done one. The
        // counts below therefore also show that reading starts afresh: a worklist of one must not
        // grow to two.
        EXPECT_EQ(catalog.readCatalog(), c.read);
        EXPECT_EQ(catalog.modelNumber(), c.modelNumber);
        EXPECT_EQ(catalog.inventory().size(), c.inventory);
        EXPECT_EQ(catalog.worklist().size(), c.worklist);
        if (!c.read)
            EXPECT_TRUE(log.messages(QStringLiteral("INFO")).contains(c.message)) << log.text().toStdString();
    }

    // The table could only show that one of two records with the same revision remains. The
    // differing versions tell which.
    writeCatalogFile(cf::header({.inventoryCount = 2}) + cf::fileset({.revisionId = 5, .version = 1})
                     + cf::fileset({.revisionId = 5, .version = 2}) + cf::emptyLists());
    EXPECT_EQ(VT::Catalog().container(5)->version(), 1u) << "the first of two records wins";

    // Dropping an action still leaves a trace in the log, naming the type and the revision.
    vttest::LogCapture log(VT::Log::Info);
    writeCatalogFile(cf::header({.worklistCount = 1}) + cf::fullAction({.revisionId = 1, .type = 7}, {}, "x")
                     + cf::emptyLists());
    const VT::Catalog dropped;
    EXPECT_TRUE(log.contains(QStringLiteral("unknown action type 7 (revision ID 1)")));
}

TEST_F(CatalogFile, ListsSurviveAFailureAfterThem)
{
    // The header promises one failed-requirements record, but the file ends after the pending
    // list. By then both lists have been read.
    writeCatalogFile(
        cf::header({.modelNumber = 8, .inventoryCount = 1, .failedCount = 1}) + cf::fileset({.revisionId = 1})
        + cf::imagePaths({{1, QStringLiteral("/i")}, {1, QStringLiteral("/j")}}) + cf::pendingList({3, 4}));
    const VT::Catalog catalog;
    // The late failure resets the model number and the inventory, although both had been read
    // without error, while the lists keep their contents.
    EXPECT_EQ(catalog.modelNumber(), 0u);
    EXPECT_TRUE(catalog.inventory().isEmpty());
    const VT::CatalogFileContent content = catalog.fileContent();
    // The opposite of the inventory, where the first of two records with one revision is kept.
    EXPECT_EQ(content.imagePaths, (QMap<quint32, QString>{{1, QStringLiteral("/j")}}))
        << "a key read twice keeps the last";
    EXPECT_EQ(content.pendingSoftwareUpdates, (QSet<quint32>{3, 4}));

    // A damaged list empties itself and leaves the records after it unread.
    writeCatalogFile(cf::header({.modelNumber = 8}) + cf::u32(2) + cf::u32(1) + cf::string(QStringLiteral("/i"))
                     + cf::u32(2) + cf::u32(0x7FFFFFF0));
    // The image paths claim two entries. The first is complete, the second has key 2 and a length
    // of 0x7FFFFFF0 with no text behind it.
    const VT::Catalog damaged;
    // Unlike a damaged record, a damaged list does not undo the header, so model 8 stays. The good
    // first path is given up together with the broken one.
    EXPECT_EQ(damaged.modelNumber(), 8u);
    EXPECT_TRUE(damaged.fileContent().imagePaths.isEmpty());
    EXPECT_TRUE(damaged.fileContent().pendingSoftwareUpdates.isEmpty());
}

TEST_F(CatalogFile, AShortDependencyEntryOfTheOldWriter)
{
    // The first action's dependency lacks the fileset ID. A reader that took it for a full entry
    // would eat into the next action, so a complete second action follows to show that the
    // position is still right.
    writeCatalogFile(cf::header({.modelNumber = 1, .worklistCount = 2})
                     + cf::action({.revisionId = 4, .type = 2, .dependencyCount = 1}) + cf::shortDependency(7, 3)
                     + cf::fullAction({.time = 5, .revisionId = 9, .version = 1, .type = 2, .filesetId = 90}, {}, "")
                     + cf::emptyLists());
    const VT::Catalog catalog;
    ASSERT_EQ(catalog.worklist().size(), 2);
    // With no fileset ID stored, the revision ID takes its place: revision 7, version 3 becomes
    // {7, 3, 7}.
    EXPECT_EQ(catalog.worklist().at(0)->dependencies, (VT::ActionDependencies{{7, 3, 7}}));
    EXPECT_EQ(catalog.worklist().at(0)->dependencies.at(0).filesetId, 7u);
    // These values come out right only if the reader consumed exactly the short entry before this
    // record.
    EXPECT_EQ(catalog.worklist().at(1)->revisionId, 9u);
    EXPECT_EQ(catalog.worklist().at(1)->filesetId, 90u);
    EXPECT_EQ(catalog.worklist().at(1)->time, 5u);
}

TEST_F(CatalogFile, TheDaemonsCatalogTellsTheStatusServiceItsModelNumber)
{
    {
        VT::Catalog writer(VT::Catalog::Access::ReadWrite);
        writer.setModelNumberForTest(4711);
        ASSERT_TRUE(writer.saveCatalog());
    }
    // The status server is one object for the whole process, so its number is cleared here.
    // Otherwise a value left by the writer or an earlier test could pass for the result.
    VT::StatusServer::instance()->setModelNumber(0);
    {
        const VT::Catalog report;
        EXPECT_EQ(report.modelNumber(), 4711u);
    }
    EXPECT_EQ(VT::StatusServer::instance()->modelNumber(), 0) << "the report only reads";
    // Constructing the catalog with ReadWrite access is enough: it reads 4711 from the file and
    // hands it to the status server without a further call.
    const VT::Catalog daemon(VT::Catalog::Access::ReadWrite);
    EXPECT_EQ(VT::StatusServer::instance()->modelNumber(), 4711);
}

TEST_F(CatalogFile, MissingFileAndSavesThatCannotHappen)
{
    {
        // A missing file makes the read return false and leaves a message, and the refused save
        // must not create the file either.
        vttest::LogCapture log(VT::Log::Info);
        VT::Catalog catalog;
        EXPECT_FALSE(catalog.readCatalog());
        EXPECT_TRUE(log.messages().contains(QStringLiteral("cannot find the catalog file: ") + m_root.catalogFile()));
        EXPECT_FALSE(catalog.saveCatalog()) << "the report catalog never writes";
        EXPECT_FALSE(QFile::exists(m_root.catalogFile()));
    }
    // A folder where the file should be: the save fails, nothing replaces it.
    ASSERT_TRUE(QDir().mkpath(m_root.catalogFile()));
    // A folder can't be opened for writing even by root, so this failure doesn't depend on who
    // runs the test, as one made with file permissions would.
    vttest::LogCapture log(VT::Log::Info);
    VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
    // The failure is logged as FATAL but still comes back as a return value; the process goes on.
    EXPECT_FALSE(catalog.saveCatalog());
    EXPECT_TRUE(log.messages(QStringLiteral("FATAL")).contains(QStringLiteral("Error opening theCatalog for writing.")))
        << log.text().toStdString();
}

TEST_F(CatalogFile, AnUnreadableCatalogIsKeptAsideBeforeTheNextSave)
{
    writeCatalogFile("garbage");
    // The journal belongs to the catalog that can't be read, so it has to be set aside with it and
    // not remain next to the new file.
    ASSERT_TRUE(vttest::writeFile(m_root.journalFile(), "old journal"));
    VT::Catalog catalog(VT::Catalog::Access::ReadWrite);
    // Looked at between construction and save, as this is the one moment that shows that opening a
    // damaged catalog changes nothing on disk.
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()), "garbage") << "untouched until the next save";
    ASSERT_TRUE(catalog.saveCatalog());
    EXPECT_EQ(vttest::readFile(m_root.catalogFile() + ".unreadable"), "garbage");
    EXPECT_EQ(vttest::readFile(m_root.journalFile() + ".unreadable"), "old journal");
    // The size of an empty catalog: nothing of the garbage was carried over into the new file.
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()).size(), 88);
    EXPECT_FALSE(QFile::exists(m_root.journalFile()));
}

} // namespace
