/*
 * Puts container tests on temporary folders and builds the input they feed to the code under test.
 * SetUp replaces the data root first, because the later helpers write to paths that containers
 * report. readContainers takes descriptions through the whole path: defaults, container files,
 * container objects, then processing. The remaining helpers redirect script logs, write runnable
 * shell scripts and build the JSON or file records that descriptions and script calls use.
 */
#include "QtClient/FilesetContainer/tests/ContainerTestSupport.h"

#include "QtClient/FilesetContainer/ContainerRecords.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "testing/ContainerFixture.h"
#include "testing/TestSupport.h"

#include <QFile>

namespace containertest {

void DataRootTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // Starts from the current settings so that the data root is the one value that changes.
    // m_paths is declared after m_dir and is therefore destroyed before the folder is.
    VT::Paths::Settings settings = VT::Paths::settings();
    settings.dataRoot = m_dir.path();
    m_paths.emplace(settings);
}

VT::FilesetContainerPtr DataRootTest::makeContainer(quint32 revisionId, quint32 version, quint32 filesetId)
{
    return VT::FilesetContainerPtr::create(nullptr, revisionId, version, filesetId, QStringLiteral("Old name"),
                                           QStringLiteral("r1"), VT::kStatusIdle, 0);
}

void DataRootTest::writeContainer(const VT::FilesetContainer &container, const QJsonObject &description)
{
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(vttest::writeFile(container.containerFolder(), vttest::makeFilesetContainer(description)));
}

QList<VT::FilesetContainerPtr> DataRootTest::readContainers(const QList<QJsonObject> &descriptions)
{
    // Defaults go into copies of the descriptions, so the file's content and the container object
    // built below get the same three IDs.
    QList<QJsonObject> complete;
    for (QJsonObject description : descriptions) {
        for (const auto &[key, value] : {std::pair{"revisionId", 77}, {"version", 3}, {"filesetId", 12}})
            if (!description.contains(QLatin1String(key)))
                description.insert(QLatin1String(key), value);
        complete.append(description);
    }
    const QList<QByteArray> files = vttest::makeFilesetContainers(complete);
    QList<VT::FilesetContainerPtr> containers;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject &d = complete[i];
        const VT::FilesetContainerPtr container = makeContainer(quint32(d.value(QStringLiteral("revisionId")).toInt()),
                                                                quint32(d.value(QStringLiteral("version")).toInt()),
                                                                quint32(d.value(QStringLiteral("filesetId")).toInt()));
        // EXPECT is used because an ASSERT cannot stand in a function that returns a value. Each
        // file is processed before the next one is written, so a shared path could not replace a
        // file still unread.
        EXPECT_TRUE(vttest::writeFile(container->containerFolder(), files[i]));
        container->processFilesetContainer();
        containers.append(container);
    }
    return containers;
}

ScriptLogFolder::ScriptLogFolder()
{
    VT::setScriptLogFolderOverride(m_dir.path());
}

ScriptLogFolder::~ScriptLogFolder()
{
    // This body runs before m_dir is destroyed, so the override stops naming the folder before the
    // folder is removed.
    VT::setScriptLogFolderOverride(QString());
}

QByteArray ScriptLogFolder::log(quint32 revisionId, const QString &name) const
{
    // Revision 81 and "check1.sh" give "/vtcld/81/check1.sh.log" below the temporary folder.
    return vttest::readFile(m_dir.path() + QStringLiteral("/vtcld/%1/%2.log").arg(revisionId).arg(name));
}

bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    // The chain stops at the first failing step. The file closes when the function returns, which
    // flushes the text before a caller can run the script.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("#!/bin/sh\n" + body) > 0
           && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

VT::FilePtr scriptRecord(const QString &path, quint32 fileId, quint32 flags)
{
    VT::FileRecordFixed record;
    record.fileId = fileId;
    record.verificationFlags = flags;
    // "/opt/a.sh" has its last slash at 4, so the name starts at 5: "a.sh". Without a slash the
    // index is -1 and the whole path becomes the name.
    const auto file = VT::FilePtr::create(record, 77, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), QByteArray());
    file->setTargetPath(path);
    return file;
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
