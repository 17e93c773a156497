// The catalog's manifest intake.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/Catalog/LicenceRules.h"
#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetScripts.h"
#include "core/ClientConstants.h"
#include "core/ClientState.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/ManifestRecords.h"
#include "core/Paths.h"
#include "core/PrefManager.h"
#include "core/ProtobufFraming.h"
#include "core/RenameOrCopyFile.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace VT {

namespace {

// A record with this revision is an order and not a fileset. processManifest passes it to
// obeyRemoteWipeOrder and keeps it out of the record table, so it is never planned as an
// installation.
constexpr quint32 kWipeOrderRevision = 66;
// Imaging revisions that stand for the appliance's own set-up: assigned,
// never planned.
constexpr quint32 kImagingReservedRevisions[] = {198, 199};
// Expected in both the first and the last word of a block header. Checking both ends rejects a
// header that was cut short or read from the wrong position.
constexpr quint32 kImagingMagic = 0x5654496d; // "VTIm"
// Thirty seconds, the time limit given to the framed read of a manifest file.
constexpr int kManifestWaitMs = 30000;
// This letter and the two below tell the connection which kind of manifest to fetch; the ID sent
// along is the user's, or the ucgId for a smart filter.
constexpr char kUserManifestKind = 'M';
constexpr char kImagingManifestKind = 'I';
constexpr char kSmartFilterManifestKind = 'S';

// Looked for anywhere in a path to recognise a user manifest. The name of the downloaded file must
// therefore keep containing it.
const QString kNewUserManifestName = QStringLiteral("newUserManifest");
const QString kImagingManifestName = QStringLiteral("imagingManifest");
const QString kKeptImagingManifestPrefix = QStringLiteral("VTIM");

QString runningText()
{
    // The text is looked up in the translation context of another class. With this class's own
    // context the existing translation would not be found.
    return QCoreApplication::translate("VT::MainController", "Running...");
}

qint64 nowSeconds()
{
    return Clock::current().nowUtc().toSecsSinceEpoch();
}

bool isAllDigits(const QString &text)
{
    // Needed beside the number conversion, which also accepts a leading sign or surrounding
    // blanks. Empty text is refused explicitly, because all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
}

// Makes the folder that will hold the file.
void makeFolderOf(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
}

ActionContainerPtr plainAction(quint32 time, ActionRecord::ActionType type, quint32 revisionId, quint32 version,
                               quint32 filesetId, const QString &name, const QString &revisionName)
{
    // The arguments not taken from the caller are fixed neutral values. The intakes use such
    // actions for deletions that they add to the worklist themselves.
    return std::make_shared<ActionContainer>(time, type, revisionId, version, filesetId, name, revisionName,
                                             ActionDependencies(), true, 0, 0, 0, std::string());
}

// Better than the front of the queue: nearer to the target, or as near from a
// newer association.
bool outranks(const gpb_client::UserManifestSingleApplyDDMConfig &g,
              const gpb_client::UserManifestSingleApplyDDMConfig &h)
{
    // The smaller distance wins; at equal distance the higher association ID does. For example,
    // distance 1 beats distance 2, and at distance 2 association 50 beats association 40.
    if (g.distance_to_target() != h.distance_to_target())
        return g.distance_to_target() < h.distance_to_target();
    return h.association_id() < g.association_id();
}

// Whether a record replaces the one already filed under its revision.
bool supersedes(const gpb_client::UserManifestFileset &f, const gpb_client::UserManifestFileset &stored)
{
    // The same order as outranks, applied to fileset records. A record equal in both values does
    // not supersede, so the one filed first stays.
    if (f.distance_to_target() != stored.distance_to_target())
        return f.distance_to_target() < stored.distance_to_target();
    return stored.association_id() < f.association_id();
}

QString fromUtf16BigEndian(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // Each pair of bytes gives one UTF-16 unit, high byte first: 0x00 0x41 becomes 0x0041, the
    // letter A. The casts to quint8 stop bytes above 0x7f from being sign-extended, and the loop
    // condition leaves out an odd last byte.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1]))));
    return text;
}

} // namespace

// ---- downloads ----

bool Catalog::downloadManifestTo(const QString &path, quint64 id, char kind, qint32 option)
{
    makeFolderOf(path);
    // Zero means success. Any other result puts the catalog into the disconnected state, so
    // callers need only pass the false on.
    if (m_connection->downloadManifestFile(path, id, kind, option) != 0) {
        setDisconnected();
        return false;
    }
    return true;
}

bool Catalog::downloadUserManifest()
{
    // Without a user ID there is no manifest to ask for, so this counts as being disconnected.
    if (m_userId == 0) {
        setDisconnected();
        return false;
    }
    StatusServer::instance()->setStatusText(tr("Downloading User Manifest"));
    // The download goes to the file for new manifests, not over the copy kept for the current
    // model. processManifestFiles moves it to its numbered name once it has been processed.
    return downloadManifestTo(Paths::newUserManifestFile(), m_userId, kUserManifestKind, 1);
}

bool Catalog::downloadImagingManifest()
{
    if (m_userId == 0) {
        setDisconnected();
        return false;
    }
    StatusServer::instance()->setStatusText(tr("Downloading Imaging Manifest"));
    return downloadManifestTo(Paths::imagingManifestFile(), m_userId, kImagingManifestKind, 0);
}

bool Catalog::downloadSmartFilterManifests()
{
    // Unlike the other two downloads, a missing user ID does not disconnect the catalog here.
    if (m_userId == 0)
        return false;
    const QList<SmartFilterMatch> matches = m_connection->smartFilterMatches();
    if (!matches.isEmpty())
        StatusServer::instance()->setStatusText(tr("Downloading Smart Filter Manifests"));
    for (const SmartFilterMatch &match : matches) {
        // A match with either ID at zero names no usable manifest. smartFilterManifestFiles uses
        // the same test, so both methods agree on which files belong to a list of matches.
        if (match.smartFilterId == 0 || match.ucgId == 0)
            continue;
        // The first failed download ends the loop. Files fetched before it stay on disk.
        if (!downloadManifestTo(Paths::smartFilterManifestFile(match.ucgId), match.ucgId, kSmartFilterManifestKind, 1))
            return false;
    }
    return true;
}

QStringList Catalog::smartFilterManifestFiles() const
{
    // Paths are listed in the order of the matches, without checking that the files exist; reading
    // a missing one fails later in readManifestFile.
    QStringList files;
    for (const SmartFilterMatch &match : m_connection->smartFilterMatches()) {
        if (match.smartFilterId == 0 || match.ucgId == 0) {
            VT_LOG(Log::Debug, QStringLiteral("Server sent null identity, skipping"));
            continue;
        }
        files.append(Paths::smartFilterManifestFile(match.ucgId));
    }
    return files;
}

void Catalog::cleanUpOldSmartFilterManifests()
{
    const QDir dir(Paths::settings().dataRoot);
    if (!dir.exists())
        return;
    VT_LOG(Log::Trace, QStringLiteral("going to scan dir for old smart-filters: %1").arg(dir.absolutePath()));
    const QStringList entries = dir.entryList({kSmartFilterManifestPrefix + QLatin1Char('*')}, QDir::Files);
    // Collected before any file is looked at, so that a manifest is removed only if none of the
    // present matches refers to it.
    QSet<quint64> current;
    for (const SmartFilterMatch &match : m_connection->smartFilterMatches())
        current.insert(match.ucgId);
    for (const QString &name : entries) {
        // The filter of entryList ignores case by default, so the prefix is checked again exactly.
        // After it there must be at least one digit and one closing character, hence the two.
        if (!name.startsWith(kSmartFilterManifestPrefix) || name.size() < kSmartFilterManifestPrefix.size() + 2)
            continue;
        // Cuts off the prefix and the last character: if the rest of the name is 42 plus one more
        // character, the ID is 42.
        const QString digits = name.mid(kSmartFilterManifestPrefix.size()).chopped(1);
        bool ok = false;
        const quint64 ucgId = digits.toULongLong(&ok);
        // Names that do not hold a plain number are left alone, so unrelated files with the same
        // prefix are not deleted.
        if (!ok || !isAllDigits(digits))
            continue;
        if (!current.contains(ucgId)) {
            VT_LOG(Log::Info, QStringLiteral("client no longer matches to smart-filter %1, deleting it").arg(ucgId));
            QFile::remove(dir.filePath(name));
        } else {
            VT_LOG(Log::Trace, QStringLiteral("client is still matched up with smart-filter for ucgID: %1").arg(ucgId));
        }
    }
}

// ---- reading and merging ----

bool Catalog::readManifestFile(const QString &path, gpb_client::UserManifest &manifest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("Cannot open manifest file for reading: %1").arg(path));
        return false;
    }
    // Two things must hold: the whole frame was read within the time and size limits, and the
    // message has its required fields. A file that merely parses in part is refused, so later code
    // can rely on those fields.
    if (readLengthPrefixedMessage(&file, manifest, true, kManifestWaitMs, kManifestFileMaxFrameBytes) != FrameRead
        || !manifest.IsInitialized()) {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Manifest file %2 is truncated, unreadable or incomplete")
                               .arg(QLatin1String("readManifestFile"), path));
        return false;
    }
    return true;
}

bool Catalog::readManifestFiles(const QStringList &paths, QList<ManifestFile> &manifests)
{
    // Reads each file before any is processed, because the exclusions of one manifest apply to the
    // records of the others. One unreadable file fails the whole intake.
    for (const QString &path : paths) {
        gpb_client::UserManifest manifest;
        if (!readManifestFile(path, manifest))
            return false;
        manifests.append({path, std::move(manifest)});
    }
    return true;
}

bool Catalog::processManifest(ManifestRecordTable &records, const ManifestFile &file, SingleApplyQueue &queue,
                              bool isUserManifest, quint32 &modelNumber)
{
    // Merges one manifest into the shared record table and the single-apply queue. Both carry over
    // from file to file, so the best association wins whichever manifest it came from. False means
    // the file was refused, and the intake ends there.
    static const QString kFunction = QStringLiteral("processManifest");
    const QString &path = file.first;
    const gpb_client::UserManifest &manifest = file.second;
    VT_LOG(Log::Debug, QStringLiteral("[%1] Process manifest file: %2").arg(kFunction, path));
    StatusServer *status = StatusServer::instance();
    if (!manifest.IsInitialized()) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Invalid User Manifest file found (%2)").arg(kFunction, path));
        status->setStatusText(tr("Running"));
        return false;
    }
    // Overwrites the caller's number with each file, so after several manifests it holds the
    // number of the last one processed.
    modelNumber = quint32(manifest.model_number());
    VT_LOG(Log::Debug, QStringLiteral("[%1] Model Number: %2").arg(kFunction).arg(manifest.model_number()));

    // The user ID normally has to be this client's own. Smart filter manifests are recognised by
    // their path instead, since they are requested by ucgId and not by user ID.
    const bool accepted = manifest.user_id() == m_userId || path.contains(kSmartFilterManifestPrefix)
                          || manifest.user_id() == 101;
    if (!accepted) {
        VT_LOG(Log::Info, QStringLiteral("[%1] Invalid User Manifest file found %2, user ID = %3, ID in Manifest = "
                                         "%4. Manifest deleted, update the model to get this client working")
                              .arg(kFunction, path)
                              .arg(m_userId)
                              .arg(manifest.user_id()));
        // The refused file is removed so that the next intake does not meet it again.
        QFile::remove(path);
        status->setStatusText(tr("Running"));
        return false;
    }
    if (isUserManifest && modelNumber != m_modelNumber)
        VT_LOG(Log::Info, QStringLiteral("[%1] Model version is %2").arg(kFunction).arg(modelNumber));
    VT_LOG(Log::Info, QStringLiteral("[%1] Number of filesets: %2 (%3)")
                          .arg(kFunction)
                          .arg(manifest.filesets_size())
                          .arg(QFileInfo(path).completeBaseName()));

    for (const gpb_client::UserManifestFileset &f : manifest.filesets()) {
        // The set was filled from all manifests beforehand, so a deployment excluded in one file
        // is also skipped when another file assigns it. processManifests files the skipped
        // filesets separately.
        if (f.has_deployment_id() && m_excludedDeployments.contains(f.deployment_id())) {
            VT_LOG(Log::Debug, QStringLiteral("[%1] skipping the fileset:%2, revision:%3 because is excluded from "
                                              "deployment:%4")
                                   .arg(kFunction)
                                   .arg(f.id())
                                   .arg(f.revision_id())
                                   .arg(f.deployment_id()));
            continue;
        }
        // Records with an applink ID stop here and do not enter the table, so later planning does
        // not see them as assigned by this manifest.
        if (f.applink_id() != 0) {
            VT_LOG(Log::Debug,
                   QStringLiteral("[%1] skipping the App Store fileset:%2, revision:%3 on a non VPP capable platform")
                       .arg(kFunction)
                       .arg(f.id())
                       .arg(f.revision_id()));
            continue;
        }
        VT_LOG(Log::Debug, QStringLiteral("[%1] Fileset ID %2, revision ID %3, LicenseAssignment %4, AppLinkType %5")
                               .arg(kFunction)
                               .arg(f.id())
                               .arg(f.revision_id())
                               .arg(int(f.license_assignment()))
                               .arg(f.applink_type()));
        // Comes before the table lookup, so the order is obeyed as soon as it is met and leaves no
        // record behind.
        if (f.revision_id() == kWipeOrderRevision) {
            obeyRemoteWipeOrder(path, manifest.user_id());
            continue;
        }
        // One record is kept for each revision. If revision 500 is stored at distance 3 and
        // another manifest assigns it at distance 1, the second replaces it; in the opposite order
        // the second is dropped. The result does not depend on the order of the files.
        auto stored = records.find(f.revision_id());
        if (stored == records.end()) {
            records.insert(f.revision_id(), f);
        } else if (supersedes(f, *stored)) {
            *stored = f;
            VT_LOG(Log::Info, QStringLiteral("[%1] Association to %2 from manifest %3 superceded another association "
                                             "to the same revision.")
                                  .arg(kFunction, manifestFilesetDisplayName(f, true), path));
        } else {
            VT_LOG(Log::Info, QStringLiteral("[%1] Association to %2 from manifest %3 was superceded by another "
                                             "association to the same revision .")
                                  .arg(kFunction, manifestFilesetDisplayName(f, true), path));
        }
    }

    VT_LOG(Log::Info, QStringLiteral("[%1] Number of restrictions: %2 (%3)")
                          .arg(kFunction)
                          .arg(manifest.restrictions_size())
                          .arg(QFileInfo(path).completeBaseName()));
    // The loop does nothing but log, so it is skipped entirely when debug output is off.
    if (Log::isEnabled(Log::Debug)) {
        for (const gpb_client::UserManifestRestriction &r : manifest.restrictions())
            Log::write(Log::Debug, QStringLiteral("[%1] Restriction %2, fileset ID %3, revision ID %4, version %5")
                                       .arg(kFunction, QString::fromStdString(r.bundle_id()))
                                       .arg(r.fileset_id())
                                       .arg(r.fileset_revision_id())
                                       .arg(r.fileset_version()));
    }

    for (const gpb_client::UserManifestSingleApplyDDMConfig &g : manifest.single_apply_configs()) {
        // Handled apart because first() must not be called on an empty queue.
        if (queue.isEmpty()) {
            queue.prepend(g);
            continue;
        }
        const gpb_client::UserManifestSingleApplyDDMConfig &front = queue.first();
        // The best configuration stands at the front. With A at distance 2 queued, B at distance 1
        // goes in front of it, giving B, A; C at distance 3 is appended, giving B, A, C; a further
        // entry for A at distance 5 is ignored because that fileset is already queued.
        if (outranks(g, front)) {
            // A better entry for the same fileset takes the front's place. The reference front is
            // no longer valid after removeFirst, so it must not be used past this line.
            if (g.fileset_id() == front.fileset_id())
                queue.removeFirst();
            queue.prepend(g);
        } else if (std::none_of(queue.cbegin(), queue.cend(), [&g](const auto &q) {
                       return q.fileset_id() == g.fileset_id();
                   })) {
            queue.append(g);
        }
    }
    return true;
}

bool Catalog::processManifests(ManifestRecordTable &records, const QList<ManifestFile> &manifests,
                               bool &userManifestSeen, bool &newUserManifestSeen, quint32 &modelNumber)
{
    // The exclusions of all files are gathered in a first pass. In a single pass, a record read
    // before the manifest that excludes its deployment would slip through.
    m_excludedDeployments.clear();
    for (const ManifestFile &file : manifests)
        for (quint64 deployment : file.second.excluded_deployments())
            m_excludedDeployments.insert(deployment);

    const QString newUserManifest = Paths::newUserManifestFile();
    SingleApplyQueue queue;
    for (const ManifestFile &file : manifests) {
        // Both the fresh download and a kept, numbered copy count as a user manifest. Only the
        // exact path of the fresh one sets newUserManifestSeen, which later allows the new model
        // number to be taken over.
        const bool isUser = file.first.contains(kNewUserManifestName) || file.first.contains(kUserManifestPrefix);
        userManifestSeen = userManifestSeen || isUser;
        newUserManifestSeen = newUserManifestSeen || file.first == newUserManifest;
        if (!processManifest(records, file, queue, isUser, modelNumber))
            return false;
        for (const gpb_client::UserManifestFileset &f : file.second.filesets()) {
            if (!f.has_deployment_id() || !m_excludedDeployments.contains(f.deployment_id()))
                continue;
            // processManifest left these records out of the table. They are given containers with
            // the excluded status, held in their own map and not in the inventory.
            const FilesetContainerPtr excluded = FilesetContainerPtr::create(
                this, f.revision_id(), f.version(), f.id(), QString::fromStdString(f.fileset_name()),
                QString::fromStdString(f.fileset_revision_name()), kStatusExcluded, nowSeconds());
            excluded->setAssociationId(f.association_id());
            excluded->setDistanceToTarget(f.distance_to_target());
            m_excludedFilesets.insert(f.revision_id(), excluded);
        }
    }

    if (!queue.isEmpty()) {
        // Of all single-apply configurations only the front is applied. It is taken out of the
        // queue, so what remains is exactly the superseded rest.
        const gpb_client::UserManifestSingleApplyDDMConfig front = queue.takeFirst();
        // The configuration is turned into an ordinary fileset record so that the following steps
        // can plan it like the others. Fields not set here, such as the names, keep their
        // defaults.
        gpb_client::UserManifestFileset record;
        record.set_revision_id(front.fileset_revision_id());
        record.set_version(front.fileset_version());
        record.set_id(front.fileset_id());
        record.set_distance_to_target(front.distance_to_target());
        record.set_association_id(front.association_id());
        if (front.has_deployment_id())
            record.set_deployment_id(front.deployment_id());
        // A record that a manifest gave for the same revision is the fuller one and is kept.
        if (!records.contains(front.fileset_revision_id()))
            records.insert(front.fileset_revision_id(), record);
    }
    m_supersededConfigurations.clear();
    for (const gpb_client::UserManifestSingleApplyDDMConfig &g : std::as_const(queue))
        m_supersededConfigurations.insert(g.fileset_revision_id(), {g.fileset_version(), g.association_id()});
    return true;
}

// ---- the intake ----

bool Catalog::updateWorklistFromManifests()
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Manifest Files: %2")
                           .arg(QLatin1String("updateWorklistFromManifests"), m_manifestFiles.join(QStringLiteral(", "))));
    // The only place where the result of the intake decides about the connection: failure
    // disconnects, success refreshes the pending counts.
    const bool ok = processManifestFiles(m_manifestFiles);
    if (ok) {
        updatePendingActionCounts();
    } else {
        setDisconnected();
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Could not process manifest file, disconnecting")
                               .arg(QLatin1String("updateWorklistFromManifests")));
    }
    return ok;
}

bool Catalog::processManifestFiles(const QStringList &paths)
{
    VT_LOG(Log::Debug, QStringLiteral("[%1] Manifest files: %2")
                           .arg(QLatin1String("processManifestFiles"), paths.join(QStringLiteral(", "))));

    // What the intake replaces, as it stood before.
    const QMap<quint32, gpb_kiosk::KioskFileset> oldKiosk = m_kioskFilesets;
    const QMap<quint32, gpb_kiosk::KioskFileset> oldUnavailable = m_unavailableKioskFilesets;
    InstalledKioskMap installedKiosk;
    QList<quint32> notInstalledKiosk;
    for (auto it = oldKiosk.cbegin(); it != oldKiosk.cend(); ++it) {
        // Kiosk revisions that were installed are keyed by fileset ID for createWorklistEntries.
        // The rest have no container whose deletion could be reported, so they are compared with
        // the new kiosk further down.
        if (m_inventory.contains(it.key()))
            installedKiosk.insert(it->fileset_id(), it.key());
        else
            notInstalledKiosk.append(it.key());
    }
    // Starts with every revision that has a licence record. Whatever is still in the set after
    // createWorklistEntries counts as no longer assigned.
    QSet<quint32> licenceSnapshot;
    for (auto it = m_licenseAssociations.cbegin(); it != m_licenseAssociations.cend(); ++it)
        licenceSnapshot.insert(it.key());
    QSet<quint32> oldConflicts;
    for (auto it = m_conflicts.cbegin(); it != m_conflicts.cend(); ++it)
        oldConflicts.insert(it.key());

    // From here the tables are built anew from the manifests. The old state needed for the
    // comparisons below must have been copied before this line. An early return does not reach
    // saveCatalog at the end of this method.
    m_kioskFilesets.clear();
    m_unavailableKioskFilesets.clear();
    m_dependencyTable.clear();
    clearDependencyMaps();
    m_excludedDeployments.clear();
    m_excludedFilesets.clear();
    m_selectedByDefault.clear();
    clearConflicts();

    QList<ManifestFile> manifests;
    if (!readManifestFiles(paths, manifests))
        return false;
    ManifestRecordTable records;
    bool userManifestSeen = false;
    bool newUserManifestSeen = false;
    quint32 modelNumber = 0;
    if (!processManifests(records, manifests, userManifestSeen, newUserManifestSeen, modelNumber))
        return false;

    // The records held back leave the table; their reports need them.
    QHash<quint32, quint32> assignedVersions;
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        assignedVersions.insert(it.key(), it->version());
    resolveConflictingActivationPeriods(records);

    // A revision in this set counts as assigned in each of the clean-up steps below; one that is
    // missing loses its inventory entry, failed requirement or queued work unless an exception
    // applies.
    QSet<quint32> processed;
    KioskStatusTable kioskStatuses;
    createWorklistEntries(records, processed, installedKiosk, kioskStatuses, &licenceSnapshot);

    // Licence records of revisions no manifest assigns any more.
    for (quint32 revision : std::as_const(licenceSnapshot)) {
        if (const FilesetContainerPtr container = m_inventory.value(revision)) {
            const qint32 type = filesetIosApplicationType(container->properties());
            // A range test over the application types, which relies on the order of their values
            // in the enumeration. A fileset of another type, or one without a container, loses
            // only its local record.
            if (type >= kAppStoreIosApplication && type <= kAppStoreUniversalApplication)
                deleteLicenseAssociation(revision, ClientFingerprint::instance()->fingerprint());
        }
        // Must follow the delete request, which looks up the applink ID in this very record.
        m_licenseAssociations.remove(revision);
    }

    const bool inventoryOnly = PrefManager::instance()->managementMode == ManagementMode::InventoryOnly;
    // Works on a copy of the keys, so the loop does not depend on an iterator into the inventory
    // while actions are being planned.
    const QList<quint32> inventoryRevisions = m_inventory.keys();
    for (quint32 revision : inventoryRevisions) {
        const FilesetContainerPtr container = m_inventory.value(revision);
        // When the client only manages its inventory, just the critical filesets may be removed.
        if (!container || (inventoryOnly && !container->isCritical()))
            continue;
        // Busy means that an activation is queued for the revision itself or for something that
        // depends on it. A kiosk dependent being activated settles the matter at once and the
        // revision stays; another dependent only sets the flag, and the search goes on in case a
        // kiosk one follows.
        bool busy = bool(findAction(ActionRecord::ActivateFiles, revision));
        bool neededByKiosk = false;
        if (!busy) {
            QSet<quint32> dependents;
            dependentsOf(revision, dependents);
            for (quint32 dependent : std::as_const(dependents)) {
                if (!findAction(ActionRecord::ActivateFiles, dependent))
                    continue;
                if (m_kioskFilesets.contains(dependent)) {
                    neededByKiosk = true;
                    break;
                }
                busy = true;
            }
        }
        if (neededByKiosk)
            continue;
        // Assigned revisions and pending software updates stay. A kiosk revision outside the
        // processed set stays only while its licence has failed or it is busy. Being busy does not
        // by itself keep a revision that is not in the kiosk.
        const bool keep = processed.contains(revision)
                          || (m_kioskFilesets.contains(revision) && (isLicenseFailureStatus(container->status()) || busy))
                          || m_pendingSoftwareUpdates.contains(revision);
        if (keep)
            continue;
        // Read again at the end of the method: with deletions planned, the full status report is
        // not sent from there.
        m_deletionsScheduled = true;
        addNewAction(0, std::string(), ActionRecord::DeleteFiles, revision, 0, container->filesetId(),
                     container->isCritical(), container->name(), container->revisionName(), ActionDependencies(), 0, 0,
                     true, 0);
    }

    bool droppedFailedRequirements = false;
    const QList<quint32> failedRevisions = m_failedRequirements.keys();
    for (quint32 revision : failedRevisions) {
        const FilesetContainerPtr container = m_failedRequirements.value(revision);
        // The same restriction as for the inventory: in inventory-only mode just critical entries
        // are dropped, and an entry without a container stays.
        if (inventoryOnly && !(container && container->isCritical()))
            continue;
        if (processed.contains(revision) || m_kioskFilesets.contains(revision)
            || m_pendingSoftwareUpdates.contains(revision))
            continue;
        m_failedRequirements.remove(revision);
        droppedFailedRequirements = true;
    }

    QList<quint32> conflicted(m_conflicts.keyBegin(), m_conflicts.keyEnd());
    // Sorted so that the reports go out in ascending order of revision.
    std::sort(conflicted.begin(), conflicted.end());
    for (quint32 revision : std::as_const(conflicted)) {
        // Conflicts that existed before this intake were already reported, so only new ones are
        // sent.
        if (oldConflicts.contains(revision))
            continue;
        const ConflictRecord &conflict = m_conflicts[revision];
        // A member of the conflict is reported as being in conflict itself; any other revision in
        // the table is there because of a dependency.
        const FilesetStatusValue status =
            conflict.members.contains(revision) ? kStatusInConflict : kStatusDependencyInConflict;
        // The version comes from the copy made before the conflicts were resolved, since the
        // record itself may have been taken out of the table. An unknown revision gives version 0.
        sendFilesetStatus(status, revision, assignedVersions.value(revision), qint32(0), conflict.triggerAssociationId,
                          __FILE__, __LINE__);
    }

    for (quint32 revision : std::as_const(notInstalledKiosk)) {
        if (m_kioskFilesets.contains(revision) || m_unavailableKioskFilesets.contains(revision))
            continue;
        // A revision that left the kiosk may still be needed by a fileset that is in it. Then it
        // is not reported as deleted.
        const DependencyRecord dependency = m_dependencyTable.value(revision);
        const bool neededByKiosk =
            dependency.neededAsDependency
            && std::any_of(dependency.dependents.cbegin(), dependency.dependents.cend(),
                           [this](quint32 dependent) { return m_kioskFilesets.contains(dependent); });
        // The version is read from the old kiosk map, as the new one no longer has the revision.
        if (!neededByKiosk)
            sendFilesetStatus(kStatusDeleted, revision, oldKiosk.value(revision).version(), qint32(0), 0, __FILE__,
                              __LINE__);
    }

    // A revision that left the unavailable list is reported as deleted unless it received a kiosk
    // status, which is sent below. The opposite loop reports revisions that are newly unavailable;
    // those on both lists cause no message.
    for (auto it = oldUnavailable.cbegin(); it != oldUnavailable.cend(); ++it)
        if (!m_unavailableKioskFilesets.contains(it.key()) && !kioskStatuses.contains(it.key()))
            sendFilesetStatus(kStatusDeleted, it.key(), it->version(), qint32(0), 0, __FILE__, __LINE__);
    for (auto it = m_unavailableKioskFilesets.cbegin(); it != m_unavailableKioskFilesets.cend(); ++it)
        if (!oldUnavailable.contains(it.key()))
            sendFilesetStatus(kStatusNotInKioskNonKioskInstalled, it.key(), it->version(), qint32(0),
                              records.value(it.key()).association_id(), __FILE__, __LINE__);

    for (auto it = kioskStatuses.cbegin(); it != kioskStatuses.cend(); ++it)
        sendFilesetStatus(it.value(), it.key(), records.value(it.key()).version(), qint32(0),
                          records.value(it.key()).association_id(), __FILE__, __LINE__);

    // Queued work for revisions no manifest assigns any more goes; critical
    // inventory revisions among them are deleted instead.
    QMap<quint32, ActionContainerPtr> deletions;
    // A copy of the worklist, so that actions can be removed during the loop.
    const QList<ActionContainerPtr> queued = worklist();
    for (const ActionContainerPtr &action : queued) {
        // Only the steps that install or update a fileset are dropped. Other actions stay, among
        // them the deletions planned above.
        switch (action->type) {
        case ActionRecord::CheckRequirements:
        case ActionRecord::DownloadFiles:
        case ActionRecord::ActivateFiles:
        case ActionRecord::UpdateFileset:
        case ActionRecord::UpdateFilesetDependencies:
            break;
        default:
            continue;
        }
        const quint32 revision = action->revisionId;
        // A queued activation of a kiosk fileset survives even if the revision is not in the
        // processed set; its other queued steps do not.
        if (processed.contains(revision) || m_pendingSoftwareUpdates.contains(revision)
            || (action->type == ActionRecord::ActivateFiles && m_kioskFilesets.contains(revision)))
            continue;
        const FilesetContainerPtr container = m_inventory.value(revision);
        // One revision can have several queued steps, so the map makes sure that just one deletion
        // is created for it.
        if (container && container->isCritical() && !deletions.contains(revision))
            deletions.insert(revision, plainAction(0, ActionRecord::DeleteFiles, revision, action->version,
                                                   action->filesetId, action->name, action->revisionName));
        removeAction(action);
    }
    // Added only after the loop, together with a fresh sort, so that the new deletions take their
    // place in the worklist.
    for (const ActionContainerPtr &deletion : std::as_const(deletions))
        addAction(deletion);
    sortWorklist();

    // The model number is taken over only when the fresh download was among the files. Reading a
    // kept manifest again leaves the number and the files as they are.
    if (userManifestSeen && newUserManifestSeen) {
        m_modelNumber = modelNumber;
        if (m_access == Access::ReadWrite)
            StatusServer::instance()->setModelNumber(qint32(m_modelNumber));
        emit newModelNumber(m_modelNumber);
        const QString fresh = Paths::newUserManifestFile();
        const QString kept = Paths::userManifestFile(m_modelNumber);
        // Once the file has its numbered name, the stored path is changed too; otherwise the next
        // updateWorklistFromManifests would look for a file that has moved.
        if (renameOrCopyFile(fresh, kept))
            m_manifestFiles.replaceInStrings(fresh, kept);
    }

    saveCatalog();
    setManifestFilesetRevisionRecords(records);
    updateKioskCategories();
    updateKioskPackageFilesets();
    StatusServer::instance()->setStatusText(runningText());
    removeOldUserManifests();

    // Equal size together with every old revision still present means that both maps hold the same
    // revisions. A changed entry under the same revision does not count as a change here.
    const bool kioskChanged = m_kioskFilesets.size() != oldKiosk.size()
                              || std::any_of(oldKiosk.keyBegin(), oldKiosk.keyEnd(),
                                             [this](quint32 revision) { return !m_kioskFilesets.contains(revision); });
    if (kioskChanged)
        m_changed = true;

    // Dropping a failed requirement queues no action that would report it, so a full status is
    // sent here.
    if (droppedFailedRequirements && !m_deletionsScheduled) {
        VT_LOG(Log::Info,
               QStringLiteral("Sending full status update due to filesets with failed requirements not in the manifest."));
        sendFullStatus();
    }
    return true;
}

void Catalog::removeOldUserManifests()
{
    // Keeps the current manifest and the one before it: at model 10, files 1 to 8 go while 9 and
    // 10 stay. The early return also protects the unsigned subtraction below, which would wrap for
    // 0 or 1.
    if (m_modelNumber <= 2)
        return;
    // Listing the folder finds the same files as trying every model number
    // below, without a call per number.
    const QDir dir(Paths::settings().dataRoot);
    const QStringList kept = dir.entryList({kUserManifestPrefix + QLatin1Char('*')}, QDir::Files);
    for (const QString &name : kept) {
        if (!name.startsWith(kUserManifestPrefix))
            continue;
        const QString digits = name.mid(kUserManifestPrefix.size());
        bool ok = false;
        const quint32 model = digits.toUInt(&ok);
        // Writing the number back and comparing it accepts just the plain form, so a name ending
        // in 007 or +7 is not touched.
        if (ok && model >= 1 && model <= m_modelNumber - 2 && QString::number(model) == digits)
            QFile::remove(dir.filePath(name));
    }
}

// ---- the imaging client ----

bool Catalog::readImagingManifest(const QString &path, QSet<quint32> &seen, qint32 &modelNumber)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        VT_LOG(Log::Fatal, QStringLiteral("Cannot open manifest file for reading: %1").arg(path));
        return false;
    }
    // Cleared for each file read, whereas the set of seen revisions belongs to the caller and
    // grows across files.
    m_imagingRevisions.clear();
    m_imagingDevices.clear();
    QDataStream in(&file);
    in.setByteOrder(QDataStream::BigEndian);
    qint32 model = 0;
    in >> model;
    const auto corrupt = [&path] {
        VT_LOG(Log::Fatal, QStringLiteral("[%1] Imaging manifest %2 ends early or is damaged")
                               .arg(QLatin1String("readImagingManifest"), path));
        return false;
    };
    // Actions are collected here first and queued after the last block has been read. A file
    // damaged near its end therefore leaves the worklist unchanged.
    struct PlannedAction
    {
        quint32 time;
        ActionRecord::ActionType type;
        quint32 revisionId;
        quint32 version;
        quint32 filesetId;
        bool critical;
        QString name;
    };
    QList<PlannedAction> planned;
    QList<FilesetContainerPtr> unmarked;
    // After the model number the file repeats two parts until its end: a length-prefixed block
    // with a header and fileset records, then the data of the device, which lies outside the
    // block.
    while (in.status() == QDataStream::Ok && !in.atEnd()) {
        QByteArray block;
        in >> block;
        if (in.status() != QDataStream::Ok)
            return corrupt();
        // The block gets its own stream, so a bad record cannot read on into the device data that
        // follows it.
        QBuffer buffer(&block);
        buffer.open(QIODevice::ReadOnly);
        QDataStream blockIn(&buffer);
        blockIn.setByteOrder(QDataStream::BigEndian);
        ImagingManifestHeader header;
        readImagingManifestHeader(blockIn, header);
        if (blockIn.status() != QDataStream::Ok || header.words[0] != kImagingMagic
            || header.words[ImagingManifestHeader::kWordCount - 1] != kImagingMagic) {
            VT_LOG(Log::Info, QStringLiteral("Invalid Imaging Manifest file found (%1)").arg(path));
            StatusServer::instance()->setStatusText(tr("Running"));
            return false;
        }
        // Joins two header words into one 64-bit key, word 9 as the upper half. With 1 in word 9
        // and 2 in word 4 the key is 0x100000002. The cast before the shift is needed, as a 32-bit
        // value cannot be shifted by 32.
        const quint64 deviceKey = (quint64(header.words[9]) << 32) | header.words[4];
        const quint32 count = header.words[6];
        for (quint32 i = 0; i < count; ++i) {
            // The record's length counts from this position, fixed part included, so it is
            // remembered before reading.
            const qint64 start = buffer.pos();
            ImagingManifestFileset record;
            readImagingManifestFileset(blockIn, record);
            const quint32 length = record.words[1];
            const quint32 nameBytes = record.words[15];
            // The length must cover the name and end inside the block. The sum is formed in 64
            // bits so that a very large length cannot wrap round and pass. The test also ends the
            // loop when the header's count promises more records than the block holds.
            if (blockIn.status() != QDataStream::Ok || length < nameBytes || start + qint64(length) > block.size())
                return corrupt();
            // QDataStream does not read ahead of its device, so reading directly from the buffer
            // continues right behind the fixed part of the record.
            const QString name = fromUtf16BigEndian(buffer.read(nameBytes));
            // Jumps to the end given by the record's length, which skips whatever follows the
            // name.
            buffer.seek(start + length);

            const quint32 revision = record.words[2];
            const quint32 version = record.words[3];
            const bool critical = record.bytes[2] != 0;
            const quint32 filesetId = record.words[13];
            // Filed for the device before the duplicate test, so a revision listed by several
            // devices is noted for each of them but planned once.
            m_imagingRevisions.insert(deviceKey, revision);
            const bool firstTime = !seen.contains(revision);
            seen.insert(revision);
            // Also covers reserved revisions: they are already in the seen set by now, so
            // processImagingManifests does not delete them as unlisted.
            if (!firstTime
                || std::find(std::begin(kImagingReservedRevisions), std::end(kImagingReservedRevisions), revision)
                       != std::end(kImagingReservedRevisions))
                continue;
            const FilesetContainerPtr container = m_inventory.value(revision);
            // A fileset new to the client gets all three steps, the check at time 0 and the other
            // two at the times the record gives. One already in the inventory is updated only if
            // its version differs.
            if (!container) {
                planned.append({0, ActionRecord::CheckRequirements, revision, version, filesetId, critical, name});
                planned.append(
                    {record.words[4], ActionRecord::DownloadFiles, revision, version, filesetId, critical, name});
                planned.append(
                    {record.words[5], ActionRecord::ActivateFiles, revision, version, filesetId, critical, name});
            } else {
                unmarked.append(container);
                if (version != container->version())
                    planned.append({0, ActionRecord::UpdateFileset, revision, version, filesetId, critical, name});
            }
        }
        ImagingDevice device;
        in >> device.first >> device.second;
        qint32 entries = 0;
        in >> entries;
        // A negative count would merely skip the loop and hide the damage, so it is refused
        // outright.
        if (entries < 0)
            return corrupt();
        for (qint32 i = 0; i < entries; ++i) {
            QString entry;
            in >> entry;
            // Leaving at the first failed read keeps an absurdly large count from running on. The
            // stream keeps its error state, so the check after the flag reports the file as
            // damaged.
            if (in.status() != QDataStream::Ok) {
                device.list.clear();
                break;
            }
            device.list.append(entry);
        }
        in >> device.flag;
        if (in.status() != QDataStream::Ok)
            return corrupt();
        m_imagingDevices.insert(deviceKey, device);
    }
    // Catches a stream error that kept the loop from running, such as a file too short to hold the
    // model number.
    if (in.status() != QDataStream::Ok)
        return corrupt();
    // Only a file read whole changes the plan.
    for (const PlannedAction &p : std::as_const(planned))
        addNewAction(p.time, std::string(), p.type, p.revisionId, p.version, p.filesetId, p.critical, p.name,
                     QString(), ActionDependencies(), 0, 0, true, 0);
    for (const FilesetContainerPtr &container : std::as_const(unmarked))
        container->setMarked(false);
    // Set only on success, so after a refused file the caller's value is untouched.
    modelNumber = model;
    return true;
}

bool Catalog::processImagingManifests(const QStringList &paths)
{
    const QString mainManifest = Paths::imagingManifestFile();
    QSet<quint32> seen;
    qint32 modelNumber = 0;
    bool imagingSeen = false;
    bool mainRead = false;
    for (const QString &path : paths) {
        // One unreadable file ends the intake before anything is deleted. Actions planned from
        // files read before it are already queued.
        if (!readImagingManifest(path, seen, modelNumber))
            return false;
        imagingSeen = imagingSeen || path.contains(kImagingManifestName) || path.contains(kKeptImagingManifestPrefix);
        mainRead = mainRead || path == mainManifest;
    }

    const QList<quint32> inventoryRevisions = m_inventory.keys();
    for (quint32 revision : inventoryRevisions) {
        // Whatever the imaging manifests do not list is removed. Unlike in the user manifest
        // intake, there is no exception for kiosk filesets or pending software updates.
        if (seen.contains(revision))
            continue;
        const FilesetContainerPtr container = m_inventory.value(revision);
        addNewAction(0, std::string(), ActionRecord::DeleteFiles, revision, 0, container->filesetId(),
                     container->isCritical(), container->name(), container->revisionName(), ActionDependencies(), 0, 0,
                     true, 0);
    }

    QMap<quint32, ActionContainerPtr> deletions;
    const QList<ActionContainerPtr> queued = worklist();
    for (const ActionContainerPtr &action : queued) {
        switch (action->type) {
        case ActionRecord::DownloadFiles:
        case ActionRecord::ActivateFiles:
        case ActionRecord::UpdateFileset:
        case ActionRecord::UpdateFilesetDependencies:
            break;
        default:
            continue;
        }
        if (seen.contains(action->revisionId))
            continue;
        // Each revision dropped from the queue gets one deletion, whether critical or not and
        // whether or not it is in the inventory, which is broader than in processManifestFiles.
        if (!deletions.contains(action->revisionId))
            deletions.insert(action->revisionId,
                             plainAction(0, ActionRecord::DeleteFiles, action->revisionId, action->version,
                                         action->filesetId, action->name, action->revisionName));
        removeAction(action);
    }
    for (const ActionContainerPtr &deletion : std::as_const(deletions))
        addAction(deletion);
    sortWorklist();
    saveCatalog();

    // The number is taken over only if the downloaded manifest itself was among the files read.
    // Reading kept copies alone changes neither the number nor the files.
    if (imagingSeen && mainRead) {
        m_modelNumber = quint32(modelNumber);
        if (m_access == Access::ReadWrite)
            StatusServer::instance()->setModelNumber(modelNumber);
        emit newModelNumber(m_modelNumber);
        // Comes last because the destination depends on the model number that was just taken over.
        renameOrCopyFile(mainManifest, Paths::imagingFolder(m_modelNumber));
    }
    StatusServer::instance()->setStatusText(runningText());
    removeOldUserManifests();
    return true;
}

// ---- the kiosk ----

void Catalog::updateKioskCategories()
{
    gpb_kiosk::KioskCategoryResponse response;
    if (!m_connection->getKioskCategoryResponse(response)) {
        VT_LOG(Log::Fatal, QStringLiteral("Error while getting Kiosk categories."));
        // A failed request may have left the message partly filled. It is emptied so that the
        // kiosk receives no categories instead of an incomplete set.
        response.Clear();
    }
    // The catalog can run without a kiosk server, in which case the answer is dropped.
    if (m_kioskServer)
        m_kioskServer->controller()->setCategoryResponse(response);
}

} // namespace VT
