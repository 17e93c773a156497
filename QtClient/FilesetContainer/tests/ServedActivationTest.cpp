// Activation and verification with the revision's container and files served
// by the stand-in management server over the binary request protocol and
// real TLS, into a temporary root as root: the tree equals the container,
// and verification fetches deleted and changed targets again and restores
// them.
#include "QtClient/FilesetContainer/tests/ActivationWorld.h"
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"
#include "testing/ContainerFixture.h"
#include "testing/SystemRootFolder.h"
#include "transfer/tests/DownloadFixture.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

namespace {

using containertest::ActivationWorld;

constexpr quint32 kRevision = 77;
constexpr qsizetype kWorkItemSize = 48;

// The file IDs that the "dLAF" requests since `from` asked for, in order.
QList<quint32> requestedFiles(const QList<vttest::BinaryRequestRecord> &requests, qsizetype from)
{
    QList<quint32> ids;
    for (qsizetype r = from; r < requests.size(); ++r) {
        const QByteArray &payload = requests.at(r).payload;
        for (qsizetype at = 0; at + kWorkItemSize <= payload.size(); at += kWorkItemSize)
            ids.append(qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(payload.constData() + at + 4)));
    }
    return ids;
}

class ServedActivation : public transfertest::DownloadFixture
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give files away";
        DownloadFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(vttest::writeFilesetStore(m_description, m_store.path()));
        useStore(*m_server, {{QStringLiteral("dLAF"), QJsonArray{transfertest::serve()}},
                             {QStringLiteral("ssV2"), QJsonArray{transfertest::statusAnswer()}}});
    }

    // The container as the catalog gets it: fetched, read and known to the
    // connection, which fetches its files.
    VT::FilesetContainerPtr fetchContainer()
    {
        const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
            &m_recording, kRevision, 3, 12, QStringLiteral("Tools"), QStringLiteral("r1"), VT::kStatusIdle, 0);
        EXPECT_EQ(container->downloadFilesetContainer(*m_connection), 0) << qPrintable(m_log.text());
        EXPECT_EQ(container->processFilesetContainer(), 0);
        m_catalog.containers.insert(kRevision, container);
        container->setFileFetcher(m_connection.get());
        return container;
    }

    QString onDisk(const QString &systemPath) const { return m_root.path() + systemPath; }

    vttest::SystemRootFolder m_root;
    containertest::RecordingCatalog m_recording;
    const QJsonObject m_description = ActivationWorld::tree();
};

TEST_F(ServedActivation, TheTreeEqualsTheContainerAndVerificationRestoresDeletedAndChangedTargets)
{
    const VT::FilesetContainerPtr container = fetchContainer();
    ASSERT_EQ(container->files().size(), 4);
    EXPECT_EQ(m_connection->downloadAllFilesetFiles(kRevision), 0) << qPrintable(m_log.text());
    EXPECT_EQ(requestedFiles(requestsOf(QStringLiteral("dLAF")), 0), QList<quint32>({1, 2, 3, 4}));

    EXPECT_EQ(container->activateAllFiles(), 0) << qPrintable(m_log.text());
    containertest::expectTreeBelow(m_root.path(), m_description, ActivationWorld::treeFolders());
    EXPECT_EQ(container->status(), VT::kStatusActive);
    EXPECT_TRUE(container->isActive());

    // One target gone, one changed in content, size and date.
    ASSERT_TRUE(QFile::remove(onDisk(QStringLiteral("/apps/conf/settings.ini"))));
    ASSERT_TRUE(vttest::writeFile(onDisk(QStringLiteral("/apps/tool")), "#!/bin/sh\necho changed by hand\n"));
    const qsizetype before = requestsOf(QStringLiteral("dLAF")).size();
    EXPECT_EQ(container->verifyAllFilesAndFolders(), 0) << qPrintable(m_log.text());
    containertest::expectTreeBelow(m_root.path(), m_description, ActivationWorld::treeFolders());
    QList<quint32> refetched = requestedFiles(requestsOf(QStringLiteral("dLAF")), before);
    std::sort(refetched.begin(), refetched.end());
    EXPECT_EQ(refetched, QList<quint32>({1, 2}));
    EXPECT_TRUE(container->isActive());
}

} // namespace
