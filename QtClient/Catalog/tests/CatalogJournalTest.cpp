/*
 * Checks that a catalog saved as a base file plus a journal of later changes reads back as the
 * state in memory. The fixture saves a base of twenty records and their actions; each test then
 * changes the catalog, saves, and compares two views of it. One view comes from the live catalog,
 * the other from reading the base bytes and replaying the journal over them without a catalog
 * object. Further tests damage the journal, put it back after a rewrite, or make writes fail part
 * way, and expect the last complete state.
 */
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <csignal>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

using VT::ActionRecord;

// The single dependency is derived from the revision: action(5, ActivateFiles, 3) depends on
// revision 4, so actions of different revisions also differ in their dependencies.
VT::ActionContainerPtr action(quint32 time, ActionRecord::ActionType type, quint32 revision)
{
    return std::make_shared<VT::ActionContainer>(time, type, revision, 1, revision, QString(), QString(),
                                                 VT::ActionDependencies{{revision + 1, 1, 2}}, true, 0, 0, 0,
                                                 std::string(40, 't'));
}

// Built with the catalog, as the catalog builds them: their status changes
// reach it.
VT::FilesetContainerPtr container(VT::Catalog &catalog, quint32 revision, int status)
{
    return VT::FilesetContainerPtr::create(&catalog, revision, 1, revision, QString(), QString(), status, 100);
}

// Rebuilds the saved state from the two files alone, so that it can be checked against state().
// The journal is replayed into the content read from the base, and applyJournal also takes the
// base's raw bytes because a journal belongs to one particular base.
QByteArray stateOnDisk(const CatalogTestRoot &root)
{
    VT::CatalogFileReader::Result base = VT::CatalogFileReader::read(vttest::readFile(root.catalogFile()), {});
    if (QFile::exists(root.journalFile()))
        VT::CatalogFileReader::applyJournal(vttest::readFile(root.journalFile()), vttest::readFile(root.catalogFile()),
                                            base.content);
    return canonical(base.content);
}

class CatalogJournal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_catalog = std::make_unique<VT::Catalog>(VT::Catalog::Access::ReadWrite);
        for (quint32 r = 1; r <= 20; ++r) {
            // Record and action share the number r, so a test can pick any revision from 1 to 20
            // and find both, as with the DownloadFiles action of revision 9.
            m_catalog->inventoryRecords().insert(r, container(*m_catalog, r, VT::kStatusActive));
            m_catalog->addAction(action(r, ActionRecord::DownloadFiles, r));
        }
        ASSERT_TRUE(m_catalog->saveCatalog());
        // Kept to tell an append from a rewrite: as long as the catalog file still equals these
        // bytes, saves have gone to the journal.
        m_baseBytes = vttest::readFile(m_root.catalogFile());
        // The first save has no base to append to, so it writes the file itself and leaves no
        // journal.
        ASSERT_FALSE(QFile::exists(m_root.journalFile()));
    }

    QByteArray state() const { return canonical(m_catalog->fileContent()); }

    // Declared before the catalog so that it is destroyed after it: closing the catalog still
    // works on files below this root.
    CatalogTestRoot m_root;
    std::unique_ptr<VT::Catalog> m_catalog;
    QByteArray m_baseBytes;
};

TEST_F(CatalogJournal, ASaveAppendsOnlyWhatChanged)
{
    m_catalog->addAction(action(5, ActionRecord::ActivateFiles, 3));
    // The setter reports the change to the catalog by itself, so no mark is needed here, unlike
    // the direct write to an action's time further down.
    m_catalog->inventoryRecords().value(4)->setStatus(VT::kStatusPassive);
    m_catalog->inventoryRecords().remove(7);
    m_catalog->deferredInventoryRecords().insert(30, container(*m_catalog, 30, VT::kStatusDownloading));
    ASSERT_TRUE(m_catalog->removeAction(m_catalog->findAction(ActionRecord::DownloadFiles, 9)));
    m_catalog->setModelNumberForTest(12);
    m_catalog->imagePaths().insert(3, QStringLiteral("/imaging/a"));
    ASSERT_TRUE(m_catalog->saveCatalog());

    EXPECT_EQ(vttest::readFile(m_root.catalogFile()), m_baseBytes) << "the file itself is not rewritten";
    const qint64 journal = QFileInfo(m_root.journalFile()).size();
    EXPECT_GT(journal, 0);
    EXPECT_LT(journal, 500) << "one action, a few records, the header and the lists";
    EXPECT_EQ(stateOnDisk(m_root).toHex(), state().toHex());

    // Nothing changed: nothing is written.
    ASSERT_TRUE(m_catalog->saveCatalog());
    EXPECT_EQ(QFileInfo(m_root.journalFile()).size(), journal);

    // An action postponed in place, and a container changed in place.
    const VT::ActionContainerPtr later = m_catalog->findAction(ActionRecord::DownloadFiles, 2);
    later->time = 999;
    // Writing the field leaves the catalog unaware of the change; the mark is what puts the action
    // into the next save.
    m_catalog->markActionChanged(later);
    m_catalog->inventoryRecords().value(2)->setRebootDeadline(77);
    m_catalog->markFilesetChanged(2);
    ASSERT_TRUE(m_catalog->saveCatalog());
    EXPECT_EQ(stateOnDisk(m_root).toHex(), state().toHex());

    // The report reads base and journal and leaves both as they are.
    const QByteArray journalBytes = vttest::readFile(m_root.journalFile());
    {
        // Lives in its own block so that it is also closed before the files are compared; neither
        // opening nor closing it may touch them.
        const VT::Catalog report;
        EXPECT_EQ(canonical(report.fileContent()).toHex(), state().toHex());
        EXPECT_EQ(report.modelNumber(), 12u);
    }
    EXPECT_EQ(vttest::readFile(m_root.journalFile()), journalBytes);
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()), m_baseBytes);

    // A daemon start that finds a journal rewrites the file and removes it.
    const QByteArray before = state();
    m_catalog.reset();
    VT::Catalog next(VT::Catalog::Access::ReadWrite);
    EXPECT_FALSE(QFile::exists(m_root.journalFile()));
    EXPECT_EQ(canonical(next.fileContent()).toHex(), before.toHex());
    EXPECT_EQ(stateOnDisk(m_root).toHex(), before.toHex());
}

TEST_F(CatalogJournal, ACleanStopLeavesNoJournal)
{
    m_catalog->addAction(action(5, ActionRecord::ActivateFiles, 3));
    ASSERT_TRUE(m_catalog->saveCatalog());
    ASSERT_TRUE(QFile::exists(m_root.journalFile()));
    const QByteArray before = state();
    m_catalog.reset();
    EXPECT_FALSE(QFile::exists(m_root.journalFile()));
    EXPECT_EQ(stateOnDisk(m_root).toHex(), before.toHex());
}

TEST_F(CatalogJournal, TheJournalNeverOutgrowsHalfTheFile)
{
    for (quint32 i = 0; i < 200; ++i) {
        // The revisions cycle through 100 to 106, for example 102 for i = 9, so the same few come
        // back with new times.
        m_catalog->addAction(action(i, ActionRecord::CheckRequirements, 100 + i % 7));
        ASSERT_TRUE(m_catalog->saveCatalog());
        // Read anew each round, since a rewrite changes the base size. Right after a rewrite the
        // journal is missing and its size counts as 0, which meets the limit.
        const qint64 base = QFileInfo(m_root.catalogFile()).size();
        ASSERT_LE(QFileInfo(m_root.journalFile()).size(), base / 2) << i;
    }
    EXPECT_EQ(stateOnDisk(m_root).toHex(), state().toHex());
}

TEST_F(CatalogJournal, ATornOrFlippedLastEntryReadsAsTheStateBeforeIt)
{
    m_catalog->addAction(action(5, ActionRecord::ActivateFiles, 3));
    ASSERT_TRUE(m_catalog->saveCatalog());
    const QByteArray before = state();
    const qsizetype firstEnd = QFileInfo(m_root.journalFile()).size();
    m_catalog->addAction(action(6, ActionRecord::ActivateFiles, 4));
    m_catalog->inventoryRecords().remove(5);
    // Three different kinds of change go into one save, so an entry applied in part would show up
    // as a state that is neither the old nor the new one.
    m_catalog->setModelNumberForTest(50);
    ASSERT_TRUE(m_catalog->saveCatalog());
    const QByteArray journal = vttest::readFile(m_root.journalFile());
    ASSERT_GT(journal.size(), firstEnd);
    // The intact journal must give the new state first; otherwise the loops below would pass even
    // if the second entry were never applied.
    ASSERT_EQ(stateOnDisk(m_root).toHex(), state().toHex());

    // Starts from freshly read base content on each call, because applyJournal changes the content
    // it is given.
    auto readWith = [&](const QByteArray &j) {
        VT::CatalogFileReader::Result base = VT::CatalogFileReader::read(m_baseBytes, {});
        VT::CatalogFileReader::applyJournal(j, m_baseBytes, base.content);
        return canonical(base.content);
    };
    // The first cut removes the second entry entirely, the last one leaves out just its final
    // byte.
    for (qsizetype cut = firstEnd; cut < journal.size(); ++cut)
        ASSERT_EQ(readWith(journal.left(cut)).toHex(), before.toHex()) << "cut at " << cut;
    for (qsizetype at = firstEnd; at < journal.size(); ++at) {
        QByteArray flipped = journal;
        // Flipping the lowest bit always gives a different byte, such as 0x41 to 0x40, so every
        // round really damages the entry.
        flipped[at] = char(flipped[at] ^ 0x01);
        ASSERT_EQ(readWith(flipped).toHex(), before.toHex()) << "flipped at " << at;
    }
    // The same journal on another base applies to nothing.
    QByteArray otherBase = m_baseBytes;
    otherBase[8] = char(otherBase[8] ^ 0x01);
    VT::CatalogFileReader::Result other = VT::CatalogFileReader::read(otherBase, {});
    EXPECT_FALSE(VT::CatalogFileReader::applyJournal(journal, otherBase, other.content).namesBase);
}

TEST_F(CatalogJournal, AKillBetweenTheRewriteCommitAndTheJournalRemovalLosesNothing)
{
    // A rewrite that writes the old file's very bytes again, while the
    // journal holds a change that was undone since.
    const VT::ActionContainerPtr extra = action(5, ActionRecord::ActivateFiles, 3);
    m_catalog->addAction(extra);
    ASSERT_TRUE(m_catalog->saveCatalog());
    ASSERT_TRUE(m_catalog->removeAction(extra));
    // Memory is back at the base's content while the journal on disk still adds the action. The
    // rewrite therefore produces identical bytes, and matching the base by its bytes alone would
    // let a leftover journal bring the action back.
    const QByteArray expected = state();

    const QString kept = m_root.path(QStringLiteral("journal.kept"));
    // Runs once the new file is in place but before the journal is removed, and so captures what a
    // kill at that moment would leave behind.
    m_catalog->setAfterRewriteCommitForTest([&] { ASSERT_TRUE(QFile::copy(m_root.journalFile(), kept)); });
    ASSERT_TRUE(m_catalog->rewriteCatalog());
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()), m_baseBytes);
    // QFile::rename refuses an existing target, so success also shows that the rewrite removed the
    // journal and that the hook ran.
    ASSERT_TRUE(QFile::rename(kept, m_root.journalFile()));

    EXPECT_EQ(stateOnDisk(m_root).toHex(), expected.toHex());
    const VT::Catalog report;
    EXPECT_EQ(canonical(report.fileContent()).toHex(), expected.toHex());
}

// A write cut short by the file-size limit: the save fails and the journal
// keeps its last complete entry, so the next save follows it.
TEST_F(CatalogJournal, AShortAppendFailsTheSaveAndIsCutBack)
{
    // The signal setting and the size limit below apply to the whole process and would affect
    // other tests running in it.
    if (vttest::handedToChildProcess())
        return;
    m_catalog->addAction(action(5, ActionRecord::ActivateFiles, 3));
    ASSERT_TRUE(m_catalog->saveCatalog());
    const QByteArray saved = state();
    const qint64 journal = QFileInfo(m_root.journalFile()).size();

    // By default this signal ends the process when a write passes the limit; ignored, the write
    // fails with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Leaves room for ten bytes of the next entry, so the append starts and then breaks off. Only
    // the soft limit is lowered; the hard one stays unlimited so that it can be raised again
    // below.
    rlimit limit{rlim_t(journal + 10), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    m_catalog->addAction(action(6, ActionRecord::ActivateFiles, 4));
    EXPECT_FALSE(m_catalog->saveCatalog());
    EXPECT_EQ(QFileInfo(m_root.journalFile()).size(), journal);
    EXPECT_EQ(stateOnDisk(m_root).toHex(), saved.toHex());

    // A rewrite cut short leaves the old file.
    rlimit tiny{rlim_t(m_baseBytes.size() / 2), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    EXPECT_FALSE(m_catalog->rewriteCatalog());
    EXPECT_EQ(vttest::readFile(m_root.catalogFile()), m_baseBytes);

    rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &open), 0);
    // The action whose save failed is still pending and is written now, behind the last complete
    // entry.
    ASSERT_TRUE(m_catalog->saveCatalog());
    EXPECT_EQ(stateOnDisk(m_root).toHex(), state().toHex());
}

} // namespace
