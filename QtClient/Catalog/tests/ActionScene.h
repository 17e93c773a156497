#pragma once

#include "QtClient/Catalog/Catalog.h"
#include "QtClient/Catalog/tests/ActionMaker.h"
#include "QtClient/Catalog/tests/CatalogServerWorld.h"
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

inline World *&actionWorld()
{
    static World *world = nullptr;
    return world;
}

// Revision r of fileset r / 10, one folder "/set<r>" holding "f<id>.txt".
inline QJsonObject filesetDescription(quint32 revision, const QList<std::pair<int, const char *>> &files,
                                      const QJsonObject &properties = {}, quint32 version = 1)
{
    QJsonArray records;
    for (const auto &[id, text] : files)
        records.append(QJsonObject{{QStringLiteral("fileId"), id},
                                   {QStringLiteral("folderId"), 200},
                                   {QStringLiteral("name"), QStringLiteral("f%1.txt").arg(id)},
                                   {QStringLiteral("data"), QString::fromLatin1(text)},
                                   {QStringLiteral("modified"), 1600000000}});
    return QJsonObject{{QStringLiteral("revisionId"), qint64(revision)},
                       {QStringLiteral("version"), qint64(version)},
                       {QStringLiteral("filesetId"), qint64(revision / 10)},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("folders"),
                        QJsonArray{QJsonObject{{QStringLiteral("folderId"), 200},
                                               {QStringLiteral("parentId"), 99},
                                               {QStringLiteral("name"), QStringLiteral("set%1").arg(revision)}}}},
                       {QStringLiteral("files"), records}};
}

// Properties with one requirement script that exits with the code.
inline QJsonObject requirementScriptExiting(int exitCode)
{
    gpb_client::FileToExecuteArray options;
    gpb_client::FileToExecute *entry = options.add_filestoexecute();
    entry->set_id(1);
    gpb_client::EmbeddedScript script;
    script.set_path("/opt/check.sh");
    script.set_contents("#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
    const auto bytes = [](const std::string &b) {
        return QJsonObject{{QStringLiteral("$bytes"), QString::fromLatin1(QByteArray::fromStdString(b).toHex())}};
    };
    return QJsonObject{
        {QStringLiteral("requirementScripts"), bytes(options.SerializeAsString())},
        {QStringLiteral("embeddedScripts"), QJsonObject{{QStringLiteral("1"), bytes(script.SerializeAsString())}}}};
}

inline VT::ActionDependency dependencyOn(quint32 revision)
{
    return VT::ActionDependency{revision, 1, revision / 10};
}

class ActionScene : public ::testing::Test
{
protected:
    static constexpr quint64 kUserId = (quint64(3) << 32) | 42u;

    static void SetUpTestSuite()
    {
        actionWorld() = new World;
        s_ready = actionWorld()->make();
    }
    static void TearDownTestSuite()
    {
        delete actionWorld();
        actionWorld() = nullptr;
    }
    World &world() { return *actionWorld(); }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        ASSERT_TRUE(s_ready);
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_store.isValid());
        world().server->setScript(QJsonObject{
            {QStringLiteral("store"), m_store.path()},
            {QStringLiteral("replies"), QJsonObject{{QStringLiteral("ssV2"), QJsonArray{statusAnswer("ssV2")}}}}});
        m_first = world().server->requests().size();
        setFreeSpaceMargin(0);
        catalog.emplace(VT::Catalog::Access::ReadWrite);
        catalog->setUserIdForTest(kUserId);
        catalog->serverConnection()->setUserIdForTest(kUserId);
        catalog->serverConnection()->setUserAllowed(true);
    }
    void TearDown() override
    {
        catalog.reset();
        if (!actionWorld())
            return;
        const QString data = world().dataRoot();
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        QFile::copy(world().pki->certPath(QStringLiteral("client")), data + QStringLiteral("/client.crt"));
        QFile::copy(world().pki->keyPath(QStringLiteral("client")), data + QStringLiteral("/client.key"));
    }

    // The passes re-read the preferences: the values go into their file.
    void setFreeSpaceMargin(qint64 bytes)
    {
        m_margin = bytes;
        writePreferences();
    }
    void writePreferences()
    {
        const QString path = actionWorld()->dir.filePath(QStringLiteral("vtcld.plist"));
        ASSERT_TRUE(vttest::writeFile(path, QStringLiteral("[General]\nserver=127.0.0.1\nprimaryPort=%1\n"
                                                           "freeSpaceMargin=%2\ndebugLevel=%3\ntickleInterval=%4\n")
                                                .arg(actionWorld()->server->port() - 2)
                                                .arg(m_margin)
                                                .arg(m_debugLevel)
                                                .arg(m_tickleInterval)
                                                .toUtf8()));
        ASSERT_TRUE(VT::PrefManager::instance()->load(path, true));
        ASSERT_EQ(VT::PrefManager::instance()->freeSpaceMargin, m_margin);
    }
    void serve(const QJsonObject &description) { ASSERT_TRUE(vttest::writeFilesetStore(description, m_store.path())); }
    QString target(quint32 revision, int fileId) const
    {
        return m_root.path() + QStringLiteral("/set%1/f%2.txt").arg(revision).arg(fileId);
    }
    quint32 now() const { return quint32(m_clock.nowUtc().toSecsSinceEpoch()); }
    void advance(qint64 seconds) { m_clock.set(m_clock.nowUtc().addSecs(seconds)); }

    // The three actions of a new assignment, due now.
    void assign(quint32 revision, const VT::ActionDependencies &dependencies = {})
    {
        for (VT::ActionRecord::ActionType type :
             {VT::ActionRecord::CheckRequirements, VT::ActionRecord::DownloadFiles, VT::ActionRecord::ActivateFiles})
            catalog->addAction(action(0, type, revision, dependencies));
    }

    // "revision:status" of every status the server received, in order.
    QStringList reports() const
    {
        QStringList sent;
        const QList<vttest::BinaryRequestRecord> all = actionWorld()->server->requests();
        for (qsizetype i = m_first; i < all.size(); ++i) {
            if (all[i].code != QLatin1String("ssV2"))
                continue;
            gpb_client::FilesetStatus status;
            EXPECT_TRUE(status.ParseFromString(all[i].payload.toStdString()));
            sent.append(QStringLiteral("%1:%2").arg(status.fs_revision_id()).arg(status.status()));
        }
        return sent;
    }
    QStringList reportsOf(quint32 revision) const
    {
        return reports().filter(QRegularExpression(QStringLiteral("^%1:").arg(revision)));
    }
    void resetReports() { m_first = actionWorld()->server->requests().size(); }

    vttest::SystemRootFolder m_root;
    QTemporaryDir m_store;
    NoSleeper m_sleeper;
    VT::TransferSleeper::Override m_sleeps{m_sleeper};
    vttest::FixedClock m_clock{QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())};
    VT::Clock::Override m_clockOverride{m_clock};
    vttest::FakeLoginManager m_logins; // nobody logged in
    std::optional<VT::Catalog> catalog;
    qsizetype m_first = 0;
    qint64 m_margin = 0;
    int m_debugLevel = 10;
    int m_tickleInterval = 120;
    static inline bool s_ready = false;
};

} // namespace catalogtest
