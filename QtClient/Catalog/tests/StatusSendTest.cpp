// The catalog's status reports through its real server connection to the
// binary-protocol stand-in of the management server, over TLS.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
#include "core/PrefManager.h"
#include "security/ClientSecurity.h"
#include "testing/BinaryProtocolStandin.h"
#include "testing/ContainerFixture.h"
#include "testing/LogCapture.h"
#include "testing/PathsOverride.h"
#include "testing/TestPki.h"
#include "testing/TestSupport.h"
#include "transfer/ServerConnection.h"
#include "transfer/TransferSleeper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

using VT::Catalog;
using VT::FilesetContainerPtr;
using vttest::BinaryProtocolStandin;
using vttest::BinaryRequestRecord;
using catalogtest::statusAnswer;

// The high half is 3 and the low half is 42, so the two places that carry the user can be told
// apart: the request field userId holds only the low 32 bits (42), while the ucgid in a full
// status holds the whole 64-bit value.
constexpr quint64 kUserId = (quint64(3) << 32) | 42u;

class StatusSends : public catalogtest::ServerScene
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_ready);
        // The answers are in place before the catalog starts, so even its first report would find
        // one.
        world().server->setScript(
            QJsonObject{{QStringLiteral("replies"), QJsonObject{{QStringLiteral("ssV2"), QJsonArray{statusAnswer("ssV2")}},
                                                                {QStringLiteral("fsV2"), QJsonArray{statusAnswer("fsV2")}}}}});
        startCatalog(kUserId);
    }
    // A payload that can't be parsed is recorded as a failure but still returns a message, because
    // EXPECT doesn't leave the function. The comparisons that follow then run against whatever was
    // read.
    template<typename Message> static Message parsed(const BinaryRequestRecord &request)
    {
        Message message;
        EXPECT_TRUE(message.ParseFromString(request.payload.toStdString()));
        return message;
    }

    // Containers of the given sub types, their files in the data root.
    void installWithFiles(const QList<QPair<quint32, int>> &revisionsAndSubTypes, FilesetStatusValue status)
    {
        // The fileset ID is derived from the revision by adding 1000, so revision 31 belongs to
        // fileset 1031. The containers created below must use the same sum.
        QList<QJsonObject> descriptions;
        for (const auto &[revision, subType] : revisionsAndSubTypes)
            descriptions.append(QJsonObject{
                {QStringLiteral("revisionId"), qint64(revision)},
                {QStringLiteral("version"), 1},
                {QStringLiteral("filesetId"), qint64(revision + 1000)},
                {QStringLiteral("properties"), QJsonObject{{QStringLiteral("subType"), subType}}}});
        // Files and descriptions are paired by index from here on, which is why the sizes are
        // compared before the loop.
        const QList<QByteArray> files = vttest::makeFilesetContainers(descriptions);
        ASSERT_EQ(files.size(), descriptions.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            const quint32 revision = revisionsAndSubTypes[i].first;
            const FilesetContainerPtr c = FilesetContainerPtr::create(&*catalog, revision, 1, revision + 1000,
                                                                      QStringLiteral("Set %1").arg(revision),
                                                                      QString(), status, 0);
            // The sub type is written only in this file; the create() call above isn't given it.
            // Without the file, nothing here would tell revision 40 from an ordinary fileset.
            ASSERT_TRUE(vttest::writeFile(c->containerFolder(), files[i]));
            catalog->inventoryRecords().insert(revision, c);
        }
    }
};

TEST_F(StatusSends, SingleStatusesCarryTheCatalogsFieldsAndAreNotRepeated)
{
    installWithFiles({{31, 0}, {32, 0}, {40, 40}}, VT::kStatusDownloaded);
    // This flag is what turns into installType 2 in the message for 31. Revision 32 doesn't have
    // it and is reported with installType 0.
    VT::DependencyRecord &dependency = catalog->dependencyTableForTest()[31];
    dependency.neededAsDependency = true;
    catalog->selectedByDefaultForTest().insert(32);
    gpb_client::FilesetScriptStatus script;
    script.set_file_id(5);
    script.set_exit_code(1);
    // The script result is stored first and travels with the next status of 32, where it appears
    // as the scripts entry with file 5 and exit code 1.
    catalog->setFilesetScriptStatus(32, script);

    vttest::LogCapture log;
    catalog->sendFilesetStatus(VT::kStatusDownloading, 31, 1, 40, 8, "caller.cpp", 12);
    // Only the caller's line differs from the call before, so the source position plays no part in
    // deciding whether a status is a repetition.
    catalog->sendFilesetStatus(VT::kStatusDownloading, 31, 1, 40, 8, "caller.cpp", 13); // the same: not sent
    catalog->sendFilesetStatus(VT::kStatusActive, 32, 1, 0, 9, "caller.cpp", 14);
    catalog->sendFilesetStatus(VT::kStatusActive, 40, 1, 0, 0, "caller.cpp", 15); // sub type 40: never
    // A revision without a container is still reported, so this is the third message sent and the
    // one checked as sent[2].
    catalog->sendFilesetStatus(VT::kStatusActive, 77, 3, 0, 0, "caller.cpp", 16); // not in the inventory

    const QList<BinaryRequestRecord> sent = requestsOf(QStringLiteral("ssV2"));
    // Five calls leave three requests: 31, 32 and 77. The repetition of 31 and the status of 40
    // are dropped.
    ASSERT_EQ(sent.size(), 3) << qPrintable(log.text());
    const auto first = parsed<gpb_client::FilesetStatus>(sent[0]);
    // Comparing the text of the whole message also catches a field that is set unexpectedly, not
    // just a wrong value. Status 2 is kStatusDownloading, and the 8 at the end is the association
    // passed in the call.
    EXPECT_EQ(first.ShortDebugString(), "fs_revision_id: 31 status: 2 percentage: 40 version: 1 installType: 2 "
                                        "is_selected_by_default: false trigger_association_id: 8");
    const auto second = parsed<gpb_client::FilesetStatus>(sent[1]);
    EXPECT_EQ(second.ShortDebugString(), "fs_revision_id: 32 status: 4 percentage: 0 version: 1 installType: 0 "
                                         "scripts { file_id: 5 exit_code: 1 } is_selected_by_default: true "
                                         "trigger_association_id: 9");
    EXPECT_EQ(parsed<gpb_client::FilesetStatus>(sent[2]).fs_revision_id(), 77u);
    // The user ID 3 << 32 | 42 is cut to its low half in this field.
    EXPECT_EQ(sent[0].fields.value(QStringLiteral("userId")).toInt(), 42);
    EXPECT_TRUE(log.contains(QStringLiteral("sendFilesetStatus : 31 (1) set status 2 : 40 from caller.cpp:12")));
    EXPECT_TRUE(log.contains(QStringLiteral("NOT SENT, same as previous status.")));
    // The status of sub type 40 is dropped before the usual log line is written, unlike the
    // repetition, which leaves a "NOT SENT" line.
    EXPECT_FALSE(log.contains(QStringLiteral("sendFilesetStatus : 40 (1)")));
}

// Follows several routes to a status report and checks them by one ordered list of
// "revision:status" pairs, so a missing, doubled or misplaced report shows up.
TEST_F(StatusSends, SettingAStatusReportsItExceptForOsUpdateFilesets)
{
    installWithFiles({{31, 0}, {40, 40}}, VT::kStatusDownloaded);
    catalog->setStatusForRevision(31, 1, VT::kStatusActive, true, 6, __FILE__, __LINE__);
    catalog->setStatusForRevision(40, 1, VT::kStatusActive, false, 6, __FILE__, __LINE__);
    // This status is the exception within the exception: for sub type 40 the Active status above
    // isn't reported, but this one is, as 40:113.
    catalog->setStatusForRevision(40, 1, VT::kStatusMdmOsUpdateNotSupported, false, 6, __FILE__, __LINE__);
    catalog->setStatusForRevision(55, 2, VT::kStatusError, false, 6, __FILE__, __LINE__); // no container
    // The containers' own reports go the same way.
    catalog->container(31)->setStatus(VT::kStatusPassive);
    // The call goes through the ContainerCatalog interface. Together with the setStatus() before
    // it, it may leave only one 31:5 in the list, however many of the two calls try to report.
    static_cast<VT::ContainerCatalog &>(*catalog).sendFilesetStatus(VT::kStatusPassive, 31, 1, 0.0f, 6);

    EXPECT_EQ(catalog->container(31)->status(), VT::kStatusPassive);
    // Sub type 40 changes its status all the same.
    EXPECT_EQ(catalog->container(40)->status(), VT::kStatusMdmOsUpdateNotSupported);
    QStringList statuses;
    for (const BinaryRequestRecord &r : requestsOf(QStringLiteral("ssV2"))) {
        const auto status = parsed<gpb_client::FilesetStatus>(r);
        statuses.append(QStringLiteral("%1:%2").arg(status.fs_revision_id()).arg(status.status()));
    }
    // 31:4 is the first call, 40:113 the third, 55:11 the one without a container and 31:5 the
    // passive status. There is no 40:4, because the second call changed the status without
    // reporting it.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("31:4"), QStringLiteral("40:113"), QStringLiteral("55:11"),
                                     QStringLiteral("31:5")}));
    // The save flag wrote the catalog file.
    EXPECT_TRUE(QFile::exists(world().dataRoot() + QStringLiteral("/theCatalog")));
}

// Gives each source of the full status its own revision, so every record in the list can be traced
// to the table it came from.
TEST_F(StatusSends, FullStatusGoesOutOnceAndSetsTheConnectionState)
{
    installWithFiles({{5, 0}, {40, 40}}, VT::kStatusActive);
    // The association is part of the record that is remembered. The single status for 5 further
    // down passes 505 as well, otherwise it would count as a change and be sent.
    catalog->container(5)->setAssociationId(505);
    catalog->failedRequirementsRecords().insert(
        7, FilesetContainerPtr::create(&*catalog, 7, 1, 1007, QStringLiteral("Set 7"), QString(),
                                       VT::kStatusRequirementsNotMetMemory, 0));
    catalog->kioskFilesetsForTest()[41].set_version(3);
    catalog->unavailableKioskFilesetsForTest()[45].set_version(6);
    catalog->excludedFilesetsForTest().insert(
        50, FilesetContainerPtr::create(&*catalog, 50, 7, 1050, QString(), QString(), VT::kStatusExcluded, 0));
    VT::ConflictRecord conflict;
    // The revision the conflict is stored under is also its only member, and it is reported once,
    // as 30:24.
    conflict.members = {{30, false}};
    catalog->conflictsForTest().insert(30, conflict);
    catalog->supersededConfigurationsForTest().insert(61, VT::SupersededConfiguration{11, 1001});
    // Without this check, the connected state after the full status could be left over from the
    // start of the catalog.
    ASSERT_FALSE(catalog->isConnected());

    catalog->sendFullStatus();
    const QList<BinaryRequestRecord> full = requestsOf(QStringLiteral("fsV2"));
    ASSERT_EQ(full.size(), 1);
    const auto list = parsed<gpb_client::FilesetStatusList>(full[0]);
    // Here the whole 64-bit user ID is expected, not just its low half.
    EXPECT_EQ(list.ucgid(), kUserId);
    QStringList records;
    for (const gpb_client::FilesetStatus &s : list.filesetstatus())
        records.append(QStringLiteral("%1:%2").arg(s.fs_revision_id()).arg(s.status()));
    // The first three records are in revision order although 7 comes from the failed requirements
    // and 5 and 40 from the inventory. The other tables follow one after another: conflicts (30),
    // kiosk (41), unavailable kiosk (45), excluded (50) and superseded (61). Revision 40 is
    // included, although its single Active status would be held back.
    EXPECT_EQ(records, (QStringList{QStringLiteral("5:4"), QStringLiteral("7:96"), QStringLiteral("40:4"),
                                    QStringLiteral("30:24"), QStringLiteral("41:25"), QStringLiteral("45:26"),
                                    QStringLiteral("50:299"), QStringLiteral("61:138")}));
    EXPECT_TRUE(catalog->isConnected());

    // A single status equal to its full-status record is not sent again;
    // another one is.
    catalog->sendFilesetStatus(VT::kStatusActive, 5, 1, 0, 505, __FILE__, __LINE__);
    EXPECT_TRUE(requestsOf(QStringLiteral("ssV2")).isEmpty());
    // Only the status differs from the remembered record, 5 instead of 4, and that is enough for
    // it to be sent.
    catalog->sendFilesetStatus(VT::kStatusPassive, 5, 1, 0, 505, __FILE__, __LINE__);
    EXPECT_EQ(requestsOf(QStringLiteral("ssV2")).size(), 1);

    // A full status the server does not answer leaves the catalog
    // disconnected; nothing is retried.
    world().server->setScript(QJsonObject{
        {QStringLiteral("replies"),
         QJsonObject{{QStringLiteral("fsV2"), QJsonArray{QJsonObject{{QStringLiteral("close_without_reply"), true}}}}}}});
    const qsizetype before = world().server->requests().size();
    catalog->sendFullStatus();
    EXPECT_FALSE(catalog->isConnected());
    qsizetype attempts = 0;
    const QList<BinaryRequestRecord> all = world().server->requests();
    for (qsizetype i = before; i < all.size(); ++i)
        attempts += all[i].code == QStringLiteral("fsV2");
    // At least one attempt must have reached the server; otherwise the disconnected state would
    // say nothing about a missing answer.
    EXPECT_GE(attempts, 1);
}

} // namespace
