#include "core/daemon/ClientStatusReport.h"

#include "QtClient/Catalog/Catalog.h"

#include <gtest/gtest.h>

namespace {

VT::FilesetContainerPtr container(quint32 fileset, quint32 revision, const char *name, const char *version, int status)
{
    auto c = VT::FilesetContainerPtr::create();
    c->filesetId = fileset;
    c->revisionId = revision;
    c->filesetName = QLatin1String(name);
    c->revisionName = QStringLiteral("r");
    c->version = QLatin1String(version);
    c->status = status;
    return c;
}

TEST(ClientStatusReport, AnEmptyCatalog)
{
    const VT::Catalog catalog;
    EXPECT_EQ(VT::clientStatusReport(catalog).toStdString(),
              "\n**************************\n**Vantrell Client Status**\n**************************\n"
              "User ID: 0\nCurrent Model Number: 0\n\nFilesets in Inventory:\n\n"
              "Filesets not meeting requirements:\n\n\nWorklist:\n\n");
}

TEST(ClientStatusReport, EveryListWithItsLines)
{
    VT::Catalog catalog;
    catalog.setUserIdForTest(12);
    catalog.setModelNumberForTest(345);
    catalog.addRevisionForTest(container(7, 70, "Editor", "2", VT::kStatusActive), 1);
    catalog.addRevisionForTest(container(8, 80, "Tools", "1", VT::kStatusActive), 0);
    catalog.addNotMeetingForTest(container(9, 90, "Big", "3", VT::kStatusPending));

    VT::ActionRecord known;
    known.type = VT::ActionRecord::DownloadFiles;
    known.filesetId = 7;
    known.revisionId = 70;
    VT::ActionRecord unknown;
    unknown.type = VT::ActionRecord::ActivateFiles;
    unknown.filesetId = 5;
    unknown.revisionId = 50;
    unknown.scheduledTime = 1700000000;
    unknown.pendingDependencies = {{8, 80, QStringLiteral("1")}};
    catalog.addActionForTest(known);
    catalog.addActionForTest(unknown);

    const QString when = QDateTime::fromSecsSinceEpoch(1700000000).toString(Qt::TextDate);
    const QString expected =
        QStringLiteral("\n**************************\n**Vantrell Client Status**\n**************************\n"
                       "User ID: 12\nCurrent Model Number: 345\n\nFilesets in Inventory:\n\n"
                       "1. Fileset Editor r, ID 7, revision ID 70, version 2 - Installed via Kiosk (1)\n"
                       "2. Fileset Tools r, ID 8, revision ID 80, version 1 - Active (0)\n"
                       "Filesets not meeting requirements:\n\n"
                       "1. Fileset Big r, ID 90 (version 3) - Pending (0)\n"
                       "\nWorklist:\n\n"
                       "1. Fileset Editor r (ID: 7, revision ID: 70), version 2 - (download files immediately)\n"
                       "2. <Fileset name still unknown> ID:5, revision ID:50, version unknown - (activate files on ")
        + when + QStringLiteral(")\n\tPending dependencies:\n\t\tFileset ID: 8, revision ID: 80, version: 1\n");
    EXPECT_EQ(VT::clientStatusReport(catalog).toStdString(), expected.toStdString());
}

} // namespace
