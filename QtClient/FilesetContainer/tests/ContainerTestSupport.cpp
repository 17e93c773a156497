#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"

#include "core/PrefManager.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

namespace containertest {

void DataRootTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    m_savedRoot = VT::PrefManager::instance()->dataRoot;
    VT::PrefManager::instance()->dataRoot = m_dir.path();
}

void DataRootTest::TearDown()
{
    VT::PrefManager::instance()->dataRoot = m_savedRoot;
}

VT::FilesetContainerPtr DataRootTest::makeContainer(quint32 revisionId, quint32 version, quint32 filesetId)
{
    return VT::FilesetContainerPtr::create(nullptr, revisionId, version, filesetId, QStringLiteral("Old name"),
                                           QStringLiteral("r1"), VT::kStatusIdle, 0);
}

void DataRootTest::writeContainer(const VT::FilesetContainer &container, const QJsonObject &description)
{
    ASSERT_TRUE(vttest::writeFile(container.containerFolder(), vttest::makeFilesetContainer(description)));
}

QJsonObject fileRecord(int fileId, const QString &name, int folderId)
{
    return {{QStringLiteral("fileId"), fileId}, {QStringLiteral("name"), name}, {QStringLiteral("folderId"), folderId}};
}

QJsonObject folderRecord(int folderId, const QString &name, int parentId)
{
    return {
        {QStringLiteral("folderId"), folderId}, {QStringLiteral("name"), name}, {QStringLiteral("parentId"), parentId}};
}

} // namespace containertest
