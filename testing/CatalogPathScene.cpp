/*
 * Builds a synthetic fileset inventory in two halves, container files on disk and records in a
 * catalog, which match through the same revision IDs, version and fileset IDs. The file half
 * describes revisions as JSON, has them turned into bytes in one batch and stores one file per
 * revision; the catalog half derives status and worklist actions from the revision number. Both
 * must be given the same revision count. The walk then gathers owned paths straight from the
 * inventory.
 */
#include "testing/CatalogPathScene.h"

#include "QtClient/Catalog/Catalog.h"
#include "testing/ContainerFixture.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <memory>

namespace vttest {

namespace {

constexpr quint32 kVersion = 1;
// The outer folder takes this ID and the inner one, which the files name as theirs, the next: 200
// and 201.
constexpr quint32 kFolderId = 200;

QString folderName(int revision)
{
    // Revisions 3 and 4 both give pair 2. Revisions 19 and 20 give pair 10, where 19 keeps
    // "pair10" and the even 20 gets "own20".
    const int pair = (revision + 1) / 2;
    if (pair % 10 == 0 && revision % 2 == 0)
        return QStringLiteral("own%1").arg(revision);
    return QStringLiteral("pair%1").arg(pair);
}

} // namespace

bool CatalogPathScene::writeContainers(const QString &dataRoot, int filesets, int filesPerFileset)
{
    QList<QJsonObject> descriptions;
    descriptions.reserve(filesets);
    for (int r = 1; r <= filesets; ++r) {
        // File IDs and names are the same in every revision, so the folder name alone decides
        // whether two revisions share their paths.
        QJsonArray files;
        for (int f = 1; f <= filesPerFileset; ++f)
            files.append(QJsonObject{{QStringLiteral("fileId"), f},
                                     {QStringLiteral("folderId"), qint64(kFolderId + 1)},
                                     {QStringLiteral("name"), QStringLiteral("file%1").arg(f)}});
        // /scene/<folder>/file<n>
        const QJsonArray folders{QJsonObject{{QStringLiteral("folderId"), qint64(kFolderId)},
                                             {QStringLiteral("name"), QStringLiteral("scene")}},
                                 QJsonObject{{QStringLiteral("folderId"), qint64(kFolderId + 1)},
                                             {QStringLiteral("parentId"), qint64(kFolderId)},
                                             {QStringLiteral("name"), folderName(r)}}};
        descriptions.append(QJsonObject{
            {QStringLiteral("revisionId"), r},
            {QStringLiteral("version"), qint64(kVersion)},
            {QStringLiteral("filesetId"), r + 100000},
            {QStringLiteral("properties"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Set %1").arg(r)}}},
            {QStringLiteral("files"), files},
            {QStringLiteral("folders"), folders},
        });
    }
    const QList<QByteArray> containers = makeFilesetContainers(descriptions);
    // Indexing by r - 1 below relies on one container per revision, so a short batch stops here
    // before any file is written.
    if (containers.size() != filesets) {
        std::fprintf(stderr, "the container writer gave %lld of %d containers\n", qlonglong(containers.size()),
                     filesets);
        return false;
    }
    for (int r = 1; r <= filesets; ++r) {
        // Revision 3 goes to Fileset3v1. A short write counts as a failure too, and files written
        // before it stay in place.
        QFile file(QStringLiteral("%1/Fileset%2v%3").arg(dataRoot).arg(r).arg(kVersion));
        if (!file.open(QIODevice::WriteOnly) || file.write(containers.at(r - 1)) != containers.at(r - 1).size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return false;
        }
    }
    return true;
}

void CatalogPathScene::fill(VT::Catalog &catalog, int filesets)
{
    // Read once, so every status time and due time in the scene counts from the same moment.
    const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
    for (int r = 1; r <= filesets; ++r) {
        FilesetStatusValue status = VT::kStatusActive;
        if (r % 5 == 0 || r % 5 == 1)
            status = VT::kStatusPassive;
        else if (r % 5 == 2)
            status = VT::kStatusDeleted;
        const VT::FilesetContainerPtr container = VT::FilesetContainerPtr::create(
            &catalog, quint32(r), kVersion, quint32(r + 100000), QStringLiteral("Set %1").arg(r), QString(), status,
            qint64(now));
        catalog.inventoryRecords().insert(quint32(r), container);
        // Both passive groups get an action: revision 5 is due ten seconds ago, revision 6 only
        // after 86400 seconds.
        if (r % 5 == 0 || r % 5 == 1)
            catalog.addAction(std::make_shared<VT::ActionContainer>(
                r % 5 == 0 ? now - 10 : now + 86400, VT::ActionRecord::ActivateFiles, quint32(r), kVersion,
                quint32(r + 100000), container->name(), QString(), VT::ActionDependencies{}, false, 0, 0, 0,
                std::string()));
    }
}

QSet<QString> CatalogPathScene::walk(VT::Catalog &catalog, quint32 excludedRevisionId)
{
    // A set, because pairs share paths: with revision 3 excluded, the active revision 4 still
    // contributes the folder they have in common.
    QSet<QString> paths;
    for (const VT::FilesetContainerPtr &container : catalog.inventory())
        if (container->revisionId() != excludedRevisionId
            && (container->isActive() || catalog.isActivationInitiallyDue(container->revisionId())))
            container->getActiveFilePathSet(paths);
    return paths;
}

} // namespace vttest
