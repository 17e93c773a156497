#pragma once

#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
#include "QtClient/Catalog/tests/RequirementScripts.h"
#include "core/Clock.h"
#include "testing/ContainerFixture.h"
#include "testing/FakeLoginManager.h"
#include "testing/FixedClock.h"
#include "testing/SystemRootFolder.h"
#include "transfer/ServerConnection.h"
#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

// A catalog that downloads, activates and reports through the
// binary-protocol stand-in, with containers from the fixture writer, file
// targets below a temporary root (as root), a clock that stands still and
// nobody logged in unless a test says so.
namespace catalogtest {

// Follows the same numbering as action(): version 1, and fileset 7 for revision 70.
inline VT::ActionDependency dependencyOn(quint32 revision)
{
    return VT::ActionDependency{revision, 1, revision / 10};
}

class ActionScene : public ServerScene
{
protected:
    // Two numbers packed into 64 bits: 3 in the upper half and 42 in the lower.
    static constexpr quint64 kUserId = (quint64(3) << 32) | 42u;

    void SetUp() override
    {
        // The skip returns from SetUp at once, and the test framework then leaves out the test
        // body, so nothing below runs without root.
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        ASSERT_TRUE(s_ready);
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_store.isValid());
        world().server->setScript(QJsonObject{
            {QStringLiteral("store"), m_store.path()},
            {QStringLiteral("replies"), QJsonObject{{QStringLiteral("ssV2"), QJsonArray{statusAnswer("ssV2")}}}}});
        // Writes and loads the preferences, so it has to come before the catalog starts.
        setFreeSpaceMargin(0);
        startCatalog(kUserId);
    }

    // The passes re-read the preferences: the values go into their file.
    void setFreeSpaceMargin(qint64 bytes)
    {
        m_margin = bytes;
        writePreferences();
    }
    void writePreferences()
    {
        const QString path = world().dir.filePath(QStringLiteral("vtcld.plist"));
        // The whole file is rewritten from the members each time, so a changed m_debugLevel or
        // m_tickleInterval takes effect only after another call. The port written is two below the
        // one the server reports.
        ASSERT_TRUE(vttest::writeFile(path, QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\n"
                                                           "freeSpaceMargin=%2\ndebugLevel=%3\ntickleInterval=%4\n")
                                                .arg(world().server->port() - 2)
                                                .arg(m_margin)
                                                .arg(m_debugLevel)
                                                .arg(m_tickleInterval)
                                                .toUtf8()));
        ASSERT_TRUE(VT::PrefManager::instance()->load(path, true));
        // Reading the margin back shows that the file was really parsed, not just that load
        // returned true.
        ASSERT_EQ(VT::PrefManager::instance()->freeSpaceMargin, m_margin);
    }
    void serve(const QJsonObject &description) { ASSERT_TRUE(vttest::writeFilesetStore(description, m_store.path())); }
    QString target(quint32 revision, int fileId) const
    {
        // Revision 70 and file 1 give "/set70/f1.txt" below the root. The numbers are filled in
        // before the root is prepended, so a percent sign in the root path cannot disturb them.
        return m_root.path() + QStringLiteral("/set%1/f%2.txt").arg(revision).arg(fileId);
    }
    quint32 now() const { return quint32(m_clock.nowUtc().toSecsSinceEpoch()); }
    void advance(qint64 seconds) { m_clock.set(m_clock.nowUtc().addSecs(seconds)); }

    // The three actions of a new assignment, due now.
    void assign(quint32 revision, const VT::ActionDependencies &dependencies = {})
    {
        // Time 0 makes all three due whatever the fixed clock says.
        for (VT::ActionRecord::ActionType type :
             {VT::ActionRecord::CheckRequirements, VT::ActionRecord::DownloadFiles, VT::ActionRecord::ActivateFiles})
            catalog->addAction(action(0, type, revision, dependencies));
    }

    // "revision:status" of every status the server received, in order.
    QStringList reports() const
    {
        QStringList sent;
        for (const vttest::BinaryRequestRecord &request : requestsOf(QStringLiteral("ssV2"))) {
            gpb_client::FilesetStatus status;
            // A non-fatal check, since the fatal kind cannot be used in a function that returns a
            // value.
            EXPECT_TRUE(status.ParseFromString(request.payload.toStdString()));
            sent.append(QStringLiteral("%1:%2").arg(status.fs_revision_id()).arg(status.status()));
        }
        return sent;
    }
    QStringList reportsOf(quint32 revision) const
    {
        // The anchor and the colon keep revision 7 from also matching "70:" or "17:".
        return reports().filter(QRegularExpression(QStringLiteral("^%1:").arg(revision)));
    }

    vttest::SystemRootFolder m_root;
    QTemporaryDir m_store;
    // Starts at a whole second, so now() loses nothing when it converts to seconds.
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())};
    // Declared after m_clock because it refers to it: members are destroyed in reverse order, so
    // the override ends while the clock still exists.
    VT::Clock::Override m_clockOverride{m_clock};
    vttest::FakeLoginManager m_logins; // nobody logged in
    qint64 m_margin = 0;
    int m_debugLevel = 10;
    int m_tickleInterval = 120;
};

} // namespace catalogtest
