#pragma once

#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "core/StatusDisplay.h"
#include "testing/PathsOverride.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <tuple>
#include <utility>

#include "vantrell/vt_gpb/VTClientMessages.pb.h"

#include <gtest/gtest.h>

namespace containertest {

// A catalog as the container sees it: the two signals it forwards to, the
// status calls, the folders of other revisions and what scripts report.
class RecordingCatalog
    : public QObject
    , public VT::ContainerCatalog
{
    Q_OBJECT
public:
    void sendFilesetStatus(FilesetStatusValue status, quint32 revisionId, quint32 version, float progress,
                           quint32 associationId) override
    {
        m_sent.append({status, revisionId, version, progress, associationId});
    }
    void setFilesetStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                          quint32 associationId) override
    {
        m_set.append({revisionId, version, status, save, associationId});
    }
    void getAllWaitingAndActiveFolders(QSet<QString> &pathSet, quint32 excludedRevisionId) override
    {
        m_excludedRevisions.append(excludedRevisionId);
        pathSet.unite(m_foldersInUse);
    }
    void getAllWaitingAndActivePaths(QSet<QString> &pathSet, quint32) override { pathSet.unite(m_pathsInUse); }
    void processNewPreferences(const QString &path) override { m_newPreferences.append(path); }
    void setFilesetScriptStatus(quint32 revisionId, const gpb_client::FilesetScriptStatus &status) override
    {
        m_scriptStatuses.append({revisionId, status});
    }
    void setKioskStatusText(const QString &text) override { m_kioskTexts.append(text); }
    void setKioskProgress(double fraction) override { m_kioskProgress.append(fraction); }

    QList<std::tuple<FilesetStatusValue, quint32, quint32, float, quint32>> m_sent;
    QList<std::tuple<quint32, quint32, FilesetStatusValue, bool, quint32>> m_set;
    QSet<QString> m_foldersInUse;
    QSet<QString> m_pathsInUse;
    QStringList m_newPreferences;
    QList<quint32> m_excludedRevisions;
    QList<std::pair<quint32, gpb_client::FilesetScriptStatus>> m_scriptStatuses;
    QStringList m_kioskTexts;
    QList<double> m_kioskProgress;

signals:
    void filesetStatusChanged(quint32 fsid, FilesetStatusValue status, quint32 time, float progress);
    void rebootMessageChanged(const QString &message, const QString &notice);
};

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

// Script logs go to a temporary folder while the object lives.
class ScriptLogFolder
{
public:
    ScriptLogFolder();
    ~ScriptLogFolder();
    ScriptLogFolder(const ScriptLogFolder &) = delete;
    ScriptLogFolder &operator=(const ScriptLogFolder &) = delete;

    QString path() const { return m_dir.path(); }
    // The log of a revision's script, empty when there is none.
    QByteArray log(quint32 revisionId, const QString &name) const;

private:
    QTemporaryDir m_dir;
};

// Writes a /bin/sh script (the "#!/bin/sh" line is added) with mode 0755.
bool writeScript(const QString &path, const QByteArray &body);
// A file record for the script at the path: revision 77, the executable
// flag unless flags say otherwise, the path's last component as its name.
VT::FilePtr scriptRecord(const QString &path, quint32 fileId = 1, quint32 flags = VT::FileSystemObject::kExecutableBit);

// A file record of the writer's description.
QJsonObject fileRecord(int fileId, const QString &name, int folderId = 99);
// A folder record of the writer's description.
QJsonObject folderRecord(int folderId, const QString &name, int parentId = 99);

} // namespace containertest
