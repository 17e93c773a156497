/*
 * Keeps the permission identifiers in one constant array per area and hands them out as hash sets.
 * Each area accessor turns its own array into a function-local static set through setOf, while
 * all() reads the same arrays again instead of the accessors' sets. An identifier added to an
 * existing array therefore reaches both its area set and the full set, but a new area needs an
 * array, an accessor and a line of its own in all(). The first call of an accessor has to come
 * after the arrays are constructed, because a set is filled once and never refreshed.
 */
#include "network/AdminPermissions.h"

#include <iterator>

namespace {

// The identifiers of each area, in the order its set is built; made during
// static initialisation.
const QString kActivationLock[] = {
    QStringLiteral("vtauth.activation_lock.manage_activation_lock_bypass_codes"),
    QStringLiteral("vtauth.activation_lock.configure_global_activation_lock"),
};
const QString kAssociations[] = {
    QStringLiteral("vtauth.associations.modify"),
    QStringLiteral("vtauth.associations.modify_imaging"),
    QStringLiteral("vtauth.associations.expose_on_dashboard"),
};
// An area with a single identifier is still an array, so that setOf and the std::begin/std::end
// pairs in all() handle it like the others.
const QString kTornels[] = {
    QStringLiteral("vtauth.tornels.enroll_and_remove"),
};
const QString kChrome[] = {
    QStringLiteral("vtauth.chrome.deprovision_chromebook"),
    QStringLiteral("vtauth.chrome.modify_chromebook"),
    QStringLiteral("vtauth.chrome.modify_ou"),
};
const QString kClassroom[] = {
    QStringLiteral("vtauth.classroom.access"),
};
// The area segment of these strings repeats the area's name, which keeps "modify" here distinct
// from "vtauth.associations.modify" or "vtauth.filesets.modify" once all() merges the areas.
const QString kClients[] = {
    QStringLiteral("vtauth.clients.modify"),
    QStringLiteral("vtauth.clients.clear_fileset_status"),
    QStringLiteral("vtauth.clients.set_permissions"),
    QStringLiteral("vtauth.clients.change_auth_username"),
    QStringLiteral("vtauth.clients.view_location_information"),
    QStringLiteral("vtauth.clients.turn_tracking_on_off"),
    QStringLiteral("vtauth.clients.remote_wipe"),
    QStringLiteral("vtauth.clients.manage_automatic_enrollment"),
    QStringLiteral("vtauth.clients.send_user_notifications"),
};
const QString kCustomFields[] = {
    QStringLiteral("vtauth.custom_fields.modify"),
    QStringLiteral("vtauth.custom_fields.remove"),
};
const QString kDashboard[] = {
    QStringLiteral("vtauth.dashboard.access"),
    QStringLiteral("vtauth.dashboard.configure"),
};
const QString kDep[] = {
    QStringLiteral("vtauth.dep.edit_profiles"),
    QStringLiteral("vtauth.dep.assign_profiles"),
};
// Six identifiers, laid out two to a row; the array length is deduced, so the layout has no effect
// on the set.
const QString kFilesets[] = {
    QStringLiteral("vtauth.filesets.modify"),           QStringLiteral("vtauth.filesets.show_fileset_report"),
    QStringLiteral("vtauth.filesets.export_fileset"),   QStringLiteral("vtauth.filesets.export_template"),
    QStringLiteral("vtauth.filesets.manage_vpp_codes"), QStringLiteral("vtauth.filesets.set_permissions"),
};
const QString kFirmwarePasswordRecoveryLock[] = {
    QStringLiteral("vtauth.firmware_password_recovery_lock.manage_firmware_password_recovery_lock"),
};
const QString kFullDiskEncryption[] = {
    QStringLiteral("vtauth.full_disk_encryption.configure"),
    QStringLiteral("vtauth.full_disk_encryption.read_keys"),
};
// A separate area from kPreferences below: "vtauth.general.change_preferences" is in general() and
// all(), but not in preferences().
const QString kGeneral[] = {
    QStringLiteral("vtauth.general.change_preferences"),
};
// The largest area, with 13 identifiers. Neighbouring strings differ only in their tails, and a
// repeated one would vanish silently in the set.
const QString kPreferences[] = {
    QStringLiteral("vtauth.preferences.configure_chromebooks_token"),
    QStringLiteral("vtauth.preferences.configure_classroom_certificates"),
    QStringLiteral("vtauth.preferences.configure_dep_accounts"),
    QStringLiteral("vtauth.preferences.configure_emm_default_policy"),
    QStringLiteral("vtauth.preferences.configure_emm_enterprise"),
    QStringLiteral("vtauth.preferences.configure_google_fcm"),
    QStringLiteral("vtauth.preferences.configure_server_settings"),
    QStringLiteral("vtauth.preferences.configure_sis_settings"),
    QStringLiteral("vtauth.preferences.configure_user_enrollment"),
    QStringLiteral("vtauth.preferences.configure_vpp_tokens"),
    QStringLiteral("vtauth.preferences.download_dep_certificate"),
    QStringLiteral("vtauth.preferences.upload_mdm_client_packages"),
    QStringLiteral("vtauth.preferences.upload_server_certificate"),
};
const QString kServer[] = {
    QStringLiteral("vtauth.server.update_model"),
    QStringLiteral("vtauth.server.revert_model"),
    QStringLiteral("vtauth.server.auditing"),
};
const QString kSoftwareUpdate[] = {
    QStringLiteral("vtauth.software_update.manage"),
    QStringLiteral("vtauth.software_update.configure_automation"),
};
// The area segment is all lower case here although the accessor is teamViewer(). QString equality
// is case-sensitive, so a lookup must use exactly this spelling.
const QString kTeamViewer[] = {
    QStringLiteral("vtauth.teamviewer.access_teamviewer"),
};
const QString kUsers[] = {
    QStringLiteral("vtauth.users.administer"),
};

// Takes the array by reference so that N is deduced and the bounds cannot drift from the contents:
// kAssociations gives N = 3, kClients N = 9. An array passed as a pointer would lose its length,
// and std::end would not compile.
template<size_t N>
AdminPermissions::Set setOf(const QString (&identifiers)[N])
{
    // The range constructor copies the strings, sharing their character data through QString's
    // implicit sharing. Equal identifiers collapse into one element, and the array's order is not
    // kept when the set is iterated.
    return AdminPermissions::Set(std::begin(identifiers), std::end(identifiers));
}

} // namespace

// The reference stays valid until the static objects are destroyed at program exit, so a caller
// may keep it without copying the set. The same holds for the accessors below.
const AdminPermissions::Set &AdminPermissions::activationLock()
{
    // Initialised by the first caller, while concurrent callers wait for it to finish; later calls
    // only return the reference.
    static const Set set = setOf(kActivationLock);
    return set;
}

const AdminPermissions::Set &AdminPermissions::associations()
{
    static const Set set = setOf(kAssociations);
    return set;
}

const AdminPermissions::Set &AdminPermissions::tornels()
{
    static const Set set = setOf(kTornels);
    return set;
}

const AdminPermissions::Set &AdminPermissions::chrome()
{
    static const Set set = setOf(kChrome);
    return set;
}

const AdminPermissions::Set &AdminPermissions::classroom()
{
    static const Set set = setOf(kClassroom);
    return set;
}

const AdminPermissions::Set &AdminPermissions::clients()
{
    static const Set set = setOf(kClients);
    return set;
}

const AdminPermissions::Set &AdminPermissions::customFields()
{
    static const Set set = setOf(kCustomFields);
    return set;
}

const AdminPermissions::Set &AdminPermissions::dashboard()
{
    static const Set set = setOf(kDashboard);
    return set;
}

const AdminPermissions::Set &AdminPermissions::dep()
{
    static const Set set = setOf(kDep);
    return set;
}

const AdminPermissions::Set &AdminPermissions::filesets()
{
    static const Set set = setOf(kFilesets);
    return set;
}

const AdminPermissions::Set &AdminPermissions::firmwarePasswordRecoveryLock()
{
    static const Set set = setOf(kFirmwarePasswordRecoveryLock);
    return set;
}

const AdminPermissions::Set &AdminPermissions::fullDiskEncryption()
{
    static const Set set = setOf(kFullDiskEncryption);
    return set;
}

const AdminPermissions::Set &AdminPermissions::general()
{
    static const Set set = setOf(kGeneral);
    return set;
}

const AdminPermissions::Set &AdminPermissions::preferences()
{
    static const Set set = setOf(kPreferences);
    return set;
}

const AdminPermissions::Set &AdminPermissions::server()
{
    static const Set set = setOf(kServer);
    return set;
}

const AdminPermissions::Set &AdminPermissions::softwareUpdate()
{
    static const Set set = setOf(kSoftwareUpdate);
    return set;
}

const AdminPermissions::Set &AdminPermissions::teamViewer()
{
    static const Set set = setOf(kTeamViewer);
    return set;
}

const AdminPermissions::Set &AdminPermissions::users()
{
    static const Set set = setOf(kUsers);
    return set;
}

// Built straight from the arrays, so calling it does not create the sets of the areas. Every array
// above must be inserted here; one left out would be known to its own accessor but not to this
// set.
const AdminPermissions::Set &AdminPermissions::all()
{
    // The lambda is called on the spot, which lets a set filled in several steps still be const
    // and be filled under the one-time initialisation of a static local.
    static const Set set = [] {
        Set every;
        // The order of the insertions does not matter, and an identifier already present is
        // skipped. With the arrays as they stand nothing is repeated, so the 18 areas add up to 55
        // elements.
        every.insert(std::begin(kActivationLock), std::end(kActivationLock));
        every.insert(std::begin(kAssociations), std::end(kAssociations));
        every.insert(std::begin(kTornels), std::end(kTornels));
        every.insert(std::begin(kChrome), std::end(kChrome));
        every.insert(std::begin(kClassroom), std::end(kClassroom));
        every.insert(std::begin(kClients), std::end(kClients));
        every.insert(std::begin(kCustomFields), std::end(kCustomFields));
        every.insert(std::begin(kDashboard), std::end(kDashboard));
        every.insert(std::begin(kDep), std::end(kDep));
        every.insert(std::begin(kFilesets), std::end(kFilesets));
        every.insert(std::begin(kFirmwarePasswordRecoveryLock), std::end(kFirmwarePasswordRecoveryLock));
        every.insert(std::begin(kFullDiskEncryption), std::end(kFullDiskEncryption));
        every.insert(std::begin(kGeneral), std::end(kGeneral));
        every.insert(std::begin(kPreferences), std::end(kPreferences));
        every.insert(std::begin(kServer), std::end(kServer));
        every.insert(std::begin(kSoftwareUpdate), std::end(kSoftwareUpdate));
        every.insert(std::begin(kTeamViewer), std::end(kTeamViewer));
        every.insert(std::begin(kUsers), std::end(kUsers));
        return every;
    }();
    return set;
}
