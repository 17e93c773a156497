// What the catalog reports of its revisions, without a server: install
// types, the full status in its six groups and the paths other revisions
// still own.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/LogCapture.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using VT::Catalog;
using VT::FilesetContainerPtr;

class StatusRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        catalog.emplace();
    }

    FilesetContainerPtr container(quint32 revision, FilesetStatusValue status, quint32 version = 1)
    {
        const FilesetContainerPtr c = FilesetContainerPtr::create(&*catalog, revision, version, revision + 1000,
                                                                  QStringLiteral("Set %1").arg(revision), QString(),
                                                                  status, 0);
        c->setAssociationId(revision + 500);
        return c;
    }
    FilesetContainerPtr install(quint32 revision, FilesetStatusValue status, quint32 version = 1)
    {
        const FilesetContainerPtr c = container(revision, status, version);
        catalog->inventoryRecords().insert(revision, c);
        return c;
    }
    void dependency(quint32 revision, bool direct, QSet<quint32> dependents)
    {
        VT::DependencyRecord &record = catalog->dependencyTableForTest()[revision];
        record.neededAsDependency = true;
        record.assignedDirectly = direct;
        record.dependents = std::move(dependents);
    }
    static gpb_kiosk::KioskFileset kioskFileset(quint32 revision, quint32 version, quint32 trigger)
    {
        gpb_kiosk::KioskFileset k;
        k.set_fileset_revision_id(revision);
        k.set_version(version);
        k.set_trigger_association_id(trigger);
        return k;
    }

    CatalogTestRoot root;
    std::optional<Catalog> catalog;
};

TEST_F(StatusRules, InstallTypes)
{
    // 1: a kiosk offer installed through the kiosk, also a dependency of an
    //    active fileset.
    // 2: a kiosk offer needed as a dependency, deleted from the inventory.
    // 3: a kiosk offer needed by the active 20.
    // 4: a kiosk offer needed by the passive 21 only, not assigned directly.
    // 5: the same, assigned directly too.
    // 6: a dependency and directly assigned; 7: a dependency only.
    // 8: a kiosk offer and nothing else; 9: nothing known.
    // 10: a kiosk offer needed by 22, installed through the kiosk but not
    //    active; 11: a kiosk offer needed by 23, which is not installed.
    install(20, VT::kStatusActive);
    install(21, VT::kStatusPassive);
    install(22, VT::kStatusPassive);
    install(2, VT::kStatusDeleted);
    catalog->kioskInstalled() = {1, 22};
    for (quint32 r : {1, 2, 3, 4, 5, 8, 10, 11})
        catalog->kioskFilesetsForTest().insert(r, kioskFileset(r, 1, 0));
    dependency(1, false, {20});
    dependency(2, false, {20});
    dependency(3, false, {20});
    dependency(4, false, {21});
    dependency(5, true, {21});
    dependency(6, true, {20});
    dependency(7, false, {21});
    dependency(10, false, {22});
    dependency(11, false, {23});

    struct Row
    {
        quint32 revision;
        qint32 installType;
        bool required;
    };
    const Row rows[] = {
        {1, 1, true},  {2, 0, true},  {3, 2, true},  {4, 2, false}, {5, 0, false},  {6, 0, true},
        {7, 2, false}, {8, 0, false}, {9, 0, false}, {10, 2, true}, {11, 2, false}, {20, 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.revision);
        EXPECT_EQ(catalog->installTypeOf(row.revision), row.installType);
        EXPECT_EQ(catalog->installTypeOfRevision(row.revision), row.installType);
        EXPECT_EQ(catalog->isRequiredByActiveFileset(row.revision), row.required);
    }
}

// A record as text, for comparisons that show the difference.
QStringList texts(const gpb_client::FilesetStatusList &list, int from, int to, bool sorted)
{
    QStringList out;
    for (int i = from; i < to && i < list.filesetstatus_size(); ++i)
        out.append(QString::fromStdString(list.filesetstatus(i).ShortDebugString()));
    if (sorted)
        out.sort();
    return out;
}

QString record(quint32 revision, int status, int installType, bool selected, quint32 trigger, int version = -1,
               const QString &scripts = QString())
{
    QString text = QStringLiteral("fs_revision_id: %1 status: %2 percentage: 0").arg(revision).arg(status);
    if (version >= 0)
        text += QStringLiteral(" version: %1").arg(version);
    text += QStringLiteral(" installType: %1").arg(installType);
    if (!scripts.isEmpty())
        text += QLatin1Char(' ') + scripts;
    text += QStringLiteral(" is_selected_by_default: %1 trigger_association_id: %2")
                .arg(selected ? QStringLiteral("true") : QStringLiteral("false"))
                .arg(trigger);
    return text;
}

TEST_F(StatusRules, FullStatusInSixGroups)
{
    // Group 1: inventory 3 (status 0: left out), 5 and 9; failed
    // requirements 5 (the inventory wins), 4 and 7.
    install(3, 0);
    install(5, VT::kStatusActive, 2);
    install(9, VT::kStatusDownloaded, 4);
    catalog->failedRequirementsRecords().insert(5, container(5, VT::kStatusRequirementsNotMetScript, 2));
    catalog->failedRequirementsRecords().insert(4, container(4, VT::kStatusRequirementsNotMetArchitecture));
    catalog->failedRequirementsRecords().insert(7, container(7, VT::kStatusRequirementsNotMetMemory));
    catalog->selectedByDefaultForTest() = {5, 30, 61, 62};
    gpb_client::FilesetScriptStatus script;
    script.set_file_id(77);
    script.set_exit_code(3);
    catalog->setFilesetScriptStatus(9, script);
    catalog->setFilesetScriptStatus(40, script);
    catalog->setFilesetScriptStatus(50, script);
    // Group 2: 30 is in conflict itself with the dependency 31 (shown) and
    // 32 (flagged: not shown); 33 is held back for its dependency 34.
    VT::ConflictRecord own;
    own.triggerAssociationId = 800;
    own.members = {{30, false}, {31, false}, {32, true}};
    catalog->conflictsForTest().insert(30, own);
    VT::ConflictRecord dependent;
    dependent.triggerAssociationId = 801;
    dependent.members = {{34, false}};
    catalog->conflictsForTest().insert(33, dependent);
    // Group 3: kiosk offers 40 (licence status 104) and 41; 5 is installed.
    catalog->kioskFilesetsForTest().insert(41, kioskFileset(41, 3, 901));
    catalog->kioskFilesetsForTest().insert(40, kioskFileset(40, 2, 900));
    catalog->kioskFilesetsForTest().insert(5, kioskFileset(5, 2, 902));
    catalog->licenseAssociationsForTest().insert(40, VT::LicenseAssociation{1, VT::kStatusUserMustAcceptInvite, 2, true});
    // Group 4.
    catalog->unavailableKioskFilesetsForTest().insert(45, kioskFileset(45, 6, 903));
    // Group 5: excluded 50 (status 0 is reported), 51; 4 and 9 are held
    // otherwise.
    catalog->excludedFilesetsForTest().insert(51, container(51, VT::kStatusExcluded, 8));
    catalog->excludedFilesetsForTest().insert(50, container(50, 0, 7));
    catalog->excludedFilesetsForTest().insert(4, container(4, VT::kStatusExcluded));
    catalog->excludedFilesetsForTest().insert(9, container(9, VT::kStatusExcluded));
    // Group 6.
    catalog->supersededConfigurationsForTest().insert(61, VT::SupersededConfiguration{11, 1001});
    catalog->supersededConfigurationsForTest().insert(62, VT::SupersededConfiguration{12, 1002});
    dependency(62, false, {});

    gpb_client::FilesetStatusList list;
    catalog->collectFullStatus(list);
    const QString scripts = QStringLiteral("scripts { file_id: 77 exit_code: 3 }");
    const QStringList group1{
        record(4, 98, 0, false, 504, 1),
        record(5, 4, 0, true, 505, 2),
        record(7, 96, 0, false, 507, 1),
        record(9, 3, 0, false, 509, 4, scripts),
    };
    const QStringList group2{
        record(30, 24, 0, true, 800),
        record(31, 24, 2, false, 800),
        record(33, 137, 0, false, 801),
        record(34, 24, 2, false, 801),
    };
    const QStringList group3{
        record(40, 104, 0, false, 900, 2, scripts),
        record(41, 25, 0, false, 901, 3),
    };
    const QStringList group4{record(45, 26, 0, false, 903, 6)};
    const QStringList group5{
        record(50, 0, 0, false, 550, 7, scripts),
        record(51, 299, 0, false, 551, 8),
    };
    const QStringList group6{
        record(61, 138, 0, true, 1001, 11),
        record(62, 138, 2, true, 1002, 12),
    };
    ASSERT_EQ(list.filesetstatus_size(), 15) << list.DebugString();
    EXPECT_EQ(texts(list, 0, 4, false), group1);
    EXPECT_EQ(texts(list, 4, 8, true), group2);
    EXPECT_EQ(texts(list, 8, 10, false), group3);
    EXPECT_EQ(texts(list, 10, 11, false), group4);
    EXPECT_EQ(texts(list, 11, 13, false), group5);
    EXPECT_EQ(texts(list, 13, 15, true), group6);
    // Within group 2 the conflict's own record comes before its members.
    const QString first = texts(list, 4, 5, false).value(0);
    EXPECT_TRUE(first == group2[0] || first == group2[2]) << qPrintable(first);
    EXPECT_FALSE(list.has_ucgid());

    gpb_client::FilesetStatusList empty;
    Catalog().collectFullStatus(empty);
    EXPECT_EQ(empty.filesetstatus_size(), 0);
}

TEST(ActionDisplayName, NamesWithTheirSeparatorsOnlyWhenPresent)
{
    const auto action = [](const QString &name, const QString &revisionName) {
        return VT::ActionContainer(0, VT::ActionRecord::ActivateFiles, 345, 1, 12, name, revisionName, {}, false, 0, 0,
                                   0, std::string());
    };
    EXPECT_EQ(action(QStringLiteral("Browser"), QStringLiteral("Default")).displayName(),
              QStringLiteral("Fileset Browser, ID 12, revision Default, ID 345"));
    EXPECT_EQ(action(QString(), QString()).displayName(), QStringLiteral("Fileset ID 12, revision ID 345"));
    EXPECT_EQ(action(QString(), QStringLiteral("Default")).displayName(),
              QStringLiteral("Fileset ID 12, revision Default, ID 345"));
}

} // namespace
