// The catalog's state rules.
#include "QtClient/Catalog/Catalog.h"

#include "QtClient/FilesetContainer/FilesetProperties.h"
#include "core/Log.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace VT {

namespace {

// The statuses under which the files of a revision may be downloaded.
constexpr std::array kDownloadableStatuses{
    FilesetStatusValue(kStatusFailedCrcValidation),
    FilesetStatusValue(kStatusNetworkErrorTryLater),
    FilesetStatusValue(kStatusWaitingForTornel),
    FilesetStatusValue(kStatusDownloading),
    FilesetStatusValue(kStatusScriptFailure),
    FilesetStatusValue(kStatusDependencyDownloadFailed),
    FilesetStatusValue(kStatusDependencyUpdateFailed),
    FilesetStatusValue(kStatusRequirementsMet),
};

// The statuses (other than Active, which has a rule of its own) under which
// a revision may be activated.
constexpr std::array kActivatableStatuses{
    FilesetStatusValue(kStatusDownloaded),
    FilesetStatusValue(kStatusPassive),
    FilesetStatusValue(kStatusScriptFailure),
    FilesetStatusValue(kStatusWaitingForHigherPriority),
    FilesetStatusValue(kStatusDependencyActivationFailed),
    FilesetStatusValue(kStatusWaitingForLogoutForDependency),
    FilesetStatusValue(kStatusApplicationMissing),
    FilesetStatusValue(kStatusApplicationOutdated),
    FilesetStatusValue(kStatusSoftwareUpdateMissing),
    FilesetStatusValue(kStatusSoftwareUpdateOutdated),
    FilesetStatusValue(kStatusWaitingForLogin),
    FilesetStatusValue(kStatusWaitingForLogout),
};

// The final statuses of a revision that leave nothing to activate.
constexpr std::array kFinalStatuses{
    FilesetStatusValue(kStatusInstalledSuccessfully),
    FilesetStatusValue(kStatusInstalled),
    FilesetStatusValue(kStatusHandledViaMdm),
};

// Final only for a revision that is not an App Store application.
constexpr std::array kAppStoreStatuses{
    FilesetStatusValue(kStatusInstalledViaAppStore),
    FilesetStatusValue(kStatusInstallingViaAppStore),
};

// Sub types whose revisions have no files of their own to download.
constexpr std::array kSubTypesWithoutDownload{
    quint32(kObjectTypeMdmOsUpdateFileset),
    quint32(kObjectTypeDdmAssetFileset),
    quint32(kObjectTypeDdmConfigFileset),
    quint32(kObjectTypeProfileFileset),
};

// Both bounds belong to the range, so 1 and 4 are App Store applications while 0 and 5 are not.
constexpr qint32 kFirstAppStoreApplicationType = 1;
constexpr qint32 kLastAppStoreApplicationType = 4;
// App Store application types whose filesets carry no files.
constexpr std::array kFilelessAppStoreTypes{qint32(3), qint32(4)};

// Searches from front to back, so the tables need no order. Their entries are cast to the type of
// the value looked up, which keeps the comparison free of mixed signedness.
template <typename Table, typename Value> bool holds(const Table &table, Value value)
{
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

bool isAppStoreApplicationType(qint32 type)
{
    return type >= kFirstAppStoreApplicationType && type <= kLastAppStoreApplicationType;
}

// Version 0 stands for no particular version and matches whatever the container has. For a
// container at version 3, both 0 and 3 do not differ, while 4 does.
bool versionDiffers(const FilesetContainer &container, quint32 version)
{
    return version != 0 && version != container.version();
}

using Walk = Catalog::DependencyWalkRule;
// dependencyWalkRule takes the first row of a type, so each type has one row. UpdateFileset has
// none. The two types that take files away ignore failures of their dependencies and therefore
// carry 0 as status, while the others name the status that a failure leads to.
constexpr std::array kDependencyWalkRules{
    Walk{ActionRecord::CheckRequirements, Walk::OnFailure::MarkRemaining, kStatusDependencyDownloadFailed, 0,
         false, Walk::AfterSuccess::Unchanged},
    Walk{ActionRecord::DownloadFiles, Walk::OnFailure::StopOwnStatus, kStatusDependencyDownloadFailed, 0, false,
         Walk::AfterSuccess::Emptied},
    Walk{ActionRecord::ActivateFiles, Walk::OnFailure::Stop, kStatusDependencyActivationFailed,
         kStatusWaitingForLogoutForDependency, true, Walk::AfterSuccess::CompletedRemoved},
    Walk{ActionRecord::MakeFilesPassive, Walk::OnFailure::Ignore, 0, 0, false, Walk::AfterSuccess::Unchanged},
    Walk{ActionRecord::DeleteFiles, Walk::OnFailure::Ignore, 0, 0, false, Walk::AfterSuccess::Unchanged},
    Walk{ActionRecord::UpdateFilesetDependencies, Walk::OnFailure::Stop, kStatusDependencyUpdateFailed,
         kStatusWaitingForLogoutForDependency, false, Walk::AfterSuccess::Unchanged},
};

} // namespace

// Judges by the status alone; whether the files are needed at all is answered by
// isDownloadUnnecessary. A revision that is already downloaded is not in the table and gives
// false. The container must not be null.
bool Catalog::canDownload(const FilesetContainerPtr &container)
{
    const FilesetStatusValue status = container->status();
    const bool enabled = holds(kDownloadableStatuses, status);
    // The level is tested first so that the display name is not built when debug messages are off.
    if (Log::isEnabled(Log::Debug))
        VT_LOG(Log::Debug, QStringLiteral("Download of %1 %2, status: %3")
                               .arg(container->displayName(true),
                                    enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
                               .arg(status));
    return enabled;
}

// Tells whether the status permits an activation, while isAlreadyActive tells whether one is still
// needed. The container must not be null.
bool Catalog::canActivate(const FilesetContainerPtr &container)
{
    const FilesetStatusValue status = container->status();
    // Handled before the table, which leaves Active out: an active revision may be activated again
    // only when an update is available for it.
    if (status == kStatusActive) {
        const bool again = container->updateAvailable();
        if (Log::isEnabled(Log::Debug))
            VT_LOG(Log::Debug, QStringLiteral("[%1] activated fileset:%2, updateAvailable:%3")
                                   .arg(QStringLiteral("canActivate"), container->displayName(true))
                                   .arg(again));
        return again;
    }
    const bool enabled = holds(kActivatableStatuses, status);
    if (Log::isEnabled(Log::Debug))
        VT_LOG(Log::Debug, QStringLiteral("Activation %1 for %2, status: %3")
                               .arg(enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                                    container->displayName(true))
                               .arg(status));
    return enabled;
}

// A different version gives false whatever the status: a revision active at version 3 is not
// active for a request for version 4. With quiet set nothing is logged, for callers that write a
// message of their own or only need the answer.
bool Catalog::isAlreadyActive(const FilesetContainerPtr &container, quint32 version, bool quiet)
{
    const FilesetStatusValue status = container->status();
    bool active = false;
    if (!versionDiffers(*container, version)) {
        // An active revision with an update waiting still has work to do. This mirrors
        // canActivate, which gives true in that same case.
        if (status == kStatusActive)
            active = !container->updateAvailable();
        else if (holds(kFinalStatuses, status))
            active = true;
        else if (holds(kAppStoreStatuses, status))
            active = !isAppStoreApplicationType(filesetIosApplicationType(container->properties()));
    }
    if (!quiet && Log::isEnabled(Log::Debug)) {
        const QString text = active ? QStringLiteral("Skipping activation of %1 as it is already active (status: %2)")
                                    : QStringLiteral("Activation not ignored for %1 (status: %2)");
        VT_LOG(Log::Debug, text.arg(container->displayName(true)).arg(status));
    }
    return active;
}

// True when the requested version is either downloaded and waiting, or already active. An active
// revision with an update available is neither, so its files are fetched again.
bool Catalog::isDownloadUnnecessary(const FilesetContainerPtr &container, quint32 version)
{
    const FilesetStatusValue status = container->status();
    // The version is tested here for the sake of the Downloaded status; isAlreadyActive repeats
    // the test for itself.
    const bool unnecessary = !versionDiffers(*container, version)
                             && (status == kStatusDownloaded || isAlreadyActive(container, version, true));
    if (Log::isEnabled(Log::Debug)) {
        const QString text = unnecessary
                                 ? QStringLiteral("Skipping download of %1 as it is not necessary (status: %2)")
                                 : QStringLiteral("Not skipping download of %1 as it is necessary (status: %2)");
        VT_LOG(Log::Debug, text.arg(container->displayName(true)).arg(status));
    }
    return unnecessary;
}

// Wider than isDownloadUnnecessary: a skipped revision and the kinds without files are ignored for
// any version, and only the rest are judged by version and status.
bool Catalog::canIgnoreDownload(const FilesetContainerPtr &container, quint32 version)
{
    if (container->status() == kStatusSkipped)
        return true;
    const QVariantMap &properties = container->properties();
    const quint32 subType = filesetSubType(properties);
    if (holds(kSubTypesWithoutDownload, subType))
        return true;
    // Only types 3 and 4 end here. An App Store fileset of type 1 or 2 goes on to the ordinary
    // test.
    if (subType == kObjectTypeAppStoreFileset && holds(kFilelessAppStoreTypes, filesetIosApplicationType(properties)))
        return true;
    return isDownloadUnnecessary(container, version);
}

// Kinds of filesets without files get no exception here as they do in canIgnoreDownload, since
// having nothing to download does not mean there is nothing to activate.
bool Catalog::canIgnoreActivation(const FilesetContainerPtr &container, quint32 version)
{
    return container->status() == kStatusSkipped || isAlreadyActive(container, version, true);
}

// Does not evaluate any requirement. It concludes from the status that a revision already
// downloaded or active in this version needs no new check; false means that the check has to be
// made, as for a revision not yet in the inventory.
bool Catalog::areRequirementsSatisfied(quint32 revisionId, quint32 version) const
{
    QString line = QStringLiteral("Check requirements for fileset (revision ID %1)").arg(revisionId);
    const FilesetContainerPtr container = m_inventory.value(revisionId);
    if (!container) {
        line += QStringLiteral(" not skipped. Proceeding to check them. (status: not yet in inventory)");
        VT_LOG(Log::Debug, line);
        return false;
    }
    // isDownloadUnnecessary already includes isAlreadyActive, so when the first call is false the
    // second is too. It is made with quiet off and so adds its message on the activation to the
    // log.
    const bool satisfied = isDownloadUnnecessary(container, version) || isAlreadyActive(container, version, false);
    line += QStringLiteral(" %1. (status: %2)")
                .arg(satisfied ? QStringLiteral("skipped (already satisfied)")
                               : QStringLiteral("not skipped. Proceeding to check them"))
                .arg(container->status());
    VT_LOG(Log::Debug, line);
    return satisfied;
}

// Reports the status first and then stores it in the container. For a revision outside the
// inventory the report is all that happens: nothing is stored, and nothing is saved even if save
// is set.
void Catalog::setStatusForRevision(quint32 revisionId, quint32 version, FilesetStatusValue status, bool save,
                                   quint32 triggerAssociationId, const char *sourceFile, int sourceLine)
{
    const FilesetContainerPtr container = m_inventory.value(revisionId);
    // The same rule as in sendFilesetStatus: an operating-system update fileset reports only that
    // it is not supported. Its container still takes the new status below.
    if (!container || status == kStatusMdmOsUpdateNotSupported
        || filesetSubType(container->properties()) != kObjectTypeMdmOsUpdateFileset)
        sendFilesetStatus(status, revisionId, version, 0, triggerAssociationId, sourceFile, sourceLine);
    if (!container)
        return;
    container->setStatus(status, 0);
    if (save)
        saveCatalog();
}

// Takes the container out of the inventory, so the revision no longer counts as held there. If the
// failed requirements already have an entry for it, that entry stays and the one taken out is
// dropped. An unknown revision changes nothing.
void Catalog::moveToFailedRequirements(quint32 revisionId)
{
    const FilesetContainerPtr container = m_inventory.take(revisionId);
    if (!container)
        return;
    if (!m_failedRequirements.contains(revisionId))
        m_failedRequirements.insert(revisionId, container);
}

// Clears the three maps that hold containers by revision. Actions in the worklist are not touched
// and have to be removed separately.
void Catalog::forgetRevision(quint32 revisionId)
{
    m_inventory.remove(revisionId);
    m_failedRequirements.remove(revisionId);
    m_deferredInventory.remove(revisionId);
}

// The pointer leads into a constant table that lives as long as the program, so callers do not own
// it. They must expect null for a type without a row, such as UpdateFileset.
const Catalog::DependencyWalkRule *Catalog::dependencyWalkRule(int actionType)
{
    for (const DependencyWalkRule &rule : kDependencyWalkRules)
        if (rule.type == actionType)
            return &rule;
    return nullptr;
}

} // namespace VT
