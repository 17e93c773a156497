// The remote wipe under a temporary file-system root, with the machine's
// removals and reboot behind a recording SystemActions.
#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/CatalogTestRoot.h"
#include "core/SystemActions.h"
#include "servers/StatusServer.h"
#include "testing/LogCapture.h"
#include "testing/SystemRootFolder.h"
#include "transfer/ServerConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

constexpr quint64 kUserId = 4711;

// Removes for real, but only below the test's root, and notes what the
// server had been told when each removal began.
class RecordingActions : public VT::SystemActions
{
public:
    // The catalog is held by reference and asked at the moment of each removal, so the recorded
    // status shows what was pending then and not what was pending at the start.
    RecordingActions(const QString &root, const VT::Catalog &catalog)
        : m_root(root)
        , m_catalog(catalog)
    { }
    void sleepMs(int) override { }
    int reboot() override
    {
        ++reboots;
        return -1;
    }
    bool removeRecursively(const QString &path) override
    {
        // The path is noted before it is checked, so even a refused removal appears in the list
        // the tests compare.
        removed.append(path);
        const auto pending = m_catalog.serverConnection()->pendingStatuses();
        // Revision 66 is the wipe order. A 0 is recorded when no status is pending for it, which
        // would mean that a removal began before the report.
        statusAtRemoval.append(pending.contains(66) ? pending.value(66).status() : 0);
        // Both sides get a slash so that whole folder names are compared: a root "/tmp/a" accepts
        // itself and "/tmp/a/Users" but not "/tmp/ab". Without it a neighbouring folder could
        // really be deleted.
        if (!(path + QLatin1Char('/')).startsWith(m_root + QLatin1Char('/'))) {
            ADD_FAILURE() << "removal outside the test root: " << qPrintable(path);
            return false;
        }
        return VT::SystemActions::real().removeRecursively(path);
    }

    QStringList removed;
    QList<qint32> statusAtRemoval;
    int reboots = 0;

private:
    QString m_root;
    const VT::Catalog &m_catalog;
};

// A test hands the catalog a manifest path and a user ID, and the order is then either carried out
// or refused. The removals are real but confined to the temporary root, the reboot is seen as a
// signal, and the report to the server is read from the pending statuses. The same fixture thus
// shows both that a wipe ran in the right order and that a refusal left everything alone.
class RemoteWipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        ASSERT_TRUE(m_root.isValid());
        m_catalog.setUserIdForTest(kUserId);
        // Two files lie in user folders that are removed by name, and one lies elsewhere, so that
        // it goes with the removal of the root itself.
        for (const char *file : {"/Users/alice/notes.txt", "/Documents and Settings/bob/a.doc", "/etc/hostname"})
            ASSERT_TRUE(m_root.put(QString::fromLatin1(file), "x"));
        QObject::connect(&m_catalog, &VT::Catalog::rebootRequested, &m_catalog,
                         [this](bool authenticated) { m_rebootRequests.append(authenticated); });
    }

    // The tests write no manifest there. It is the file name in the path that tells the catalog
    // what kind of manifest an order came from.
    QString manifest(const char *name) const { return m_data.path(QString::fromLatin1(name)); }

    CatalogTestRoot m_data;
    vttest::SystemRootFolder m_root;
    VT::Catalog m_catalog;
    // The order of these members matters: the actions take the path of m_root and a reference to
    // m_catalog, so both must be declared before. The override comes after the actions and is
    // therefore undone before they are destroyed.
    RecordingActions m_actions{m_root.path(), m_catalog};
    VT::SystemActions::Override m_installed{m_actions};
    QList<bool> m_rebootRequests;
};

TEST_F(RemoteWipeTest, OwnUserManifestReportsThenRemovesInOrderAndAsksForTheReboot)
{
    vttest::LogCapture log;
    EXPECT_TRUE(m_catalog.obeyRemoteWipeOrder(manifest("newUserManifest"), kUserId));

    const QString root = m_root.path() + QLatin1Char('/');
    // The user folders go first and the root last, so that the personal data is gone even if the
    // long removal of everything is cut short. The root is passed with its closing slash.
    EXPECT_EQ(m_actions.removed, (QStringList{root + QStringLiteral("Users"),
                                              root + QStringLiteral("Documents and Settings"), root}));
    EXPECT_EQ(m_actions.statusAtRemoval, (QList<qint32>{666, 666, 666})) << "the report leaves first";
    // The status is still pending after the wipe and can be read in full; it names version 1
    // although no such fileset was ever installed.
    const gpb_client::FilesetStatus report = m_catalog.serverConnection()->pendingStatuses().value(66);
    EXPECT_EQ(report.version(), 1u);
    EXPECT_EQ(report.percentage(), 0);
    EXPECT_EQ(report.trigger_association_id(), 0u);
    EXPECT_FALSE(QFileInfo::exists(m_root.path())) << "the whole root went";
    EXPECT_EQ(m_rebootRequests, QList<bool>{false});
    EXPECT_EQ(log.messages(QStringLiteral("FATAL")).count(QStringLiteral("Executing Remote Wipe...")), 1);
    EXPECT_EQ(VT::StatusServer::instance()->statusText(), QStringLiteral("Executing Remote Wipe"));
    EXPECT_EQ(VT::StatusServer::instance()->detailText(),
              QStringLiteral("This computer will be shut down once its data is erased"));
}

TEST_F(RemoteWipeTest, KeptUserManifestOfTheModelMayOrderItToo)
{
    // This asks for the authorisation alone and starts no wipe, so nothing is removed here.
    EXPECT_TRUE(m_catalog.isRemoteWipeOrderAuthorised(manifest("VTEUM12"), kUserId));
}

TEST_F(RemoteWipeTest, OrdersFromAnyOtherManifestAreLoggedAndChangeNothing)
{
    struct Refused
    {
        const char *why;
        const char *file;
        quint64 userId;
        quint64 catalogUserId;
    };
    // Each case fails for one reason. The second has the right file name but user 101 against
    // 4711, and the last has two equal IDs that are both 0, so equality of the IDs is not enough.
    const Refused refused[] = {
        {"a smart-filter manifest, even naming this client", "ESF99M", kUserId, kUserId},
        {"a user manifest accepted for user 101 alone", "newUserManifest", 101, kUserId},
        {"a user manifest of another user", "VTEUM3", 815, kUserId},
        {"a client without a user ID", "newUserManifest", 0, 0},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.why);
        vttest::LogCapture log;
        // The catalog's own user ID is set again for each case, because the last one needs a
        // client that has none.
        m_catalog.setUserIdForTest(r.catalogUserId);
        EXPECT_FALSE(m_catalog.obeyRemoteWipeOrder(manifest(r.file), r.userId));
        EXPECT_EQ(log.messages(QStringLiteral("FATAL")).filter(QStringLiteral("Remote wipe order")).size(), 1);
        EXPECT_FALSE(log.contains(QStringLiteral("Executing Remote Wipe")));
    }
    // The fixture is shared by the whole loop, so these checks after it cover all the refused
    // orders together.
    EXPECT_TRUE(m_actions.removed.isEmpty());
    EXPECT_TRUE(m_catalog.serverConnection()->pendingStatuses().isEmpty());
    EXPECT_TRUE(m_rebootRequests.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(m_root.path() + QStringLiteral("/Users/alice/notes.txt")));
}

TEST_F(RemoteWipeTest, TheIntakeWipesWhenItReachesTheOrderOfTheOwnUserManifestOnly)
{
    gpb_client::UserManifest order;
    order.set_model_number(4);
    order.set_user_id(kUserId);
    // The order stands between two ordinary revisions. Finding 111 in the table afterwards shows
    // that the intake goes on behind the order instead of stopping at it.
    for (quint32 revision : {101u, 66u, 111u}) {
        gpb_client::UserManifestFileset *f = order.add_filesets();
        f->set_revision_id(revision);
        f->set_version(1);
        f->set_id(revision / 10);
    }
    VT::Catalog::SingleApplyQueue queue;
    quint32 model = 0;

    // From a smart-filter manifest naming this client: refused.
    VT::ManifestRecordTable fromSmartFilter;
    vttest::LogCapture log;
    // The manifest itself is accepted, and the order is dropped from the table even when it is
    // refused, so 66 can never be planned as a fileset.
    ASSERT_TRUE(m_catalog.processManifest(fromSmartFilter, {manifest("ESF17M"), order}, queue, false, model));
    EXPECT_EQ(fromSmartFilter.keys(), (QList<quint32>{101, 111}));
    EXPECT_TRUE(m_actions.removed.isEmpty());
    EXPECT_FALSE(log.contains(QStringLiteral("Executing Remote Wipe")));

    VT::ManifestRecordTable records;
    // The content is the same as before, so the different outcome comes from what is passed along
    // with it: the file name of the own user manifest and the changed flag.
    ASSERT_TRUE(m_catalog.processManifest(records, {manifest("newUserManifest"), order}, queue, true, model));
    EXPECT_EQ(records.keys(), (QList<quint32>{101, 111})) << "the order is no fileset";
    EXPECT_EQ(m_actions.removed.size(), 3);
    EXPECT_EQ(m_actions.statusAtRemoval, (QList<qint32>{666, 666, 666}));
    EXPECT_EQ(m_rebootRequests, QList<bool>{false});
}

TEST(SystemActionsRemoval, AReplacementThatDoesNotTakeItOverRemovesNothing)
{
    // The struct leaves removeRecursively() to the base class, whose own version refuses. A test
    // that replaces sleeping and rebooting and forgets the removal can therefore not delete real
    // files.
    struct SleepOnly : VT::SystemActions
    {
        void sleepMs(int) override { }
        int reboot() override { return -1; }
    } sleepOnly;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString victim = dir.filePath(QStringLiteral("keep"));
    ASSERT_TRUE(QDir().mkpath(victim));
    // The override is declared after the object it points to, so it is undone first when the test
    // ends.
    VT::SystemActions::Override installed(sleepOnly);
    EXPECT_FALSE(VT::SystemActions::current().removeRecursively(victim));
    EXPECT_TRUE(QFileInfo::exists(victim));
}

} // namespace
