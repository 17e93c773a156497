// The real vtcld through the sandbox against the binary-protocol stand-in:
// a new model's manifests, served from the stand-in's store, become actions
// and status reports, the user manifest is kept under its model and the old
// ones go, smart-filter manifests follow their matches, the restrictions
// become the policy; a manifest of another user fails the intake; an imaging
// client plans from its imaging manifest.
#include "QtClient/Catalog/tests/CatalogProcessScene.h"

#include <QDataStream>
#include <QFile>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>

namespace {

constexpr int kIntakeTimeoutMs = 60000;
constexpr quint32 kHour = 3600; // seconds

// One smart-filter match (16-byte form) with the given ucgID.
QByteArray oneMatch(quint32 smartFilterId, quint64 ucgId)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << quint32(1) << smartFilterId << ucgId << quint32(1700000000);
    return bytes;
}

gpb_client::UserManifestFileset record(quint32 revision, quint32 filesetId, quint32 association, quint32 distance)
{
    return catalogtest::manifestRecord(revision, filesetId, association, distance);
}

class ManifestIntakeProcess : public catalogtest::ProcessScene
{ };

TEST_F(ManifestIntakeProcess, ANewModelBecomesActionsAndReportsAndKeepsItsManifest)
{
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    // 12 loses against 11 (another association, same fileset): 24. 20
    // comes later than the revision 7 it needs, which is in place by then
    // under 7's own times: 137.
    const gpb_client::UserManifestFileset needed = record(7, 1, 300, 0);
    gpb_client::UserManifestFileset dependent = record(20, 9, 400, 2);
    dependent.set_activate_time(now + 48 * kHour);
    gpb_client::UserFilesetDependency *d = dependent.add_dependencies();
    d->set_fileset_revision_id(7);
    d->set_version(1);
    d->set_fileset_id(1);
    const gpb_client::UserManifest user =
        vttest::userManifest(7, kUserId, {record(11, 2, 100, 1), record(12, 2, 200, 2), needed, dependent});
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("M42")), user));
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("S17")),
                                          vttest::userManifest(7, 999, {record(31, 3, 500, 1)})));
    for (int model : {3, 4, 5, 6})
        ASSERT_TRUE(vttest::writeManifestFile(data(QStringLiteral("VTEUM%1").arg(model)),
                                              vttest::userManifest(model, kUserId)));
    ASSERT_TRUE(vttest::writeFile(data(QStringLiteral("ESF23M")), "no longer matched"));
    serve(7, oneMatch(5, 17));

    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(vttest::waitUntil([&] { return QFile::exists(data(QStringLiteral("VTEUM7"))); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    ASSERT_TRUE(vttest::waitUntil([&] { return reports().contains(20); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();

    const QMap<quint32, QList<qint32>> sent = reports();
    EXPECT_EQ(sent.value(12).value(0), 24);
    EXPECT_EQ(sent.value(20).value(0), 137);
    EXPECT_FALSE(QFile::exists(data(QStringLiteral("newUserManifest"))));
    for (const char *kept : {"VTEUM7", "VTEUM6", "ESF17M"})
        EXPECT_TRUE(QFile::exists(data(QLatin1String(kept)))) << kept;
    for (const char *gone : {"VTEUM5", "VTEUM4", "VTEUM3", "ESF23M"})
        EXPECT_FALSE(QFile::exists(data(QLatin1String(gone)))) << gone;
    EXPECT_TRUE(vttest::readFile(data(QStringLiteral("policy.data"))).contains("com.vantrell.policy.software_update"));

    const QString report = statusReport();
    EXPECT_TRUE(report.contains(QStringLiteral("Current Model Number: 7"))) << qPrintable(report);
    for (quint32 revision : {11u, 7u, 31u})
        EXPECT_TRUE(report.contains(QStringLiteral("revision ID:%1,").arg(revision))) << revision;
    for (quint32 revision : {12u, 20u})
        EXPECT_FALSE(report.contains(QStringLiteral("revision ID:%1,").arg(revision))) << revision;
}

TEST_F(ManifestIntakeProcess, AManifestOfAnotherUserIsDeletedAndTheIntakeFails)
{
    ASSERT_TRUE(vttest::writeManifestFile(m_store.filePath(QStringLiteral("M42")),
                                          vttest::userManifest(7, 815, {record(11, 2, 100, 1)})));
    serve(7, {});
    ASSERT_TRUE(m_sandbox.start({}));
    ASSERT_TRUE(m_sandbox.waitForLogLine(
        QStringLiteral("[updateWorklistFromManifests] Could not process manifest file, disconnecting"),
        kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();
    const QString log = m_sandbox.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("user ID = 42, ID in Manifest = 815. Manifest deleted, update the model to "
                                            "get this client working")));
    EXPECT_FALSE(QFile::exists(data(QStringLiteral("VTEUM7"))));
    EXPECT_FALSE(statusReport().contains(QStringLiteral("revision ID:11,")));
}

TEST_F(ManifestIntakeProcess, AnImagingClientPlansFromItsImagingManifest)
{
    ASSERT_TRUE(vttest::writeImagingManifestFile(m_store.filePath(QStringLiteral("I42")), 7,
                                                 {{99,
                                                   {{198, 1, 0, 0, false, 19, QStringLiteral("appliance")},
                                                    {199, 1, 0, 0, false, 19, QStringLiteral("appliance")},
                                                    {401, 1, 0, 0, true, 40, QStringLiteral("Driver Pack")}},
                                                   QStringLiteral("one"),
                                                   QStringLiteral("two"),
                                                   {},
                                                   false}}));
    serve(7, {});
    ASSERT_TRUE(m_sandbox.start({QStringLiteral("--imaging")}));
    ASSERT_TRUE(vttest::waitUntil([&] { return QFile::exists(data(QStringLiteral("VTIM7"))); }, kIntakeTimeoutMs))
        << m_sandbox.logText().toStdString();
    stop();
    const QString report = statusReport();
    // Planned, the revision is listed among the actions; once the worklist
    // pass has tried it (its container is not served here), among the
    // statuses. 198 and 199 are in neither list.
    const auto listed = [&report](int revision) {
        return report.contains(QRegularExpression(QStringLiteral("revision ID[: ]%1,").arg(revision)));
    };
    EXPECT_TRUE(listed(401)) << qPrintable(report);
    EXPECT_FALSE(listed(198)) << qPrintable(report);
    EXPECT_FALSE(listed(199)) << qPrintable(report);
    EXPECT_FALSE(m_sandbox.logText().contains(QStringLiteral("Invalid Imaging Manifest file found")));
}

} // namespace
