// Making a revision passive (its files back into the data store), deleting
// passive copies and container files, and the fileset's delete list.

#include "QtClient/FilesetContainer/AllUsers.h"
#include "QtClient/FilesetContainer/ContainerCatalog.h"
#include "QtClient/FilesetContainer/Executables.h"
#include "QtClient/FilesetContainer/FileSystemPrimitives.h"
#include "QtClient/FilesetContainer/FilesetContainer.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/FileHelpers.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/StatusDisplay.h"
#include "core/VTFileMetadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringEncoder>

namespace VT {

namespace {

// Takes a revision's installed files off their target paths while keeping a copy in the store, and
// deletes those copies, the container and listed paths. Deleting an active revision first makes it
// passive: pre-uninstallation scripts run, files leave their targets, post-uninstallation scripts
// run, and only then do the files those scripts need follow. The IDs held back travel between the
// steps in the PassiveResult. A non-zero result from loading or from a script ends the sequence at
// once. Delete-list entries take their own route: each is cleaned, tested for refusal and only
// then removed.
const QString kRegistryDifferenceName = QStringLiteral("regdiff.vantrell");
const QString kDeleteListActiveKey = QStringLiteral("deleteListActive");
const QString kDeleteListKey = QStringLiteral("deleteList");

// Purely textual: opt//tool/ becomes /opt/tool, and symbolic links are not resolved. The path
// comparisons below rely on this form, with a leading slash and no trailing one.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
}

// The path must already be cleaned; only the folder is cleaned here.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    // An empty folder would be cleaned to "/" and then match every absolute path.
    if (folder.isEmpty())
        return false;
    const QString clean = cleanAbsolute(folder);
    // The added slash keeps /data2 from counting as below /data. The root already ends in one, and
    // a second would make "//", which no cleaned path starts with.
    return path == clean || path.startsWith(clean == QLatin1String("/") ? clean : clean + QLatin1Char('/'));
}

// Whether a folder above the last component of the path is a symbolic link.
bool leadsThroughLink(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    // Stops before the last component: for /a/b/c it tests /a and /a/b, so an entry that is itself
    // a link is not refused for that.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        VTFileMetadata metadata(prefix);
        metadata.refresh();
        if (metadata.isSymLink)
            return true;
    }
    return false;
}

// Either pointer may be null. The kiosk text has its own switch because makeFilesPassive updates
// only the status display, while the closing pass of makeAllFilesPassive updates both.
void showPassiveProgress(StatusDisplay *display, ContainerCatalog *catalog, qint32 steps, const QString &name,
                         bool withKiosk)
{
    const QString text = QCoreApplication::translate("VT::FilesetContainer", "Making %1 passive").arg(name);
    if (display) {
        display->setProgressMax(steps);
        display->setProgressCurrent(0);
        display->setStatusText(text);
    }
    if (withKiosk && catalog)
        catalog->setKioskStatusText(text);
}

} // namespace

// Returns the reason as the tail of a log sentence, or an empty string when nothing speaks against
// deleting. Expects a path from cleanAbsolute, since the tests compare text.
QString deleteListRefusal(const QString &path)
{
    if (path == cleanAbsolute(rootPath()) || isProtectedTargetPath(path))
        return QStringLiteral("it is the root folder");
    // Below a fileset root other than "/" the system's folders lie under it.
    for (const QString &candidate : {path, pathBelowRoot(path)}) {
        // Looks for protected folders underneath the candidate: with /a/b protected, /a becomes
        // /a/ and is refused, while /ab is not mistaken for a parent.
        const QString below = candidate == QLatin1String("/") ? candidate : candidate + QLatin1Char('/');
        for (const QString &folder : protectedFolders())
            if (folder.startsWith(below))
                return QStringLiteral("it holds the protected folder %1").arg(folder);
    }
    const QString dataRoot = Paths::settings().dataRoot;
    // Tests both directions. With the data root at /d/client, the first call refuses /d/client/x
    // and the second refuses /d, whose removal would take the data root with it.
    if (isAtOrBelow(path, dataRoot) || isAtOrBelow(cleanAbsolute(dataRoot), path))
        return QStringLiteral("it is the client's data folder or lies in it");
    const QString trustStore = Paths::trustStoreFolder();
    if (isAtOrBelow(path, trustStore) || isAtOrBelow(cleanAbsolute(trustStore), path))
        return QStringLiteral("it is the trust store or lies in it");
    // The tests above see only text. If /opt/l links to another folder, /opt/l/x passes them
    // although the deletion would land in that other folder.
    if (leadsThroughLink(path))
        return QStringLiteral("it leads through a symbolic link");
    return QString();
}

// Returns 0 when the target is gone afterwards or was missing already, and -1 when removing or
// moving it failed. Symbolic links go through makeSymlinkPassive, which returns 0 in every case.
int File::makePassive()
{
    VT_LOG(Log::Debug, QStringLiteral("Make file passive %1 %2").arg(m_fileId).arg(m_targetPath));
    AllUsers &allUsers = AllUsers::instance();
    // Comes before the symlink branch and the existence test, so the users' copies are dealt with
    // for links and for missing targets too.
    if (allUsers.isAllUsersPath(m_targetPath))
        allUsers.deleteUserCopies(m_targetPath, false);
    if (isSymbolicLink())
        return makeSymlinkPassive();
    VTFileMetadata target(m_targetPath);
    target.refresh();
    if (!target.exists)
        return 0;
    const QString passive = passivePath();
    // A copy already in the store wins: the installed file is just removed, and changes made to it
    // do not reach the store. Without a copy, the installed file itself becomes the passive one.
    const bool ok = QFileInfo::exists(passive) ? removeFile(m_targetPath) : moveFileIntoPlace(m_targetPath, passive);
    return ok ? 0 : -1;
}

// A passive link is stored as a plain file holding the link's target as UTF-16BE text, two bytes
// per code unit: /opt/a takes 12 bytes. Whatever reads it back must use the same encoding.
int File::makeSymlinkPassive()
{
    VT_LOG(Log::Debug, QStringLiteral("Make sym link passive %1 %2").arg(m_fileId).arg(m_targetPath));
    VTFileMetadata link(m_targetPath);
    link.refresh();
    const QString linkTarget = link.isSymLink ? link.symLinkTarget : QString();
    // The copy is complete before the link goes, and it replaces whatever
    // the store held (even a hard link to a live file) instead of writing
    // into it.
    QSaveFile passive(passivePath());
    if (passive.open(QIODevice::WriteOnly)) {
        QStringEncoder encoder(QStringEncoder::Utf16BE);
        const QByteArray bytes = encoder.encode(linkTarget);
        if (passive.write(bytes) != bytes.size() || !passive.commit())
            VT_LOG(Log::Info, QStringLiteral("failed to write the passive copy of symlink %1, id: %2: %3")
                                  .arg(m_targetPath)
                                  .arg(m_fileId)
                                  .arg(passive.errorString()));
    }
    // Removes the link itself, not the file it points to. The existence test avoids a failure
    // message for a link that is already gone.
    if (link.exists && !QFile::remove(m_targetPath))
        VT_LOG(Log::Info, QStringLiteral("failed to delete symlink: %1, id: %2").arg(m_targetPath).arg(m_fileId));
    VT_LOG(Log::Debug, QStringLiteral("made symlink ID: %1 passive").arg(m_fileId));
    return 0;
}

// False means either that there was no copy or that removing it failed; deleteAllFiles carries on
// in both cases.
bool File::deletePassiveFile()
{
    const QString passive = passivePath();
    VTFileMetadata metadata(passive);
    metadata.refresh();
    if (!metadata.exists)
        return false;
    VT_LOG(Log::Debug, QStringLiteral("Deleting Passive File at %1").arg(passive));
    return removeFile(passive);
}

// Returns 0 or the first error from loading, a script or a step between them. The order is fixed:
// pre-uninstallation scripts still find all files in place, and post-uninstallation scripts find
// their own.
int FilesetContainer::makeAllFilesPassive(bool reportStatus)
{
    VT_LOG(Log::Debug, QStringLiteral("FilesetContainer : makeAllFilesPassive"));
    if (!m_loaded) {
        const int result = processFilesetContainer();
        if (result != 0)
            return result;
    }
    // A revision that is not active skips the uninstallation but still gets the progress display
    // and, with reportStatus, the passive status below.
    if (isActiveOrScriptFailure()) {
        int result = runAllExecutables(kPreUninstallationScriptKind);
        if (result != 0) {
            VT_LOG(Log::Debug, QStringLiteral("A pre-uninstallation script of %1 failed with error %2")
                                   .arg(displayName(true))
                                   .arg(result));
            return result;
        }
        const PassiveResult passive = makeFilesPassive();
        if (passive.error != 0)
            return passive.error;
        result = runAllExecutables(kPostUninstallationScriptKind);
        // Returning here leaves the kept files at their targets, and finishMakingPassive does not
        // get to clear m_active.
        if (result != 0) {
            VT_LOG(Log::Debug, QStringLiteral("A post-uninstallation script of %1 failed with error %2")
                                   .arg(displayName(true))
                                   .arg(result));
            return result;
        }
        // Must follow the post-uninstallation scripts, because the kept IDs are the files those
        // scripts run from.
        result = finishMakingPassive(passive.keptIds, reportStatus);
        if (result != 0)
            return result;
    }
    ContainerCatalog *catalog = catalogServices();
    showPassiveProgress(m_statusDisplay, catalog, qint32(m_files.size()), displayName(true), true);
    // No file is handled here; the loop only runs the bar to its end, one step per file.
    if (m_statusDisplay)
        for (qsizetype i = 0; i < m_files.size(); ++i)
            m_statusDisplay->incrementProgress();
    if (reportStatus) {
        setStatus(kStatusPassive);
        if (catalog)
            catalog->sendFilesetStatus(kStatusPassive, m_revisionId, m_version, 0, m_associationId);
    }
    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
    }
    if (catalog)
        catalog->setKioskProgress(0);
    return 0;
}

// Loads the container and tests the state itself, so it does not depend on makeAllFilesPassive
// having done so. An error of 0 with no kept IDs can also mean that nothing was moved.
PassiveResult FilesetContainer::makeFilesPassive()
{
    VT_LOG(Log::Debug, QStringLiteral("FilesetContainer : makeAllFilesPassive"));
    PassiveResult result;
    if (!m_loaded) {
        result.error = processFilesetContainer();
        if (result.error != 0)
            return result;
    }
    // A fileset that does not uninstall keeps its files in place, and this counts as success.
    if (!uninstallsWhenPassive())
        return result;
    buildPathsForAllFolders();
    if (!isActiveOrScriptFailure())
        return result;
    ContainerCatalog *catalog = catalogServices();
    showPassiveProgress(m_statusDisplay, catalog, qint32(m_files.size()), displayName(true), false);

    // Target paths in this set stay installed, because another fileset uses them. Without a
    // catalog the set is empty and no file is held back for this reason.
    QSet<QString> shared;
    if (catalog)
        catalog->getAllWaitingAndActivePaths(shared, m_revisionId);
    // The registry-difference step of other platforms has nothing to undo
    // here; the file itself is never moved.

    gpb_client::FileToExecuteArray executables;
    executablesForState(properties(), executables, kPostUninstallationScriptKind);
    QSet<quint32> postUninstallation;
    for (const gpb_client::FileToExecute &entry : executables.filestoexecute())
        if (m_files.contains(entry.id()))
            postUninstallation.insert(entry.id());

    for (const FilePtr &file : std::as_const(m_files)) {
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
        if (file->isVerificationSkipped() || file->name() == kRegistryDifferenceName)
            continue;
        // Tested before the post-uninstallation IDs, so a shared file never enters keptIds and
        // finishMakingPassive leaves it in place as well.
        if (shared.contains(file->targetPath())) {
            VT_LOG(Log::Debug, QStringLiteral("FilesetContainer::makeAllFilesPassive() skipped file %1 because it is "
                                              "used by another fileset")
                                   .arg(file->targetPath()));
            continue;
        }
        if (postUninstallation.contains(file->fileId())) {
            result.keptIds.insert(file->fileId());
            continue;
        }
        // The result is not used, so a file that fails does not stop the others or set an error.
        file->makePassive();
    }
    return result;
}

// Runs after the post-uninstallation scripts and moves the files kept for them. An ID without a
// file is passed over.
int FilesetContainer::finishMakingPassive(const QSet<quint32> &keptIds, bool reportStatus)
{
    for (quint32 id : keptIds)
        if (const FilePtr file = m_files.value(id))
            file->makePassive();
    m_active = false;
    VT_LOG(Log::Info, QStringLiteral("Done making all files passive of %1").arg(displayName(true)));
    // Waits until the kept files have left, since a folder still holding one would not be empty.
    deleteEmptyTargetFolders();
    removeProfile(false);
    if (reportStatus) {
        if (ContainerCatalog *catalog = catalogServices())
            catalog->sendFilesetStatus(kStatusPassive, m_revisionId, m_version, 0, m_associationId);
        setStatus(kStatusPassive);
    }
    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
    }
    m_active = false;
    return 0;
}

// Active files must become passive first, as that may move them into the store, where the loop
// below deletes them. If that step fails, the store copies and the container stay.
int FilesetContainer::deleteAllFiles(bool reportDeleted)
{
    VT_LOG(Log::Debug, QStringLiteral("FilesetContainer : deleteAllFiles"));
    if (!m_loaded) {
        const int result = processFilesetContainer();
        if (result != 0)
            return result;
    }
    if (isActiveOrScriptFailure()) {
        const int result = makeAllFilesPassive(reportDeleted);
        if (result != 0)
            return result;
    }
    ContainerCatalog *catalog = catalogServices();
    const QString text = QCoreApplication::translate("VT::FilesetContainer", "Deleting %1").arg(displayName(true));
    if (m_statusDisplay) {
        m_statusDisplay->setProgressMax(qint32(m_files.size()));
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setStatusText(text);
    }
    if (catalog)
        catalog->setKioskStatusText(text);
    for (const FilePtr &file : std::as_const(m_files)) {
        file->deletePassiveFile();
        if (m_statusDisplay)
            m_statusDisplay->incrementProgress();
    }
    // The container goes only after the loop over the store copies, and the deleted status is sent
    // only after both.
    removeContainerFile();
    if (reportDeleted) {
        setStatus(kStatusDeleted);
        if (catalog)
            catalog->sendFilesetStatus(kStatusDeleted, m_revisionId, m_version, 0, m_associationId);
    }
    if (m_statusDisplay) {
        m_statusDisplay->setProgressCurrent(0);
        m_statusDisplay->setProgressMax(0);
    }
    if (catalog)
        catalog->setKioskProgress(0);
    return 0;
}

// Does nothing unless the properties switch the list on; a missing switch counts as off. Each
// entry stands alone, so a refusal, a missing path or a failed deletion does not stop the next.
void FilesetContainer::executeDeleteList()
{
    const QVariantMap &props = properties();
    if (!props.value(kDeleteListActiveKey, false).toBool())
        return;
    const QVariantList entries = props.value(kDeleteListKey).toList();
    for (const QVariant &entry : entries) {
        const QString given = entry.toString();
        // Also skips entries that do not convert to a string. Cleaned, an empty entry would turn
        // into "/".
        if (given.isEmpty())
            continue;
        // The cleaned path is both tested and deleted, so the two cannot differ; the refusal
        // message shows the entry as it was given.
        const QString path = cleanAbsolute(given);
        const QString refusal = deleteListRefusal(path);
        if (!refusal.isEmpty()) {
            VT_LOG(Log::Info, QStringLiteral("executeDeleteList() not deleting %1 because %2").arg(given, refusal));
            continue;
        }
        VT_LOG(Log::Info, QStringLiteral("Deleting ") + path);
        VTFileMetadata metadata(path);
        metadata.refresh();
        if (!metadata.exists)
            continue;
        if (removeFileOrDirectory(path, true, false))
            VT_LOG(Log::Debug, QStringLiteral("Successfully Deleted ") + path);
        else
            VT_LOG(Log::Info, QStringLiteral("Error Deleting ") + path);
    }
}

void FilesetContainer::removeContainerFile()
{
    // Despite its name, containerFolder() is used here as the path of a file: QFile::remove does
    // not delete directories.
    const QString path = containerFolder();
    if (QFile::remove(path))
        VT_LOG(Log::Debug, QStringLiteral("Removing the fileset container %1").arg(path));
}

void FilesetContainer::removeAllContainersOfRevision()
{
    VT_LOG(Log::Debug, QStringLiteral("Removing all the fileset containers for fs revision %1").arg(m_revisionId));
    const std::unique_ptr<QDirIterator> it = Paths::filesetContainerFiles(m_revisionId);
    // Collects all paths before removing any, so the iterator does not walk a folder that is
    // changing under it.
    QStringList found;
    while (it->hasNext())
        found.append(it->next());
    for (const QString &path : std::as_const(found)) {
        VT_LOG(Log::Debug, QStringLiteral("Found fileset container to remove %1").arg(path));
        QFile::remove(path);
    }
}

} // namespace VT
