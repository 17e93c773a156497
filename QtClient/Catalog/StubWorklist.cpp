/*
 * Turns manifest records into worklist actions. Each record's revision is marked processed and
 * struck from the licence set if one is given. A revision missing from the inventory also gets a
 * requirements check, a download and an activation, which addNewAction builds and hands to
 * addAction.
 */
#include "QtClient/Catalog/Catalog.h"
namespace VT {
void Catalog::createWorklistEntries(const ManifestRecordTable &records, QSet<quint32> &processed,
                                    const InstalledKioskMap &, KioskStatusTable &, QSet<quint32> *licences)
{
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        processed.insert(it.key());
        if (licences) licences->remove(it.key());
        if (!m_inventory.contains(it.key())) {
            // Only the activation carries the manifest's activate time; the check and the download
            // get time 0, so they sort ahead of an activation set for later.
            for (auto t : {ActionRecord::CheckRequirements, ActionRecord::DownloadFiles, ActionRecord::ActivateFiles})
                addNewAction(t == ActionRecord::ActivateFiles ? it->activate_time() : 0, {}, t, it.key(), it->version(), it->id(), it->critical_level() != 0,
                             QString::fromStdString(it->fileset_name()), QString::fromStdString(it->fileset_revision_name()), {},
                             it->association_id(), it->distance_to_target(), true, 0);
        }
    }
}
bool Catalog::addNewAction(quint32 time, const std::string &timeslots, ActionRecord::ActionType type, quint32 revisionId,
                           quint32 version, quint32 filesetId, bool, const QString &name, const QString &revisionName,
                           const ActionDependencies &deps, quint32 association, quint32 distance, bool updateSelf,
                           quint32 reboot)
{
    // The constructor takes the reboot value before association and distance, unlike this method's
    // own parameters. All three are plain integers, so a swap would compile unnoticed.
    addAction(std::make_shared<ActionContainer>(time, type, revisionId, version, filesetId, name, revisionName, deps,
                                                updateSelf, reboot, association, distance, timeslots));
    return true;
}
}
