// The catalog's kiosk synchronisation.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "QtClient/FilesetContainer/FilesetStatus.h"
#include "core/ClientState.h"
#include "core/Clock.h"
#include "core/FilesetPropertyKeys.h"
#include "core/Log.h"
#include "core/PackageInfo.h"
#include "core/PlatformHooks.h"
#include "core/PrefManager.h"
#include "core/PropertyList.h"
#include "network/InventoryClient.h"
#include "network/VPPRestClient.h"
#include "security/ClientFingerprint.h"
#include "servers/KioskServer.h"
#include "servers/KioskServerController.h"
#include "servers/StatusServer.h"
#include "transfer/ServerConnection.h"

#include <algorithm>
#include <array>
#include <limits>

namespace VT {

namespace {

using Kfs = gpb_kiosk::KioskFileset;
using KioskInfo = gpb_kiosk::KioskInfo;

// The largest value, so that std::min replaces it with any real deadline and "none" needs no
// separate flag.
constexpr quint32 kNoDeadline = std::numeric_limits<quint32>::max();
// Floor for the wait before the kiosk's filesets are cleared, so that a short tickle interval does
// not empty the kiosk after a brief outage.
constexpr qint64 kMinLostConnectionTimeoutSec = 900;

const QString kSyncFunction = QStringLiteral("syncWithKioskController");
// Property that supplies the title when the kiosk information has none.
const QString kNameProperty = QStringLiteral("name");

// Kiosk fileset types that need the platform's device management.
constexpr std::array kDeviceManagedTypes{KioskInfo::TypeAppStoreMacApp, KioskInfo::TypeAppStoreBook,
                                         KioskInfo::TypeAppStoreUniversalApp, KioskInfo::TypeProfile};

// One row of the mapping from the client's state to the state shown by the kiosk.
struct TrackingRow
{
    ClientState state;
    gpb_kiosk::ControllerState::TrackingState tracking;
};
constexpr TrackingRow kTrackingStates[] = {
    {ClientState::Archived, gpb_kiosk::ControllerState::Untracked},
    {ClientState::Disabled, gpb_kiosk::ControllerState::Untracked},
    {ClientState::Missing, gpb_kiosk::ControllerState::Missing},
    {ClientState::Tracked, gpb_kiosk::ControllerState::Tracked},
    {ClientState::Untracked, gpb_kiosk::ControllerState::Untracked},
};

// Searches the table row by row; a state without a row shows as untracked, so a new client state
// needs a row to show as anything else.
gpb_kiosk::ControllerState::TrackingState trackingStateOf(ClientState state)
{
    for (const TrackingRow &row : kTrackingStates)
        if (row.state == state)
            return row.tracking;
    return gpb_kiosk::ControllerState::Untracked;
}

// True for a fileset this platform cannot handle because of its type; on a platform with Apple's
// device management no type is held back.
bool needsDeviceManagement(const Kfs &fileset)
{
    if (isAppleDeviceManagementPlatform())
        return false;
    const KioskInfo::KioskFilesetType type = fileset.kiosk_info().fileset_type();
    return std::find(kDeviceManagedTypes.begin(), kDeviceManagedTypes.end(), type) != kDeviceManagedTypes.end();
}

// Two statuses mean installed. The installability checks share this test, so that they agree on
// what counts.
bool isInstalledStatus(const Kfs &fileset)
{
    return fileset.status() == Kfs::INSTALLED || fileset.status() == Kfs::APP_STORE_INSTALLED;
}

// Host and port only: the kiosk's server requests go through the daemon, and
// any local process can read what the kiosk port sends.
gpb_server::DjangoServerData withoutSecret(gpb_server::DjangoServerData settings)
{
    // The settings were passed by value, so the client's own copy keeps its secret.
    settings.clear_shared_secret();
    return settings;
}

// A key that is present with an empty list counts as having no scripts.
bool hasScripts(const QVariantMap &properties, const QString &key)
{
    const QVariant value = properties.value(key);
    return value.isValid() && !value.toList().isEmpty();
}

QString titleOf(const Kfs &fileset)
{
    return QString::fromStdString(fileset.kiosk_info().title());
}

} // namespace

// The option matters only when a reboot is asked for at all: reboot off with the option on still
// gives None.
Kfs::RebootMode Catalog::kioskRebootMode(const QVariantMap &properties)
{
    if (!properties.value(FilesetProperty::kReboot).toBool())
        return Kfs::None;
    return properties.value(FilesetProperty::kRebootOption).toBool() ? Kfs::Hard : Kfs::Soft;
}

// Starts the recursive check with an empty set of visited revisions, one set for each question
// asked.
Kfs::KiokInstallability Catalog::kioskInstallability(const Kfs &fileset) const
{
    QSet<quint32> visiting;
    return kioskInstallability(fileset, visiting);
}

// Follows the dependencies depth first through the table of offers. The set is shared along the
// whole walk and not cut back on return.
Kfs::KiokInstallability Catalog::kioskInstallability(const Kfs &fileset, QSet<quint32> &visiting) const
{
    // An installed fileset with an update waiting goes on to the checks below, so that the update
    // can be offered.
    if (isInstalledStatus(fileset) && !fileset.update_available())
        return Kfs::Installed;
    if (needsDeviceManagement(fileset))
        return Kfs::DeviceRequiresMDMEnrolment;
    // A dependency cycle among offers must not recurse for ever: a revision
    // met again on the way counts as installable.
    visiting.insert(fileset.fileset_revision_id());
    for (const gpb_kiosk::KioskFilesetDependency &dependency : fileset.dependencies()) {
        const auto offered = m_kioskFilesets.constFind(dependency.fileset_revision_id());
        // A dependency that is not on offer does not block. Skipping a visited one loses nothing,
        // because a refusal ends the whole walk at once. With A needing B and B needing A, the
        // walk from A skips A inside B, and both come out installable.
        if (offered == m_kioskFilesets.cend() || visiting.contains(dependency.fileset_revision_id()))
            continue;
        const Kfs::KiokInstallability answer = kioskInstallability(*offered, visiting);
        // The asker learns only that a dependency stands in the way: one that needs device
        // management is reported here as DependencyIsNotInstallable, not by its own reason.
        if (answer != Kfs::Installable && answer != Kfs::Installed)
            return Kfs::DependencyIsNotInstallable;
    }
    return Kfs::Installable;
}

// The first obstacle that applies is the answer, so the order of the tests decides which reason
// the kiosk gets.
Kfs::KiokInstallability Catalog::kioskUninstallability(const Kfs &fileset) const
{
    if (!isInstalledStatus(fileset))
        return Kfs::NotInstalled;
    if (needsDeviceManagement(fileset))
        return Kfs::DeviceRequiresMDMEnrolment;
    // syncWithKioskController refreshes this flag on the offers while connected.
    if (fileset.dependent_fileset_installed())
        return Kfs::DependentIsInstalled;
    // A package can go only if updateKioskPackageFilesets found a way to uninstall it.
    if (fileset.package() && !fileset.package_uninstallable())
        return Kfs::NotUninstallable;
    const KioskInfo::KioskFilesetType type = fileset.kiosk_info().fileset_type();
    // These two types depend on the same flag even when the fileset is not marked as a package and
    // so passed the test above.
    if (type == KioskInfo::TypeAutopkg || type == KioskInfo::TypeWinget)
        return fileset.package_uninstallable() ? Kfs::Uninstallable : Kfs::NotUninstallable;
    return Kfs::Uninstallable;
}

// A licensed fileset is refused before its status is looked at. Otherwise a failed installation
// may be repeated just like a finished one.
Kfs::KiokInstallability Catalog::kioskReinstallability(const Kfs &fileset) const
{
    if (m_licenseAssociations.contains(fileset.fileset_revision_id()))
        return Kfs::VPPNotReinstallable;
    if (fileset.status() == Kfs::INSTALL_FAILED || fileset.status() == Kfs::INSTALLED)
        return Kfs::Reinstallable;
    return Kfs::NotInstalled;
}

// Has to run after the statuses, flags or the table itself have changed, because the three answers
// are stored in the offers and go to the kiosk with them.
void Catalog::updateKioskInstallabilities()
{
    // Each answer reads the others' statuses only, so one pass suffices.
    for (auto it = m_kioskFilesets.begin(); it != m_kioskFilesets.end(); ++it) {
        it->set_installability(kioskInstallability(*it));
        it->set_uninstallability(kioskUninstallability(*it));
        it->set_reinstallability(kioskReinstallability(*it));
    }
}

// Takes each offer's status from the inventory if the fileset is there, and otherwise from a
// queued activation.
void Catalog::updateKioskFilesetStatuses()
{
    const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());
    for (auto it = m_kioskFilesets.begin(); it != m_kioskFilesets.end(); ++it) {
        const quint32 revision = it.key();
        // A missing revision gives a null pointer here, which leads on to the queued actions.
        if (const FilesetContainerPtr container = m_inventory.value(revision)) {
            it->set_status(KioskServerController::toKioskFilesetStatus(container->status()));
            it->set_update_available(container->updateAvailable());
            continue;
        }
        // An activation planned for later does not show as waiting yet: with an initial time of
        // 1000 the offer is not installed at 999 and waiting from 1000 on.
        const ActionContainerPtr activation = findAction(ActionRecord::ActivateFiles, revision);
        it->set_status(activation && activation->initialTime <= now ? Kfs::WAITING_FOR_INSTALLATION
                                                                    : Kfs::NOT_INSTALLED);
    }
}

// All the listed packages must be present; the first missing one settles the answer.
bool Catalog::isKioskPackageInstalled(const gpb_installer::InstallerInfoList &installers) const
{
    // Without this, an empty list would pass the loop and count as installed.
    if (installers.installer_info_list_size() == 0)
        return false;
    for (const gpb_installer::InstallerInfo &installer : installers.installer_info_list()) {
        if (!isInstallerPackageInstalled(installer))
            return false;
        VT_LOG(Log::Debug, QStringLiteral("found a kiosk pkg fileset already installed, %1, version %2")
                               .arg(QString::fromStdString(installer.unique_identifier()),
                                    QString::fromStdString(installer.version())));
    }
    return true;
}

// Finds the earliest deadline among the filesets waiting for a reboot, for one kind at a time:
// forced ones or soft ones. The result is kNoDeadline when there is none of that kind.
quint32 Catalog::rebootDeadline(bool forced) const
{
    const quint32 now = quint32(Clock::current().nowUtc().toSecsSinceEpoch());
    quint32 earliest = kNoDeadline;
    for (quint32 revision : m_rebootingFilesets) {
        const FilesetContainerPtr container = m_inventory.value(revision);
        // A revision that has left the inventory has no deadline to read and is passed over.
        if (!container || container->properties().value(FilesetProperty::kRebootOption).toBool() != forced)
            continue;
        // Zero stands for no date and means due now. With now at 1000 and deadlines of 0 and 5000,
        // the result is 1000.
        const quint32 deadline = container->rebootDeadline() == 0 ? now : container->rebootDeadline();
        earliest = std::min(earliest, deadline);
    }
    return earliest;
}

// Builds a new controller state, carries out what the user asked for in the kiosk, and publishes
// the result if push is set. Without push the requests are still analysed and applied, but nothing
// is published and the queue is not cleared.
void Catalog::syncWithKioskController(bool push)
{
    if (!m_kioskServer || m_connection->isImagingMode())
        return;
    PrefManager *prefs = PrefManager::instance();
    const bool inventoryOnly = prefs->isInventoryOnly();
    // An inventory-only client offers nothing, so the table is emptied before statuses are worked
    // out.
    if (inventoryOnly)
        m_kioskFilesets.clear();
    // Has to come before the offers are collected below, since they copy the statuses.
    updateKioskFilesetStatuses();

    KioskServerController *controller = m_kioskServer->controller();
    // The filesets, icons and all, are not copied here: they are compared
    // with the controller's in place and copied into a state that changed.
    gpb_kiosk::ControllerState state = controller->stateWithoutFilesets();
    // Says which filesets the new state will hold: the controller's present ones, none, or the
    // catalog's offers. Current stays in force during a short loss of connection.
    KioskShownFilesets shown = KioskShownFilesets::Current;
    StatusServer *status = StatusServer::instance();
    const bool enrolled = status->loggedOn();
    state.set_allow_user_data_collection(m_connection->allowUserDataCollection());
    state.set_connected(m_connected);
    state.set_enrolled(enrolled);
    // The lock is shown only for a client that is logged on.
    state.set_locked_status(enrolled && status->clientLock());
    state.set_tracking_state(trackingStateOf(prefs->deviceState));

    // Offline, a managed client keeps its filesets until the timeout; one without a user ID loses
    // them at once.
    if (!m_connected) {
        if (m_userId != 0) {
            const qint64 elapsed = Clock::current().nowUtc().toSecsSinceEpoch() - m_lastContactTime; // seconds
            // With a tickle interval of 120 the doubled value is 240, so the floor of 900 applies;
            // with 600 it is 1200. Widening before the doubling keeps the product from
            // overflowing.
            const qint64 timeout = std::max<qint64>(2 * qint64(prefs->tickleInterval), kMinLostConnectionTimeoutSec);
            VT_LOG(Log::Debug,
                   QStringLiteral("[%1] Time elapsed from last catalog download (%2s), timeout value (%3s) ")
                       .arg(kSyncFunction)
                       .arg(elapsed)
                       .arg(timeout));
            // Until then the kiosk goes on showing what it had, so a short outage does not make
            // its list vanish.
            if (elapsed > timeout) {
                shown = KioskShownFilesets::None;
                VT_LOG(Log::Debug, QStringLiteral("[%1] Server connection definitely lost: clear fileset for the kiosk")
                                       .arg(kSyncFunction));
            }
        } else {
            VT_LOG(Log::Trace,
                   QStringLiteral("[%1] The client is not managed by VT server, clearing filesets").arg(kSyncFunction));
            shown = KioskShownFilesets::None;
        }
    }
    state.clear_profiles();
    state.set_ignoreprofilesinfo(false);

    // Pairs of a revision and the status to show. Requests change the status in the pair, while
    // the table of offers keeps its own.
    KioskShownOffers offers;
    if (m_connected) {
        // On an inventory-only client the offers stay empty, so this publishes an empty list.
        shown = KioskShownFilesets::Offers;
        if (!inventoryOnly) {
            offers.reserve(m_kioskFilesets.size());
            for (auto it = m_kioskFilesets.begin(); it != m_kioskFilesets.end(); ++it) {
                // Set here because kioskUninstallability reads it to protect a fileset that
                // another active one needs.
                it->set_dependent_fileset_installed(isRequiredByActiveFileset(it.key()));
                // The counts come from the last answer kept by refreshKioskDownloadCounts; an
                // offer without an entry keeps the count it has.
                const auto count = m_kioskDownloadCounts.constFind(it.key());
                if (count != m_kioskDownloadCounts.cend())
                    it->set_download_count(quint32(*count));
                offers.append({it.key(), it->status()});
            }
        }
    }

    // The analysis reads the revisions and statuses of the state's filesets
    // (and its profiles, which the new state has none of); it has work only
    // with queued requests.
    gpb_kiosk::ControllerState analysed;
    // Building the reduced copy is skipped when there is nothing to analyse.
    if (!controller->requests().isEmpty()) {
        const auto add = [&analysed](quint32 revision, Kfs::Status status) {
            Kfs *fileset = analysed.add_fileset();
            fileset->set_fileset_revision_id(revision);
            fileset->set_status(status);
        };
        // Requests are judged against what the kiosk will show. When it shows nothing the offers
        // are empty, so the analysis finds no filesets.
        if (shown == KioskShownFilesets::Current)
            for (const Kfs &fileset : controller->state().fileset())
                add(fileset.fileset_revision_id(), fileset.status());
        else
            for (const auto &[revision, shownStatus] : std::as_const(offers))
                add(revision, shownStatus);
    }
    // Filled by the analysis, one list for each kind of work, and handed on to applyKioskRequests.
    KioskFilesetList install, uninstall, reinstall, failedInstall, kioskHandled;
    controller->analyzeRequestsAndDetermineActions(analysed, install, uninstall, reinstall, failedInstall,
                                                   kioskHandled);
    if (controller->loggedOut()) {
        VT_LOG(Log::Info, QStringLiteral("[%1] vtGUI reports user has logged out or pressed start installation")
                              .arg(QStringLiteral("void VT::Catalog::syncWithKioskController(bool)")));
        // Set here and not reset in this function.
        m_hasLoggedOut = true;
    }
    if (m_connected && !inventoryOnly)
        applyKioskRequests(offers, install, uninstall, reinstall, failedInstall, kioskHandled);
    if (m_connected) {
        // Worked out after the requests were applied. If nothing of a kind waits for a reboot, the
        // value is the largest quint32.
        state.set_soft_reboot_deadline(rebootDeadline(false));
        state.set_forced_reboot_deadline(rebootDeadline(true));
        *state.mutable_inventory_settings() = withoutSecret(InventoryClient::instance()->currentSettings());
        *state.mutable_mdm_settings() = withoutSecret(VPPRestClient::instance()->currentSettings());
    }
    state.set_should_reboot(!m_rebootingFilesets.isEmpty());
    if (state.should_reboot())
        VT_LOG(Log::Debug,
               QStringLiteral("[%1] There are %2 rebooting filesets, requesting reboot in new controller state")
                   .arg(kSyncFunction)
                   .arg(m_rebootingFilesets.size()));
    state.set_device_id(ClientFingerprint::instance()->fingerprint().toStdString());
    if (push) {
        // The state is moved away, so nothing below may read it. Publishing comes before the queue
        // is emptied.
        publishKioskState(std::move(state), shown, offers);
        controller->clearRequests();
    }
    // What follows changes only the offers' table, after their copies for
    // this state were taken: the new download counts and installabilities
    // reach the kiosk with the next state.
    if (m_connected && !inventoryOnly)
        refreshKioskDownloadCounts();
    if (!inventoryOnly && push)
        updateKioskInstallabilities();
}

// Compares first and copies second: icons make the filesets large, and most of the work is saved
// when nothing has changed.
void Catalog::publishKioskState(gpb_kiosk::ControllerState state, KioskShownFilesets shown,
                                const KioskShownOffers &offers)
{
    KioskServerController *controller = m_kioskServer->controller();
    const gpb_kiosk::ControllerState &current = controller->state();
    // With Current this comparison is enough, because the filesets are the controller's own.
    bool same = KioskServerController::sameApartFromFilesets(state, current);
    // An empty list is the same only if the controller holds no filesets either.
    if (same && shown == KioskShownFilesets::None)
        same = current.fileset_size() == 0;
    if (same && shown == KioskShownFilesets::Offers) {
        // The equal sizes also keep the index into the controller's list within range in the loop
        // below.
        same = current.fileset_size() == offers.size();
        // Offers are compared by position, so both lists must have the same order. The loop stops
        // at the first difference.
        for (int i = 0; same && i < offers.size(); ++i) {
            const auto offer = m_kioskFilesets.constFind(offers[i].first);
            same = offer != m_kioskFilesets.cend()
                   && KioskServerController::sameFilesetShownAs(*offer, offers[i].second, current.fileset(i));
        }
    }
    // Nothing has been copied up to here.
    if (same)
        return;
    if (shown == KioskShownFilesets::Current) {
        *state.mutable_fileset() = current.fileset();
    } else if (shown == KioskShownFilesets::Offers) {
        state.mutable_fileset()->Reserve(int(offers.size()));
        for (const auto &[revision, shownStatus] : offers) {
            const auto offer = m_kioskFilesets.constFind(revision);
            // An offer that has left the table since the pairs were taken is left out of the
            // state.
            if (offer == m_kioskFilesets.cend())
                continue;
            Kfs *fileset = state.add_fileset();
            *fileset = *offer;
            // Has to follow the copy, which would otherwise put the table's status back over the
            // one decided by the requests.
            fileset->set_status(shownStatus);
        }
    }
    // The controller hands on only a state that differs from its own.
    controller->setCurrentControllerState(std::move(state));
}

// Turns the analysed requests into actions and then writes the resulting statuses into the offers.
// The uninstall list is taken by value because the install loop adds to it.
void Catalog::applyKioskRequests(KioskShownOffers &offers, const KioskFilesetList &install, KioskFilesetList uninstall,
                                 const KioskFilesetList &reinstall, const KioskFilesetList &failedInstall,
                                 const KioskFilesetList &kioskHandled)
{
    // Revisions each loop has dealt with; the last loop reads them to choose the status to show.
    QSet<quint32> installing, uninstalling, reinstalling, failed, handled;
    for (const Kfs &fileset : install) {
        const quint32 revision = fileset.fileset_revision_id();
        // An activation already queued means that the installation is under way, so a repeated
        // request adds no second set of actions.
        if (findAction(ActionRecord::ActivateFiles, revision))
            continue;
        ActionDependencies dependencies;
        QSet<quint32> seen;
        for (const gpb_kiosk::KioskFilesetDependency &d : fileset.dependencies()) {
            // A dependency listed twice is passed on once, with the version of its first mention.
            if (seen.contains(d.fileset_revision_id()))
                continue;
            seen.insert(d.fileset_revision_id());
            dependencies.append(ActionDependency{d.fileset_revision_id(), d.version(), d.fileset_id()});
        }
        VT_LOG(Log::Debug, QStringLiteral("mdmInformationUpdated flag is set to false by sync with kiosk controller"));
        m_mdmInformationUpdated = false;
        const QString title = titleOf(fileset);
        // Fixes what the three actions have in common; they differ in type, in the updateSelf flag
        // and in the reboot deadline.
        const auto add = [&](ActionRecord::ActionType type, bool updateSelf, quint32 rebootDeadline) {
            addNewAction(0, std::string(), type, revision, fileset.version(), fileset.fileset_id(), false, title,
                         QString(), dependencies, fileset.trigger_association_id(), fileset.distance(), updateSelf,
                         rebootDeadline);
        };
        // Requirements, download and activation are queued in this order, and the deadline goes
        // with the first. The activation is the one the check at the top of the loop looks for.
        add(ActionRecord::CheckRequirements, false, fileset.reboot_deadline_date());
        add(ActionRecord::DownloadFiles, true, 0);
        add(ActionRecord::ActivateFiles, true, 0);
        installing.insert(revision);
        VT_LOG(Log::Debug, QStringLiteral("setting fileset for kiosk installation: %1").arg(title));
        // For an update, no other revision is put on the uninstall list here.
        if (fileset.update_available())
            continue;
        // The other kiosk revision of the same fileset makes way.
        for (auto it = m_inventory.begin(); it != m_inventory.end(); ++it) {
            const FilesetContainerPtr &c = it.value();
            // Only a revision that is itself on offer in the kiosk may make way; the same fileset
            // installed by other means stays.
            if (!c || c->filesetId() != fileset.fileset_id() || !m_kioskFilesets.contains(it.key()))
                continue;
            // Carries the revision, version, fileset ID and title, which the uninstall loop needs
            // for its log and its set.
            Kfs installed;
            installed.set_fileset_revision_id(c->revisionId());
            installed.set_version(c->version());
            installed.set_fileset_id(c->filesetId());
            installed.mutable_kiosk_info()->set_title(c->name().toStdString());
            // The uninstall loop runs after this one, so the addition is handled in the same pass.
            uninstall.append(installed);
            // One revision at most makes way for each installation.
            break;
        }
    }
    for (const Kfs &fileset : uninstall) {
        // A refused removal is not recorded, so the offer does not show as uninstalling.
        if (!removeKioskFileset(fileset))
            continue;
        uninstalling.insert(fileset.fileset_revision_id());
        VT_LOG(Log::Debug, QStringLiteral("setting fileset for kiosk uninstallation: %1, fileset ID %2, revision ID %3")
                               .arg(titleOf(fileset))
                               .arg(fileset.fileset_id())
                               .arg(fileset.fileset_revision_id()));
    }
    for (const Kfs &fileset : reinstall) {
        QSet<quint32> dependencies;
        for (const gpb_kiosk::KioskFilesetDependency &d : fileset.dependencies())
            dependencies.insert(d.fileset_revision_id());
        requestReinstall(fileset.fileset_revision_id(), dependencies);
        // The dependencies are part of the request and show as being reinstalled too.
        reinstalling.unite(dependencies);
        reinstalling.insert(fileset.fileset_revision_id());
    }
    for (const Kfs &fileset : failedInstall) {
        const quint32 revision = fileset.fileset_revision_id();
        VT_LOG(Log::Fatal, QStringLiteral("Kiosk failed to install fileset %1, fileset ID %2, revision ID %3: %4")
                               .arg(titleOf(fileset))
                               .arg(fileset.fileset_id())
                               .arg(revision)
                               .arg(QString::fromStdString(fileset.error_message())));
        failed.insert(revision);
        // A fileset that failed early may have no inventory entry; the server is told in either
        // case.
        if (const FilesetContainerPtr container = m_inventory.value(revision))
            container->setStatus(kStatusInstallFailed, 0);
        sendFilesetStatus(kStatusInstallFailed, revision, fileset.version(), qint32(0),
                          fileset.trigger_association_id(), __FILE__, __LINE__);
    }
    // These need no further work, but have to be remembered so that the last loop leaves their
    // status alone.
    for (const Kfs &fileset : kioskHandled) {
        VT_LOG(Log::Info,
               QStringLiteral("Kiosk handled and set status to fileset %1, fileset ID %2, revision ID %3: %4")
                   .arg(titleOf(fileset))
                   .arg(fileset.fileset_id())
                   .arg(fileset.fileset_revision_id())
                   .arg(QString::fromStdString(fileset.error_message())));
        handled.insert(fileset.fileset_revision_id());
    }
    // The order of the tests is the order of precedence: a revision found in both the installing
    // and the uninstalling set shows as waiting for installation. The binding is a reference, so
    // the caller's offers change.
    for (auto &[revision, status] : offers) {
        if (installing.contains(revision)) {
            status = Kfs::WAITING_FOR_INSTALLATION;
            m_kioskInstalled.insert(revision);
        } else if (uninstalling.contains(revision)) {
            status = Kfs::UNINSTALLING;
            m_kioskInstalled.remove(revision);
        } else if (reinstalling.contains(revision)) {
            status = Kfs::REINSTALL;
        } else if (failed.contains(revision)) {
            status = Kfs::INSTALL_FAILED;
        } else if (handled.contains(revision) || m_inventory.contains(revision)) {
            // The kiosk or the inventory already says.
        } else {
            // For an offer that no request and no inventory entry speaks for, a licence
            // association gives the status; without one it is not installed.
            const auto licence = m_licenseAssociations.constFind(revision);
            status = licence != m_licenseAssociations.cend()
                         ? KioskServerController::toKioskFilesetStatus(licence->status)
                         : Kfs::NOT_INSTALLED;
        }
    }
}

// Asks the server for the counts at most once per tickle interval, however often the
// synchronisation runs.
void Catalog::refreshKioskDownloadCounts()
{
    // The preference is in seconds and the timer counts milliseconds: 120 becomes 120000.
    const qint64 interval = qint64(PrefManager::instance()->tickleInterval) * 1000; // milliseconds
    // A timer that was not started yet is invalid, so the first call goes straight to the server.
    if (m_kioskInfoTimer.isValid() && m_kioskInfoTimer.elapsed() <= interval)
        return;
    gpb_client::KioskFilesetInfoList list;
    if (m_connection->getKioskFilesetInfoList(list)) {
        for (const gpb_client::KioskFilesetInfo &info : list.info()) {
            const auto offered = m_kioskFilesets.find(info.fsid());
            // The answer may name filesets that are not on offer; those are dropped.
            if (offered == m_kioskFilesets.end())
                continue;
            offered->set_download_count(info.download_count());
            // Kept beside the offer as well, because syncWithKioskController sets the offers'
            // counts from this table.
            m_kioskDownloadCounts.insert(info.fsid(), qint32(info.download_count()));
        }
    } else {
        VT_LOG(Log::Fatal, QStringLiteral("Error fetching kiosk fileset info from server"));
    }
    // Started after a failure too, so the next attempt waits a full interval instead of repeating
    // at each synchronisation.
    m_kioskInfoTimer.start();
}

// Rebuilds the table of offers from properties fetched from the server. The new table is built on
// the side and swapped in at the end, so the checks in between still see the old offers.
void Catalog::updateKioskPackageFilesets()
{
    m_kioskPropertiesPending = false;
    // The offers' statuses are the starting point for the new entries, so they have to be current
    // first.
    updateKioskFilesetStatuses();

    gpb_server::FilesetPropertiesList list;
    QSet<quint32> dependencyRevisions;
    // Adds one question to the list, which is both the request and the place the answer is read
    // from.
    const auto want = [&list](quint32 revision, quint32 version) {
        gpb_server::FilesetProperty *p = list.add_fs_property();
        p->set_id(revision);
        p->set_version(version);
        p->set_plist_data("0");
        p->set_found(false);
    };
    for (auto it = m_kioskFilesets.cbegin(); it != m_kioskFilesets.cend(); ++it) {
        want(it.key(), it->version());
        // Dependencies are asked for along with the offers, because their properties count in the
        // requirements and the reboot mode. One shared by two offers is asked for twice.
        for (const gpb_kiosk::KioskFilesetDependency &d : it->dependencies()) {
            want(d.fileset_revision_id(), d.version());
            dependencyRevisions.insert(d.fileset_revision_id());
        }
    }
    // Without offers there is nothing to ask: the answer would be empty.
    if (list.fs_property_size() > 0 && !m_connection->getFilesetPropertiesList(list)) {
        VT_LOG(Log::Fatal, QStringLiteral("Failed downloading fileset properties list to update kiosk filesets"));
        // The old table stays in place, so a failed download does not empty the kiosk.
        return;
    }
    auto dependencyRecords = QSharedPointer<FilesetPropertyMap>::create();
    // Collects the dependencies' records; of several for the same revision the first is kept.
    for (const gpb_server::FilesetProperty &p : list.fs_property())
        if (dependencyRevisions.contains(p.id()) && !dependencyRecords->contains(p.id()))
            dependencyRecords->insert(p.id(), p);

    const gpb_kiosk::KioskCategoryResponse categories =
        m_kioskServer ? m_kioskServer->controller()->state().category_response() : gpb_kiosk::KioskCategoryResponse();
    // An offer skipped in the loop below does not get into this table and so disappears from the
    // kiosk.
    QMap<quint32, Kfs> table;
    for (const gpb_server::FilesetProperty &p : list.fs_property()) {
        const quint32 revision = p.id();
        if (p.askagainlater()) {
            // Notes that the server had no answer yet for at least one revision.
            m_kioskPropertiesPending = true;
            continue;
        }
        // Such a revision was fetched only because an offer depends on it and must not become an
        // offer itself.
        if (dependencyRevisions.contains(revision) && !m_kioskFilesets.contains(revision))
            continue;
        const QVariantMap properties = parsePlist(QByteArray::fromStdString(p.plist_data())).values;
        // Starts from the present offer, so that fields not set below, such as the dependencies
        // and the fileset ID, carry over.
        Kfs k = m_kioskFilesets.value(revision);
        k.set_fileset_revision_id(revision);
        k.set_version(p.version());

        const gpb_installer::InstallerInfoList installers = packageIdentifierList(properties);
        const bool patchInstaller = properties.value(FilesetProperty::kIsPatchInstaller).toBool();
        // A patch installer counts as a package even if no package identifiers are listed.
        k.set_package(installers.installer_info_list_size() > 0 || patchInstaller);
        const quint32 subType = filesetSubType(properties);
        // Outside the three kinds tested below this stays false. For those, either the MSI
        // uninstaller or a script before or after uninstallation is enough.
        bool uninstallable = false;
        if (patchInstaller || subType == kObjectTypeAutopkgFileset || subType == kObjectTypeWingetFileset)
            uninstallable = properties.value(FilesetProperty::kUseMsiUninstaller).toBool()
                            || hasScripts(properties, FilesetProperty::kPreUninstallationScripts)
                            || hasScripts(properties, FilesetProperty::kPostUninstallationScripts);
        k.set_package_uninstallable(uninstallable);
        if (uninstallable)
            VT_LOG(Log::Debug, QStringLiteral("The Kiosk package fileset %1, fileset ID %2, revision ID %3, can be "
                                              "uninstalled")
                                   .arg(titleOf(k))
                                   .arg(k.fileset_id())
                                   .arg(revision));
        k.set_is_vpp(m_licenseAssociations.contains(revision));

        const bool onSystem = isKioskPackageInstalled(installers);
        // The packages were found on the machine although the catalog does not count the fileset
        // as installed: it is taken over as installed, without any installation.
        if (onSystem && k.status() != Kfs::INSTALLED) {
            VT_LOG(Log::Info, QStringLiteral("Package fileset %1, fileset ID %2, revision ID %3, already installed on "
                                             "the system, mark it as installed.")
                                  .arg(titleOf(k))
                                  .arg(k.fileset_id())
                                  .arg(revision));
            k.set_status(Kfs::INSTALLED);
            const FilesetContainerPtr container =
                FilesetContainerPtr::create(this, revision, k.version(), k.fileset_id(), titleOf(k), QString(),
                                            kStatusInstalledSuccessfully, Clock::current().nowUtc().toSecsSinceEpoch());
            container->setRebootDeadline(k.reboot_deadline_date());
            // From now on updateKioskFilesetStatuses finds the revision in the inventory and reads
            // its status there.
            m_inventory.insert(revision, container);
            setStatusForRevision(revision, k.version(), kStatusInstalledSuccessfully, true, k.trigger_association_id(),
                                 __FILE__, __LINE__);
        }
        // An installed fileset stays on offer without a check of its requirements, so that it can
        // still be uninstalled from the kiosk.
        if (k.status() != Kfs::INSTALLED) {
            int requirementResult = 0;
            // An offer that fails its requirements is dropped from the table. The server hears of
            // it only when there is a result other than 0 to report.
            if (!checkKioskFilesetRequirements(
                    p, k.fileset_id(), dependencyProperties(k, dependencyRecords),
                    [&] { return isKioskPackageInstalled(installers); }, requirementResult)) {
                if (requirementResult != 0)
                    sendFilesetStatus(requirementResult, revision, k.version(), qint32(0), k.trigger_association_id(),
                                      __FILE__, __LINE__);
                continue;
            }
        }
        if (onSystem && k.status() == Kfs::NOT_INSTALLED)
            k.set_update(true);

        KioskInfo info = kioskInfoFromProperties(properties);
        // Without a title in the kiosk information, the fileset's name is shown.
        if (info.title().empty())
            info.set_title(properties.value(kNameProperty).toString().toStdString());
        const quint32 category = kioskCategoryId(properties, categories);
        if (category != info.category_id())
            info.set_category_id(category);
        // The first match decides, and a software update ID outranks the subtypes below, except
        // for a Windows update fileset. If nothing matches, the type from the properties stays.
        if (!properties.value(FilesetProperty::kSoftwareUpdateID).toString().isEmpty()
            && subType != kObjectTypeWinUpdateFileset)
            info.set_fileset_type(KioskInfo::TypeOSUpdate);
        else if (subType == kObjectTypeProfileFileset || subType == kObjectTypeWindowsProfileFileset)
            info.set_fileset_type(KioskInfo::TypeProfile);
        else if (subType == kObjectTypeAutopkgFileset)
            info.set_fileset_type(KioskInfo::TypeAutopkg);
        else if (subType == kObjectTypeWingetFileset)
            info.set_fileset_type(KioskInfo::TypeWinget);
        *k.mutable_kiosk_info() = info;

        Kfs::RebootMode mode = kioskRebootMode(properties);
        for (const gpb_kiosk::KioskFilesetDependency &d : k.dependencies()) {
            const auto record = dependencyRecords->constFind(d.fileset_revision_id());
            if (record == dependencyRecords->cend())
                continue;
            // The strongest mode among the fileset and its direct dependencies wins: a fileset
            // with None and a dependency with Soft give Soft. The comparison uses the enum's
            // values, so a stronger mode must have the larger one.
            mode = std::max(mode, kioskRebootMode(parsePlist(QByteArray::fromStdString(record->plist_data())).values));
        }
        k.set_reboot_mode(mode);
        table.insert(revision, k);
        // Reached only by offers that made it into the new table, so the server gets their
        // statuses and not those of skipped ones.
        sendFilesetStatus(KioskServerController::fromKioskFilesetStatus(k.status()), revision, k.version(), qint32(0),
                          k.trigger_association_id(), __FILE__, __LINE__);
    }
    m_kioskFilesets = table;
    // Has to follow the swap, because the answers look up dependencies in the member table.
    updateKioskInstallabilities();
    // Forgets revisions that are no longer offered. Erasing returns the next iterator, so the loop
    // does not advance by itself.
    for (auto it = m_kioskInstalled.begin(); it != m_kioskInstalled.end();)
        it = m_kioskFilesets.contains(*it) ? std::next(it) : m_kioskInstalled.erase(it);
}

} // namespace VT
