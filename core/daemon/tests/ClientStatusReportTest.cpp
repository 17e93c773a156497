/*
 * Pins the exact text of the client status report, once for an empty catalog and once for a
 * catalog in which each list has entries. The catalog is filled through its test setters and
 * addAction, so no server or stored inventory is involved. The fixture points the data root at an
 * empty temporary folder for the length of each test.
 */
#include "core/daemon/ClientStatusReport.h"

#include "QtClient/Catalog/Catalog.h"
#include "testing/PathsOverride.h"

#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace {

// The order of the ids differs between this helper and create, which takes revision, version and
// then fileset. container(7, 70, "Editor", 2, ...) is reported as ID 7, revision ID 70, version 2.
VT::FilesetContainerPtr container(quint32 fileset, quint32 revision, const char *name, quint32 version, int status)
{
    return VT::FilesetContainerPtr::create(nullptr, revision, version, fileset, QLatin1String(name),
                                           QStringLiteral("r"), status, 0);
}

// The report reads each container's file first; these revisions have none.
class ClientStatusReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable folder.
        ASSERT_TRUE(m_dir.isValid());
        VT::Paths::Settings settings = VT::Paths::settings();
        settings.dataRoot = m_dir.path();
        m_paths.emplace(settings);
    }

private:
    // Declared before the override, so the folder is destroyed after the object that points to it.
    QTemporaryDir m_dir;
    std::optional<vttest::PathsOverride> m_paths;
};

TEST_F(ClientStatusReport, AnEmptyCatalog)
{
    const VT::Catalog catalog;
    EXPECT_EQ(VT::clientStatusReport(catalog).toStdString(),
              "\n**************************\n**Vantrell Client Status**\n**************************\n"
              "User ID: 0\nCurrent Model Number: 0\n\nFilesets in Inventory:\n\n"
              "Filesets not meeting requirements:\n\n\nWorklist:\n\n");
}

TEST_F(ClientStatusReport, EveryListWithItsLines)
{
    VT::Catalog catalog;
    catalog.setUserIdForTest(12);
    catalog.setModelNumberForTest(345);
    // Both containers have the same status; the second argument makes the difference, 1 giving
    // "Installed via Kiosk (1)" and 0 giving "Active (0)".
    catalog.addRevisionForTest(container(7, 70, "Editor", 2, VT::kStatusActive), 1);
    catalog.addRevisionForTest(container(8, 80, "Tools", 1, VT::kStatusActive), 0);
    catalog.addNotMeetingForTest(container(9, 90, "Big", 3, VT::kStatusIdle));

    // Time 0 is reported as "immediately". Revision 70 is in the catalog, so the line can show its
    // name.
    catalog.addAction(std::make_shared<VT::ActionContainer>(0, VT::ActionRecord::DownloadFiles, 70, 2, 7, QString(),
                                                            QString(), VT::ActionDependencies{}, true, 0, 0, 0, ""));
    // Revision 50 is not in the catalog, hence the "name still unknown" line. The dependency {80,
    // 1, 8} reads revision, version, fileset.
    catalog.addAction(std::make_shared<VT::ActionContainer>(1700000000, VT::ActionRecord::ActivateFiles, 50, 1, 5,
                                                            QString(), QString(), VT::ActionDependencies{{80, 1, 8}},
                                                            true, 0, 0, 0, ""));

    // Computed, not spelled out, because the local time shown depends on the machine's time zone.
    const QString when = QDateTime::fromSecsSinceEpoch(1700000000).toString(Qt::TextDate);
    const QString expected =
        QStringLiteral("\n**************************\n**Vantrell Client Status**\n**************************\n"
                       "User ID: 12\nCurrent Model Number: 345\n\nFilesets in Inventory:\n\n"
                       "1. Fileset Editor, revision r, ID 7, revision ID 70, version 2 - Installed via Kiosk (1)\n"
                       "2. Fileset Tools, revision r, ID 8, revision ID 80, version 1 - Active (0)\n"
                       "Filesets not meeting requirements:\n\n"
                       "1. Fileset Big, revision r, ID 90 (version 3) - Idle (0)\n"
                       "\nWorklist:\n\n"
                       "1. Fileset Editor, ID 7, revision r, ID 70, version 2 - (downloadFiles immediately)\n"
                       "2. <Fileset name still unknown> ID:5, revision ID:50, version unknown - (activateFiles on ")
        + when + QStringLiteral(")\n\tPending dependencies:\n\t\tFileset ID: 8, revision ID: 80, version: 1\n");
    EXPECT_EQ(VT::clientStatusReport(catalog).toStdString(), expected.toStdString());
}

} // namespace
