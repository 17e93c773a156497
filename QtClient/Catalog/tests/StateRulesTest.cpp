// The rules every action handler asks of a revision, as tables of cases
// over real containers in a temporary data root.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>

namespace {

using VT::Catalog;
using VT::FilesetContainerPtr;

// Goes into the container files and the catalog's containers alike. In the tables below, asking
// for version 2 therefore matches, 3 does not, and 0 accepts whatever version is there.
constexpr quint32 kVersion = 2;

// Fileset kinds by their properties "subType" and "iosApplicationType".
struct Kind
{
    // The key by which container() finds the kind, so it has to be unique and spelled the same in
    // the tables.
    const char *name;
    int subType;     // -1: no property
    int appStoreType; // -1: no property
};
// The position decides the revision ID, 100 for "plain" and 101 for "profile", and some tests use
// these numbers directly. New kinds therefore belong at the end.
const Kind kKinds[] = {
    {"plain", -1, -1},        {"profile", 22, -1},      {"os update", 40, -1},    {"ddm configuration", 46, -1},
    {"ddm asset", 47, -1},    {"winget", 44, -1},       {"app store 1", 25, 1},   {"app store 2", 25, 2},
    {"app store 3", 25, 3},   {"app store 4", 25, 4},   {"app type 5", -1, 5},    {"app type 2", -1, 2},
    {"app store 5", 25, 5},
};

// The container files are built once for the suite and kept as bytes. Each test gets a fresh data
// root and catalog and writes the files it needs from those bytes, so a change to a file does not
// reach the next test.
class StateRules : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QList<QJsonObject> descriptions;
        for (size_t i = 0; i < std::size(kKinds); ++i) {
            QJsonObject properties{{QStringLiteral("name"), QString::fromLatin1(kKinds[i].name)}};
            // A property of -1 is left out altogether, so "plain" and "app type 5" really have no
            // sub type instead of an odd one.
            if (kKinds[i].subType >= 0)
                properties.insert(QStringLiteral("subType"), kKinds[i].subType);
            if (kKinds[i].appStoreType >= 0)
                properties.insert(QStringLiteral("iosApplicationType"), kKinds[i].appStoreType);
            descriptions.append(QJsonObject{{QStringLiteral("revisionId"), qint64(revisionOf(i))},
                                            {QStringLiteral("version"), qint64(kVersion)},
                                            {QStringLiteral("filesetId"), qint64(revisionOf(i) + 1000)},
                                            {QStringLiteral("properties"), properties}});
        }
        // Entry i has to be the file of kKinds[i], since container() picks the bytes by that
        // index.
        s_containers = new QList<QByteArray>(vttest::makeFilesetContainers(descriptions));
    }
    static void TearDownTestSuite()
    {
        delete s_containers;
        s_containers = nullptr;
    }
    static quint32 revisionOf(size_t kindIndex) { return quint32(100 + kindIndex); }

    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // A list of another length stops the test here, before container() indexes it by the
        // position in kKinds.
        ASSERT_EQ(s_containers->size(), qsizetype(std::size(kKinds)));
        // Created here and not with the fixture object, so that it comes after the check of the
        // root.
        catalog.emplace();
    }

    // A container of the kind, status and update flag, its file in place.
    FilesetContainerPtr container(const char *kind, FilesetStatusValue status, bool updateAvailable = false)
    {
        // The search ends only on a match, so kind must be one of the names in kKinds.
        size_t index = 0;
        while (QByteArray(kKinds[index].name) != kind)
            ++index;
        const quint32 revision = revisionOf(index);
        // Each call makes a new object, and a kind used before gets the same revision ID again.
        // The container is in none of the catalog's tables yet; tests that need it there add it
        // themselves.
        const FilesetContainerPtr c = FilesetContainerPtr::create(
            &*catalog, revision, kVersion, revision + 1000, QString::fromLatin1(kind), QStringLiteral("r"), status, 0);
        c->setUpdateAvailable(updateAvailable);
        // Despite the name, containerFolder() is opened as a file. WriteOnly truncates it, so a
        // second container of the same kind rewrites the same file. It is closed when the function
        // returns, before a rule can read it.
        QFile file(c->containerFolder());
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(s_containers->at(qsizetype(index))) > 0);
        return c;
    }

    CatalogTestRoot root;
    // Declared after root and so destroyed before it, while the data root still exists.
    std::optional<Catalog> catalog;
    static QList<QByteArray> *s_containers;
};
QList<QByteArray> *StateRules::s_containers = nullptr;

// Every status the handlers meet, for a plain revision at any version with
// no update: which answer each rule gives.
TEST_F(StateRules, StatusTable)
{
    struct Row
    {
        FilesetStatusValue status;
        bool download, activate, alreadyActive, downloadUnnecessary, ignoreDownload, ignoreActivation;
    };
    // Status 3 can be activated and needs no download, but its activation cannot be ignored.
    // Status 210 shows that the ignore rules are more than the two before them: both say yes
    // although the revision is not active and its download not unnecessary. Status 22 allows
    // download and activation at once. A 0 under "dl" does not mean that the download is
    // unnecessary: status 1 gets a no from all six rules.
    const Row rows[] = {
        // status   dl activ active unnec ignDl ignAct
        {-149, 1, 0, 0, 0, 0, 0}, {-52, 0, 0, 0, 0, 0, 0},  {-51, 0, 1, 0, 0, 0, 0},  {-50, 0, 1, 0, 0, 0, 0},
        {-32, 1, 0, 0, 0, 0, 0},  {-7, 0, 0, 0, 0, 0, 0},   {-5, 1, 0, 0, 0, 0, 0},   {0, 0, 0, 0, 0, 0, 0},
        {1, 0, 0, 0, 0, 0, 0},    {2, 1, 0, 0, 0, 0, 0},    {3, 0, 1, 0, 1, 1, 0},    {4, 0, 0, 1, 1, 1, 1},
        {5, 0, 1, 0, 0, 0, 0},    {6, 0, 0, 0, 0, 0, 0},    {7, 0, 0, 1, 1, 1, 1},    {8, 0, 0, 0, 0, 0, 0},
        {9, 0, 0, 0, 0, 0, 0},    {10, 0, 0, 0, 0, 0, 0},   {11, 0, 0, 0, 0, 0, 0},   {19, 0, 0, 0, 0, 0, 0},
        {21, 0, 0, 0, 0, 0, 0},   {22, 1, 1, 0, 0, 0, 0},   {25, 0, 0, 0, 0, 0, 0},   {26, 0, 0, 0, 0, 0, 0},
        {94, 0, 0, 0, 0, 0, 0},   {95, 0, 0, 0, 0, 0, 0},   {98, 0, 0, 0, 0, 0, 0},   {99, 0, 1, 0, 0, 0, 0},
        {101, 0, 0, 0, 0, 0, 0},  {104, 0, 0, 0, 0, 0, 0},  {109, 0, 0, 1, 1, 1, 1},  {110, 0, 0, 1, 1, 1, 1},
        {113, 0, 0, 0, 0, 0, 0},  {130, 1, 0, 0, 0, 0, 0},  {131, 0, 1, 0, 0, 0, 0},  {134, 1, 0, 0, 0, 0, 0},
        {135, 0, 1, 0, 0, 0, 0},  {138, 0, 0, 0, 0, 0, 0},  {210, 0, 0, 0, 0, 1, 1},  {220, 0, 0, 0, 0, 0, 0},
        {1024, 1, 0, 0, 0, 0, 0}, {2048, 0, 0, 1, 1, 1, 1}, {2049, 0, 0, 1, 1, 1, 1}, {2050, 0, 0, 0, 0, 0, 0},
        {2051, 0, 0, 0, 0, 0, 0}, {3500, 0, 1, 0, 0, 0, 0}, {3501, 0, 1, 0, 0, 0, 0}, {3600, 0, 1, 0, 0, 0, 0},
        {3601, 0, 1, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        // Names the row in a failure message, as all rows share the same EXPECT lines.
        SCOPED_TRACE(row.status);
        const FilesetContainerPtr c = container("plain", row.status);
        EXPECT_EQ(Catalog::canDownload(c), row.download);
        EXPECT_EQ(Catalog::canActivate(c), row.activate);
        EXPECT_EQ(Catalog::isAlreadyActive(c, 0, true), row.alreadyActive);
        EXPECT_EQ(Catalog::isDownloadUnnecessary(c, 0), row.downloadUnnecessary);
        EXPECT_EQ(Catalog::canIgnoreDownload(c, 0), row.ignoreDownload);
        EXPECT_EQ(Catalog::canIgnoreActivation(c, 0), row.ignoreActivation);
    }
}

// The version asked for and the update-available flag.
TEST_F(StateRules, VersionsAndUpdateFlag)
{
    struct Row
    {
        FilesetStatusValue status;
        bool update;
        quint32 version; // the container's is 2
        bool activate, alreadyActive, downloadUnnecessary, ignoreActivation;
    };
    // The update flag turns status 4 from active into something to activate, but changes nothing
    // for 3 and 2048. When version 3 is asked for, 4 and 7 are no longer active and cannot be
    // activated either, because canActivate() takes no version. Status 3 can still be activated
    // then, but its download is necessary again. Status 210 lets the activation be ignored even
    // for another version.
    const Row rows[] = {
        {4, true, 0, 1, 0, 0, 0},  {4, true, 2, 1, 0, 0, 0}, {4, false, 2, 0, 1, 1, 1}, {4, false, 3, 0, 0, 0, 0},
        {7, false, 3, 0, 0, 0, 0}, {3, false, 2, 1, 0, 1, 0}, {3, false, 3, 1, 0, 0, 0}, {3, true, 2, 1, 0, 1, 0},
        {210, false, 3, 0, 0, 0, 1}, {2048, true, 2, 0, 1, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.status << " update " << row.update << " version " << row.version);
        const FilesetContainerPtr c = container("plain", row.status, row.update);
        EXPECT_EQ(Catalog::canActivate(c), row.activate);
        EXPECT_EQ(Catalog::isAlreadyActive(c, row.version, true), row.alreadyActive);
        EXPECT_EQ(Catalog::isDownloadUnnecessary(c, row.version), row.downloadUnnecessary);
        EXPECT_EQ(Catalog::canIgnoreActivation(c, row.version), row.ignoreActivation);
    }
}

// Sub types without files of their own and App Store application types.
TEST_F(StateRules, SubTypesAndApplicationTypes)
{
    struct Row
    {
        const char *kind;
        FilesetStatusValue status;
        bool ignoreDownload, alreadyActive;
    };
    // At status 1 the download can be ignored for profiles, OS updates, both DDM kinds and
    // application types 3 and 4, but not for winget or types 1, 2 and 5. Statuses 109 and 110,
    // active for a plain fileset in the status table, are active here for type 5 but not in the
    // rows of types 1, 2 and 4. Type 2 is active at status 7. The "app type" rows show that the
    // application type has its effect without a sub type.
    const Row rows[] = {
        {"plain", 1, 0, 0},         {"profile", 1, 1, 0},       {"os update", 1, 1, 0},     {"ddm configuration", 1, 1, 0},
        {"ddm asset", 1, 1, 0},     {"winget", 1, 0, 0},        {"app store 1", 1, 0, 0},   {"app store 2", 1, 0, 0},
        {"app store 3", 1, 1, 0},   {"app store 4", 1, 1, 0},   {"app store 5", 1, 0, 0},   {"app type 5", 109, 1, 1},
        {"app type 2", 109, 0, 0},  {"app store 1", 110, 0, 0}, {"app store 4", 109, 1, 0}, {"app store 5", 110, 1, 1},
        {"app type 2", 7, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << " status " << row.status);
        const FilesetContainerPtr c = container(row.kind, row.status);
        EXPECT_EQ(Catalog::canIgnoreDownload(c, 0), row.ignoreDownload);
        EXPECT_EQ(Catalog::isAlreadyActive(c, 0, true), row.alreadyActive);
    }
}

// Fixes the wording and order of the log lines: ten calls give nine lines, as the quiet one writes
// none.
TEST_F(StateRules, DebugLines)
{
    vttest::LogCapture log(VT::Log::Debug);
    const FilesetContainerPtr downloading = container("plain", 2);
    // The containers of this test are all the plain revision 100, so one display name fits every
    // expected line.
    const QString name = downloading->displayName(true);
    Catalog::canDownload(downloading);
    Catalog::canActivate(downloading);
    Catalog::isAlreadyActive(downloading, 0, true); // quiet: no line
    Catalog::isDownloadUnnecessary(downloading, 0);
    // Status 4 with the update flag makes canActivate() write a line of its own form, with the
    // flag in place of the status.
    const FilesetContainerPtr active = container("plain", 4, true);
    Catalog::canDownload(active);
    Catalog::canActivate(active);
    Catalog::isAlreadyActive(container("plain", 7), 0, false);
    // Version 3 against the container's 2: the same status 7 that was active one call earlier now
    // gives the "not ignored" line.
    Catalog::isAlreadyActive(container("plain", 7), 3, false);
    Catalog::isDownloadUnnecessary(container("plain", 3), 0);
    Catalog::canActivate(container("plain", 3));

    const QStringList expected{
        QStringLiteral("Download of %1 enabled, status: 2").arg(name),
        QStringLiteral("Activation disabled for %1, status: 2").arg(name),
        QStringLiteral("Not skipping download of %1 as it is necessary (status: 2)").arg(name),
        QStringLiteral("Download of %1 disabled, status: 4").arg(name),
        QStringLiteral("[canActivate] activated fileset:%1, updateAvailable:1").arg(name),
        QStringLiteral("Skipping activation of %1 as it is already active (status: 7)").arg(name),
        QStringLiteral("Activation not ignored for %1 (status: 7)").arg(name),
        QStringLiteral("Skipping download of %1 as it is not necessary (status: 3)").arg(name),
        QStringLiteral("Activation enabled for %1, status: 3").arg(name),
    };
    // Only lines with "changing status" are left out; any other additional line fails the
    // comparison.
    QStringList rules;
    for (const QString &message : log.messages(QStringLiteral("DEBUG")))
        if (!message.contains(QStringLiteral("changing status")))
            rules.append(message);
    EXPECT_EQ(rules, expected);
}

// The expected lines show how areRequirementsSatisfied() decides. It first asks whether the
// download is unnecessary, and a yes settles it. Otherwise it asks whether the activation can be
// ignored, and after a second no the requirements still have to be checked. An unknown revision is
// answered with false before either rule runs.
TEST_F(StateRules, RequirementsSatisfied)
{
    // Added before the capture starts, so lines written while adding are not among those compared.
    catalog->addRevisionForTest(container("plain", 3), 0);
    vttest::LogCapture log(VT::Log::Debug);
    EXPECT_FALSE(catalog->areRequirementsSatisfied(9, 0));
    EXPECT_TRUE(catalog->areRequirementsSatisfied(100, 0));
    // The container has version 2, so its download does not count for version 3, and status 3 is
    // not active either.
    EXPECT_FALSE(catalog->areRequirementsSatisfied(100, 3));
    catalog->container(100)->setStatus(4);
    EXPECT_TRUE(catalog->areRequirementsSatisfied(100, 2));
    catalog->container(100)->setStatus(1);
    EXPECT_FALSE(catalog->areRequirementsSatisfied(100, 0));

    const QString name = catalog->container(100)->displayName(true);
    // arg() returns a new string, so head keeps its %1 and serves for both revision IDs.
    const QString head = QStringLiteral("Check requirements for fileset (revision ID %1)");
    // One line for the unknown revision, two for each satisfied call and three for each refused
    // call on a known revision: 1 + 2 + 3 + 2 + 3 = 11.
    const QStringList expected{
        head.arg(9) + QStringLiteral(" not skipped. Proceeding to check them. (status: not yet in inventory)"),
        QStringLiteral("Skipping download of %1 as it is not necessary (status: 3)").arg(name),
        head.arg(100) + QStringLiteral(" skipped (already satisfied). (status: 3)"),
        QStringLiteral("Not skipping download of %1 as it is necessary (status: 3)").arg(name),
        QStringLiteral("Activation not ignored for %1 (status: 3)").arg(name),
        head.arg(100) + QStringLiteral(" not skipped. Proceeding to check them. (status: 3)"),
        QStringLiteral("Skipping download of %1 as it is not necessary (status: 4)").arg(name),
        head.arg(100) + QStringLiteral(" skipped (already satisfied). (status: 4)"),
        QStringLiteral("Not skipping download of %1 as it is necessary (status: 1)").arg(name),
        QStringLiteral("Activation not ignored for %1 (status: 1)").arg(name),
        head.arg(100) + QStringLiteral(" not skipped. Proceeding to check them. (status: 1)"),
    };
    QStringList lines;
    for (const QString &message : log.messages(QStringLiteral("DEBUG")))
        if (!message.contains(QStringLiteral("changing status")))
            lines.append(message);
    EXPECT_EQ(lines, expected);
}

TEST_F(StateRules, MovingAndForgettingRevisions)
{
    // Two objects for the same revision 100, so the comparison below tells which of them the
    // failed requirements hold.
    const FilesetContainerPtr older = container("plain", 95);
    const FilesetContainerPtr newer = container("plain", 3);
    catalog->addNotMeetingForTest(older);
    catalog->addRevisionForTest(newer, 0);
    catalog->moveToFailedRequirements(100); // already there: the older entry stays
    // The revision leaves the inventory even though its entry there is not carried over. The null
    // also shows that container() does not look among the failed requirements.
    EXPECT_EQ(catalog->container(100), nullptr);
    EXPECT_EQ(catalog->failedRequirementsRecords().value(100), older);
    catalog->moveToFailedRequirements(101); // in neither table: nothing happens
    EXPECT_EQ(catalog->failedRequirementsRecords().size(), 1);

    const FilesetContainerPtr profile = container("profile", 3);
    catalog->addRevisionForTest(profile, 0);
    // The same call as before, but now 101 is in the inventory, so its entry moves over.
    catalog->moveToFailedRequirements(101);
    EXPECT_EQ(catalog->inventoryRecords().size(), 0);
    EXPECT_EQ(catalog->failedRequirementsRecords().value(101), profile);

    // With the older entry still among the failed requirements, revision 100 is now in three
    // tables, and forgetRevision() has to clear it from each. Revision 101 has to stay.
    catalog->inventoryRecords().insert(100, newer);
    catalog->deferredInventoryRecords().insert(100, newer);
    catalog->forgetRevision(100);
    catalog->forgetRevision(7); // unknown: nothing happens
    EXPECT_TRUE(catalog->inventoryRecords().isEmpty());
    EXPECT_TRUE(catalog->deferredInventoryRecords().isEmpty());
    EXPECT_EQ(catalog->failedRequirementsRecords().keys(), QList<quint32>{101});
}

// The dependency walk of each action type, as the handlers read it.
TEST(DependencyWalk, RulesOfEachActionType)
{
    using Rule = Catalog::DependencyWalkRule;
    using VT::ActionRecord;
    struct Row
    {
        int type;
        Rule::OnFailure onFailure;
        FilesetStatusValue failure, logout;
        bool missingWaits;
        Rule::AfterSuccess after;
    };
    // The failure statuses fit the status table above: canDownload() accepts 130 and 134,
    // canActivate() accepts 131 and 135. A failed activation can therefore be activated again,
    // while a failed requirements check, download or dependency update leaves a status that allows
    // a download. Of these types only ActivateFiles waits for a missing entry and removes the
    // completed ones after success.
    const Row rows[] = {
        {ActionRecord::CheckRequirements, Rule::OnFailure::MarkRemaining, 130, 0, false, Rule::AfterSuccess::Unchanged},
        {ActionRecord::DownloadFiles, Rule::OnFailure::StopOwnStatus, 130, 0, false, Rule::AfterSuccess::Emptied},
        {ActionRecord::ActivateFiles, Rule::OnFailure::Stop, 131, 135, true, Rule::AfterSuccess::CompletedRemoved},
        {ActionRecord::MakeFilesPassive, Rule::OnFailure::Ignore, 0, 0, false, Rule::AfterSuccess::Unchanged},
        {ActionRecord::DeleteFiles, Rule::OnFailure::Ignore, 0, 0, false, Rule::AfterSuccess::Unchanged},
        {ActionRecord::UpdateFilesetDependencies, Rule::OnFailure::Stop, 134, 135, false,
         Rule::AfterSuccess::Unchanged},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        const Rule *rule = Catalog::dependencyWalkRule(row.type);
        // Ends the test before the pointer is read, as a type without a rule gives null.
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->type, row.type);
        EXPECT_EQ(rule->onFailure, row.onFailure);
        EXPECT_EQ(rule->failureStatus, row.failure);
        EXPECT_EQ(rule->logoutStatus, row.logout);
        EXPECT_EQ(rule->missingEntryWaits, row.missingWaits);
        EXPECT_EQ(rule->afterSuccess, row.after);
    }
    // updateFileset walks no list of its own; unknown types have no rule.
    EXPECT_EQ(Catalog::dependencyWalkRule(ActionRecord::UpdateFileset), nullptr);
    // A type outside the table gives null and not the rule of a neighbour, so a caller has to test
    // the result before reading it.
    EXPECT_EQ(Catalog::dependencyWalkRule(7), nullptr);
    EXPECT_EQ(Catalog::dependencyWalkRule(-1), nullptr);
}

} // namespace
