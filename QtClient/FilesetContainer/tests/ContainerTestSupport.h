#pragma once

#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/StatusDisplay.h"
#include "testing/PathsOverride.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace containertest {

// A status display that records what the fileset code shows.
class RecordingDisplay : public VT::StatusDisplay
{
public:
    QString statusText() const override { return m_text; }
    void setStatusText(const QString &text) override
    {
        m_text = text;
        m_texts.append(text);
    }
    void setProgressMax(qint32 steps) override { m_max = steps; }
    void setProgressCurrent(qint32 steps) override { m_current = steps; }
    void incrementProgress() override { ++m_current; }

    QString m_text;
    QStringList m_texts;
    qint32 m_max = -1;
    qint32 m_current = -1;
};

// A test whose data root is a temporary folder.
class DataRootTest : public ::testing::Test
{
protected:
    void SetUp() override;

    QString dataRoot() const { return m_dir.path(); }
    // A container of the revision as the catalog would make it.
    VT::FilesetContainerPtr makeContainer(quint32 revisionId = 77, quint32 version = 3, quint32 filesetId = 12);
    // Writes the description's container where `container` looks for it.
    void writeContainer(const VT::FilesetContainer &container, const QJsonObject &description);
    // One container per description (revision 77, version 3, fileset 12
    // unless it says otherwise), each read from its file in turn; the writer
    // runs once for all of them.
    QList<VT::FilesetContainerPtr> readContainers(const QList<QJsonObject> &descriptions);

private:
    QTemporaryDir m_dir;
    std::optional<vttest::PathsOverride> m_paths;
};

// A file record of the writer's description.
QJsonObject fileRecord(int fileId, const QString &name, int folderId = 99);
// A folder record of the writer's description.
QJsonObject folderRecord(int folderId, const QString &name, int parentId = 99);

} // namespace containertest
