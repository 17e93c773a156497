/*
 * Keeps the state that the kiosk shows and the queue of its requests, and turns both into lists of
 * filesets to act on. A setter compares the new value with the stored one, changes the state
 * through mutableState() only on a difference and, apart from the invite URL, then emits
 * stateChanged with the shared pointer. Requests enter through submitRequest and are sorted by
 * analyzeRequestsAndDetermineActions, which leaves them queued; unless clearRequests follows, the
 * next analysis sees them again. Two tables translate between catalog and kiosk status codes, and
 * the comparison helpers decide whether a state is worth publishing.
 */
#include "servers/KioskServerController.h"

#include "core/Log.h"
#include "core/Sessions.h"

#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/util/field_mask_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <QCoreApplication>
#include <QMap>

#include <cmath>

using google::protobuf::util::MessageDifferencer;
using Kfs = gpb_kiosk::KioskFileset;
using KioskInfo = gpb_kiosk::KioskInfo;

namespace {

// Equal presence and, when present, equal values, as protobuf's message
// equality has it.
#define VT_SAME_FIELD(a, b, field) \
    ((a).has_##field() == (b).has_##field() && (!(a).has_##field() || (a).field() == (b).field()))

// Presence counts as well as value: a size without display_value differs from one whose
// display_value is set to an empty string.
bool sameSize(const gpb_kiosk::Size &a, const gpb_kiosk::Size &b)
{
    return VT_SAME_FIELD(a, b, value) && VT_SAME_FIELD(a, b, display_value);
}

// The icon comes last so that a difference in a cheap field ends the chain before its bytes are
// compared. A field added to the message has to be added here too, or a change in it alone would
// make setCurrentControllerState discard the new state as equal.
bool sameKioskInfo(const KioskInfo &a, const KioskInfo &b)
{
    return VT_SAME_FIELD(a, b, category_id) && VT_SAME_FIELD(a, b, title) && VT_SAME_FIELD(a, b, description)
           && VT_SAME_FIELD(a, b, rating) && VT_SAME_FIELD(a, b, itunes_store_url) && VT_SAME_FIELD(a, b, fileset_type)
           && VT_SAME_FIELD(a, b, mdm_icon_id) && VT_SAME_FIELD(a, b, publisher) && VT_SAME_FIELD(a, b, release_date)
           && VT_SAME_FIELD(a, b, version) && a.has_size() == b.has_size()
           && (!a.has_size() || sameSize(a.size(), b.size())) && VT_SAME_FIELD(a, b, icon_data);
}

// Applied to dependencies at the same position, so it never searches for a matching partner in the
// other list.
bool sameDependency(const gpb_kiosk::KioskFilesetDependency &a, const gpb_kiosk::KioskFilesetDependency &b)
{
    return VT_SAME_FIELD(a, b, fileset_revision_id) && VT_SAME_FIELD(a, b, version) && VT_SAME_FIELD(a, b, fileset_id);
}

// Everything but the status; the scalar fields first, which tell most
// differences before an icon is read.
bool sameApartFromStatus(const Kfs &a, const Kfs &b)
{
    // The dependency counts are compared along with the scalars because the loop below indexes b
    // with positions taken from a. A progress of NaN on both sides makes the filesets unequal.
    if (!(VT_SAME_FIELD(a, b, fileset_revision_id) && VT_SAME_FIELD(a, b, status_time) && VT_SAME_FIELD(a, b, progress)
          && VT_SAME_FIELD(a, b, version) && VT_SAME_FIELD(a, b, download_count) && VT_SAME_FIELD(a, b, package)
          && VT_SAME_FIELD(a, b, update) && VT_SAME_FIELD(a, b, error_message)
          && VT_SAME_FIELD(a, b, package_uninstallable) && VT_SAME_FIELD(a, b, dependent_fileset_installed)
          && VT_SAME_FIELD(a, b, license_assignment) && VT_SAME_FIELD(a, b, reboot_deadline_date)
          && VT_SAME_FIELD(a, b, fileset_id) && VT_SAME_FIELD(a, b, trigger_association_id)
          && VT_SAME_FIELD(a, b, distance) && VT_SAME_FIELD(a, b, installability)
          && VT_SAME_FIELD(a, b, uninstallability) && VT_SAME_FIELD(a, b, reboot_mode)
          && VT_SAME_FIELD(a, b, reinstallability) && VT_SAME_FIELD(a, b, is_vpp)
          && VT_SAME_FIELD(a, b, update_available))
        || a.dependencies_size() != b.dependencies_size())
        return false;
    // Compared position by position: the dependencies A, B against B, A count as a difference.
    for (int i = 0; i < a.dependencies_size(); ++i)
        if (!sameDependency(a.dependencies(i), b.dependencies(i)))
            return false;
    // Unknown fields on either side make the filesets different even if both carry the same ones.
    // Their content is not compared, so this errs towards publishing a state once too often rather
    // than missing a change.
    return a.has_kiosk_info() == b.has_kiosk_info()
           && (!a.has_kiosk_info() || sameKioskInfo(a.kiosk_info(), b.kiosk_info())) && a.unknown_fields().empty()
           && b.unknown_fields().empty();
}

// Separate from the other fields so that sameFilesetShownAs can put a status of its own in the
// place of this comparison.
bool sameStatus(const Kfs &a, const Kfs &b)
{
    return VT_SAME_FIELD(a, b, status);
}

#undef VT_SAME_FIELD

// Every field of the state but its filesets, for the copy without them.
google::protobuf::FieldMask allButFilesets()
{
    // The mask is built from the descriptor, so a field added to the state is copied without a
    // change here. The filesets are recognised by field number, which a renaming does not affect.
    google::protobuf::FieldMask mask;
    const google::protobuf::Descriptor *descriptor = gpb_kiosk::ControllerState::descriptor();
    for (int i = 0; i < descriptor->field_count(); ++i)
        if (descriptor->field(i)->number() != gpb_kiosk::ControllerState::kFilesetFieldNumber)
            mask.add_paths(descriptor->field(i)->name());
    return mask;
}

// Catalog status codes (inclusive ranges) and the kiosk status they show as.
// Codes that appear nowhere also show as NOT_INSTALLED, but are logged.
struct StatusRange
{
    qint32 first;
    qint32 last;
    Kfs::Status kiosk;
};
// The ranges do not overlap, so the order of the rows has no effect on the result; a new row
// should keep it that way, as the first match is taken. For example 2049 falls into 2048 to 2049
// and shows as INSTALLED, while 20 lies in no range.
constexpr StatusRange kToKioskStatus[] = {
    {-5, -5, Kfs::WAITING_FOR_INSTALLATION},
    {2, 2, Kfs::DOWNLOADING},
    {3, 3, Kfs::INSTALLING},
    {10, 10, Kfs::INSTALLING},
    {21, 21, Kfs::INSTALLING},
    {4, 4, Kfs::INSTALLED},
    {7, 7, Kfs::INSTALLED},
    {2048, 2049, Kfs::INSTALLED},
    {8, 8, Kfs::INSTALL_FAILED},
    {113, 113, Kfs::INSTALL_FAILED},
    {130, 131, Kfs::INSTALL_FAILED},
    {2050, 2050, Kfs::INSTALL_FAILED},
    {3000, 3001, Kfs::INSTALL_FAILED},
    {104, 104, Kfs::APP_STORE_VPP_USER_NOT_ASSOCIATED},
    {101, 101, Kfs::APP_STORE_FATAL_ERROR},
    {102, 102, Kfs::APP_STORE_LICENSE_ASSOCIATED},
    {103, 103, Kfs::APP_STORE_NOT_ENOUGH_LICENSES},
    {105, 105, Kfs::APP_STORE_NO_LICENSE_NEEDED},
    {106, 106, Kfs::APP_STORE_NO_VPP_USER},
    {107, 107, Kfs::APP_STORE_VPP_USER_RETIRED},
    {108, 108, Kfs::APP_STORE_NO_VPP_TOKEN},
    {109, 109, Kfs::APP_STORE_INSTALLED},
    {110, 110, Kfs::APP_STORE_INSTALLING},
    {111, 111, Kfs::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE},
    {1024, 1024, Kfs::WAITING_FOR_DOWNLOAD},
    {2051, 2051, Kfs::MDM_ENROLLMENT_MISSING},
    {114, 114, Kfs::MDM_OS_UPDATE_PREPARING},
    {-149, -149, Kfs::NOT_INSTALLED},
    {-52, -50, Kfs::NOT_INSTALLED},
    {-32, -32, Kfs::NOT_INSTALLED},
    {-7, -7, Kfs::NOT_INSTALLED},
    {1, 1, Kfs::NOT_INSTALLED},
    {5, 6, Kfs::NOT_INSTALLED},
    {9, 9, Kfs::NOT_INSTALLED},
    {11, 19, Kfs::NOT_INSTALLED},
    {22, 26, Kfs::NOT_INSTALLED},
    {30, 30, Kfs::NOT_INSTALLED},
    {94, 99, Kfs::NOT_INSTALLED},
    {112, 112, Kfs::NOT_INSTALLED},
    {132, 138, Kfs::NOT_INSTALLED},
    {210, 210, Kfs::NOT_INSTALLED},
    {220, 220, Kfs::NOT_INSTALLED},
    {299, 299, Kfs::NOT_INSTALLED},
    {666, 666, Kfs::NOT_INSTALLED},
    {3500, 3501, Kfs::NOT_INSTALLED},
    {3600, 3601, Kfs::NOT_INSTALLED},
};

// Indexed by the kiosk status 0..21.
constexpr qint32 kFromKioskStatus[] = {
    25, -5, 2, 21, 4, 18, 21, 8, 104, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111, 1024, 2051, 114,
};
// Returned for a kiosk status outside the table above, such as -1 or 22. Translated back it lies
// in the row 11 to 19 and shows as NOT_INSTALLED.
constexpr qint32 kCatalogStatusError = 11;

// The first five values index the array of output lists in analyzeRequestsAndDetermineActions, so
// their order must match that array: Uninstall is 1 and picks the second list. None must stay
// behind them, since it has no list.
enum class Action {
    Install,
    Uninstall,
    Reinstall,
    FailedInstall,
    KioskHandled,
    None
};

// The current statuses from which an install may start. Anything else, such as DOWNLOADING or
// INSTALLING, falls to the default, so a repeated request does not start a second install while
// one is under way, unless the request carries the update flag.
bool allowsInstall(int current)
{
    switch (current) {
    case Kfs::NOT_INSTALLED:
    case Kfs::INSTALL_FAILED:
    case Kfs::APP_STORE_VPP_USER_NOT_ASSOCIATED:
    case Kfs::APP_STORE_FATAL_ERROR:
    case Kfs::APP_STORE_NOT_ENOUGH_LICENSES:
    case Kfs::APP_STORE_NO_LICENSE_NEEDED:
    case Kfs::APP_STORE_NO_VPP_USER:
    case Kfs::APP_STORE_VPP_USER_RETIRED:
    case Kfs::APP_STORE_NO_VPP_TOKEN:
    case Kfs::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE:
        return true;
    default:
        return false;
    }
}

// The classification of a requested status r against the current status c;
// the first matching row wins.
struct ActionRule
{
    // A plain function pointer, so the lambdas in the table must not capture anything; they decide
    // from their three arguments alone.
    bool (*matches)(int r, int c, bool updateAvailable);
    Action action;
};
// The order of the rows matters. With a current status of MDM_ENROLLMENT_MISSING, a request for
// NOT_INSTALLED matches both the first and the third row, and it is the first that makes it
// KioskHandled instead of Uninstall.
const ActionRule kActionRules[] = {
    {[](int, int c, bool) { return c == Kfs::MDM_ENROLLMENT_MISSING; }, Action::KioskHandled},
    {[](int r, int c, bool update) {
         // The update flag opens this row to filesets that are already installed: INSTALLED
         // requested over INSTALLED gives Install with the flag and None without it.
         return (r == Kfs::INSTALLED || r == Kfs::APP_STORE_INSTALLED) && (allowsInstall(c) || update);
     },
     Action::Install},
    {[](int r, int c, bool) { return r == Kfs::NOT_INSTALLED && c != Kfs::NOT_INSTALLED; }, Action::Uninstall},
    {[](int r, int c, bool) { return r == Kfs::REINSTALL && (c == Kfs::INSTALLED || c == Kfs::INSTALL_FAILED); },
     Action::Reinstall},
    {[](int r, int, bool) { return r == Kfs::INSTALL_FAILED; }, Action::FailedInstall},
};

// None means that there is nothing to do, as for NOT_INSTALLED requested over NOT_INSTALLED.
Action classify(int requested, int current, bool updateAvailable)
{
    for (const ActionRule &rule : kActionRules)
        if (rule.matches(requested, current, updateAvailable))
            return rule.action;
    return Action::None;
}

// Whether the logout that user reported is real: the user is the active
// graphical user, or no graphical session is left at all.
bool logoutIsReal(const QString &eventUser, const QString &activeUser)
{
    // While someone is active at the screen, only that user's own logout counts; one reported for
    // a user in a background session is ignored.
    if (!activeUser.isEmpty())
        return activeUser == eventUser;
    // With no active user the reported name is not looked at: a single remaining graphical session
    // is enough to make the logout not count.
    return VT::graphicalSessionUsers().isEmpty();
}

} // namespace

const char *NoFilesetException::what() const noexcept
{
    // A string literal, so the pointer stays valid after the exception object is gone.
    return "Unable to find a fileset with that id";
}

// Starts with an empty state instead of a null pointer. The pointer is never null afterwards
// either, which is why the other methods dereference it unchecked.
KioskServerController::KioskServerController()
    : m_state(std::make_shared<gpb_kiosk::ControllerState>())
{ }

KioskServerController::~KioskServerController() = default;

gpb_kiosk::ControllerState &KioskServerController::mutableState()
{
    // Only this object hands the pointer out, so a count of one cannot grow
    // meanwhile; a stale higher count only costs a needless copy.
    if (m_state.use_count() > 1)
        m_state = std::make_shared<gpb_kiosk::ControllerState>(*m_state);
    // Fetch this reference anew for each change and do not keep it across an emit. A receiver may
    // then share the object, and writing through the old reference would alter a published state.
    return *m_state;
}

bool KioskServerController::sameFileset(const Kfs &a, const Kfs &b)
{
    return sameStatus(a, b) && sameApartFromStatus(a, b);
}

bool KioskServerController::sameFilesetShownAs(const Kfs &a, Kfs::Status status, const Kfs &b)
{
    // The status that a itself carries is ignored, which saves the caller a copy of a just to
    // change it. An unset status in b is a difference even if its default equals the one asked
    // for, because a with its status set would have the field present.
    return b.has_status() && b.status() == status && sameApartFromStatus(a, b);
}

bool KioskServerController::sameApartFromFilesets(const gpb_kiosk::ControllerState &a,
                                                  const gpb_kiosk::ControllerState &b)
{
    MessageDifferencer differencer;
    // sameState has already compared the filesets with the field-wise helpers; without this the
    // differencer would go through them again by reflection.
    differencer.IgnoreField(
        gpb_kiosk::ControllerState::descriptor()->FindFieldByNumber(gpb_kiosk::ControllerState::kFilesetFieldNumber));
    return differencer.Compare(a, b);
}

bool KioskServerController::sameState(const gpb_kiosk::ControllerState &a, const gpb_kiosk::ControllerState &b)
{
    // Equal counts make the index valid for both states. Filesets are compared by position, so the
    // same filesets in another order count as a change.
    if (a.fileset_size() != b.fileset_size())
        return false;
    for (int i = 0; i < a.fileset_size(); ++i)
        if (!sameFileset(a.fileset(i), b.fileset(i)))
            return false;
    return sameApartFromFilesets(a, b);
}

gpb_kiosk::ControllerState KioskServerController::stateWithoutFilesets() const
{
    // Built on the first call and reused, since the message type does not change at run time.
    static const google::protobuf::FieldMask mask = allButFilesets();
    gpb_kiosk::ControllerState copy;
    // The target is empty, so merging amounts to copying the masked fields, and the filesets with
    // their icons are never copied at all.
    google::protobuf::util::FieldMaskUtil::MergeMessageTo(*m_state, mask,
                                                          google::protobuf::util::FieldMaskUtil::MergeOptions(), &copy);
    return copy;
}

gpb_kiosk::KioskFileset::Status KioskServerController::toKioskFilesetStatus(qint32 status)
{
    for (const StatusRange &row : kToKioskStatus)
        if (status >= row.first && status <= row.last)
            return row.kiosk;
    VT_LOG(VT::Log::Debug, QStringLiteral("Unexpected status %1").arg(status));
    return Kfs::NOT_INSTALLED;
}

// Not an exact inverse of toKioskFilesetStatus: kiosk statuses 3 and 6 both give 21, and the
// catalog codes 3 and 10, which also show as INSTALLING, are never returned.
qint32 KioskServerController::fromKioskFilesetStatus(int kioskStatus)
{
    if (kioskStatus < 0 || kioskStatus >= int(std::size(kFromKioskStatus)))
        return kCatalogStatusError;
    return kFromKioskStatus[kioskStatus];
}

// Empties the queue only. The logged-out flag, once an analysis has set it, stays set.
void KioskServerController::clearRequests()
{
    m_requests.clear();
}

void KioskServerController::setCurrentControllerState(gpb_kiosk::ControllerState state)
{
    // An equal state stops here, so callers may hand over a freshly built state as often as they
    // like without causing a send to the kiosks.
    if (sameState(state, *m_state))
        return;
    // A new object replaces the old one instead of being assigned into it, because the kiosk
    // thread may still be reading the old one.
    m_state = std::make_shared<gpb_kiosk::ControllerState>(std::move(state));
    // A queued delivery and the receiver's stored copy keep the use count above one, which is what
    // makes mutableState() copy before the next change.
    emit stateChanged(m_state);
    VT_LOG(VT::Log::Trace,
           QStringLiteral("KioskServerController emitted new state (setCurrentControllerState) with %1 items")
               .arg(m_state->fileset_size()));
}

gpb_kiosk::KioskFileset KioskServerController::findFileset(unsigned int revisionId) const
{
    for (const Kfs &fileset : m_state->fileset())
        if (fileset.fileset_revision_id() == revisionId)
            return fileset;
    throw NoFilesetException();
}

// Replaces the first fileset with that revision as a whole and announces it with statusUpdated
// alone; stateChanged is not emitted. A revision that the state lacks is ignored without a signal.
void KioskServerController::updateFileset(const gpb_kiosk::KioskFileset &fileset)
{
    const auto &filesets = m_state->fileset();
    for (int i = 0; i < filesets.size(); ++i) {
        if (filesets.Get(i).fileset_revision_id() == fileset.fileset_revision_id()) {
            *mutableState().mutable_fileset(i) = fileset;
            emit statusUpdated(fileset);
            // The loop must not go on after the write: mutableState() may have replaced the object
            // that filesets refers to.
            return;
        }
    }
}

void KioskServerController::submitRequest(const gpb_kiosk::Request &req)
{
    // The presence of logged_out counts here, not its value. A request with neither would
    // contribute nothing to the analysis.
    if (req.filesets_to_modify_size() == 0 && !req.has_logged_out())
        return;
    // Queued before the signal, so a directly connected slot already finds the request in
    // requests().
    m_requests.append(req);
    emit requestAdded(req);
}

// Updates every fileset with that revision, unlike updateFileset, and publishes once at the end.
// With the revisions 7, 9, 7 and fsid 7, the entries 0 and 2 change and a single stateChanged
// follows.
void KioskServerController::setProgressStatusForFileset(unsigned int fsid, qint32 status, unsigned int time,
                                                        float progress)
{
    bool changed = false;
    Kfs::Status kioskStatus = Kfs::NOT_INSTALLED;
    bool mapped = false;
    const int count = m_state->fileset_size();
    for (int i = 0; i < count; ++i) {
        // Read through m_state on every turn, because a change in an earlier turn may have put a
        // copy in its place.
        const Kfs &fileset = m_state->fileset(i);
        if (fileset.fileset_revision_id() != fsid)
            continue;
        // Translated at the first match only: an unknown revision costs no lookup, and an unlisted
        // status code is logged once even if several filesets match.
        if (!mapped) {
            kioskStatus = toKioskFilesetStatus(status);
            mapped = true;
        }
        // A NaN progress is never equal to the stored one, like any NaN.
        if (fileset.status() != kioskStatus || fileset.status_time() != time || !(fileset.progress() == progress)) {
            // Do not use fileset after this call: if the state was shared, the object it refers to
            // has been given up and may be gone.
            Kfs *changing = mutableState().mutable_fileset(i);
            changing->set_status(kioskStatus);
            changing->set_status_time(time);
            changing->set_progress(progress);
            changed = true;
        }
    }
    if (!changed)
        return;
    emit stateChanged(m_state);
    VT_LOG(VT::Log::Trace,
           QStringLiteral("KioskServerController emitted new state (setProgressStatusForFileset) with %1 items")
               .arg(m_state->fileset_size()));
}

void KioskServerController::setRebootMessage(const QString &message, const QString &detail)
{
    const std::string m = message.toStdString();
    const std::string d = detail.toStdString();
    // Both texts are stored before the one emission, so no state goes out that pairs the new
    // message with the old detail.
    bool changed = false;
    if (m_state->message() != m) {
        mutableState().set_message(m);
        changed = true;
    }
    if (m_state->message_detail() != d) {
        mutableState().set_message_detail(d);
        changed = true;
    }
    if (changed)
        emit stateChanged(m_state);
}

void KioskServerController::setCurrentStatusText(const QString &statusText)
{
    const std::string text = statusText.toStdString();
    if (m_state->status_text() == text)
        return;
    mutableState().set_status_text(text);
    emit stateChanged(m_state);
    VT_LOG(VT::Log::Trace, QStringLiteral("KioskServerController emitted new a status update: %1").arg(statusText));
}

void KioskServerController::setCurrentProgress(double progress)
{
    // An unset progress reads as its default, so passing that value to a fresh state changes
    // nothing. NaN equals nothing and is published on every call.
    if (m_state->progress() == progress)
        return;
    mutableState().set_progress(progress);
    emit stateChanged(m_state);
}

void KioskServerController::setCategoryResponse(const gpb_kiosk::KioskCategoryResponse &resp)
{
    // A state without a response yields the default instance here, so an empty response leaves the
    // field unset.
    if (MessageDifferencer::Equals(m_state->category_response(), resp))
        return;
    *mutableState().mutable_category_response() = resp;
    emit stateChanged(m_state);
}

void KioskServerController::setInviteUrl(const QString &url, const QString &vppOrganizationName)
{
    if (url.isEmpty()) {
        // Checked first so that clearing what is already clear does not copy a shared state for
        // nothing. The organization name goes along with the URL, whatever name was passed.
        if (m_state->has_itunes_vpp_url() || m_state->has_vpp_organization_name()) {
            mutableState().clear_itunes_vpp_url();
            mutableState().clear_vpp_organization_name();
        }
        return;
    }
    const std::string vppUrl = url.toStdString();
    const std::string organization = vppOrganizationName.toStdString();
    // Presence is checked too, so an empty organization name is still stored the first time.
    if (m_state->has_itunes_vpp_url() && m_state->itunes_vpp_url() == vppUrl && m_state->has_vpp_organization_name()
        && m_state->vpp_organization_name() == organization)
        return;
    mutableState().set_itunes_vpp_url(vppUrl);
    mutableState().set_vpp_organization_name(organization);
}

void KioskServerController::setInstallingSoftwareStatus()
{
    // The comparison in the setter makes repeated calls harmless: only the first one publishes
    // while the text stays the same.
    setCurrentStatusText(QCoreApplication::translate("KioskServerController", "Installing Software..."));
}

void KioskServerController::setRebootFsInstallationStarted()
{
    // The flag goes one way: no setter here takes it back, only a whole new state through
    // setCurrentControllerState can.
    if (m_state->should_reboot())
        return;
    mutableState().set_should_reboot(true);
    emit stateChanged(m_state);
    VT_LOG(VT::Log::Trace, QStringLiteral("KioskServerController emitted new state (setRebootFsInstallationStarted)"));
}

void KioskServerController::analyzeRequestsAndDetermineActions(const gpb_kiosk::ControllerState &state,
                                                               KioskFilesetList &install, KioskFilesetList &uninstall,
                                                               KioskFilesetList &reinstall,
                                                               KioskFilesetList &failedInstall,
                                                               KioskFilesetList &kioskHandled)
{
    const QList<gpb_kiosk::Request> requests = m_requests;
    // Keyed by revision, so the last request wins: INSTALLED and later NOT_INSTALLED for revision
    // 7 leave only the latter. The map also puts the output lists in ascending order of revision,
    // not of arrival.
    QMap<unsigned int, Kfs> wanted;
    for (const gpb_kiosk::Request &request : requests) {
        const QString activeUser = VT::activeGraphicalSessionUser();
        const QString eventUser = QString::fromStdString(request.logged_in_user_name());
        VT_LOG(VT::Log::Trace, QStringLiteral("[%1] ActiveUser: %2, EventUser: %3")
                                   .arg(QLatin1String(Q_FUNC_INFO), activeUser, eventUser));
        // Handled before the early return below, since a logout may come without any filesets.
        if (request.has_logged_out() && logoutIsReal(eventUser, activeUser))
            m_loggedOut = true;
        for (const Kfs &fileset : request.filesets_to_modify())
            wanted.insert(fileset.fileset_revision_id(), fileset);
    }
    if (wanted.isEmpty())
        return;

    // Taken from the state passed in, not from the stored one. For a repeated revision the first
    // entry counts, as in findFileset; insert alone would let the last one win.
    QMap<unsigned int, int> currentStatus;
    for (const Kfs &fileset : state.fileset())
        if (!currentStatus.contains(fileset.fileset_revision_id()))
            currentStatus.insert(fileset.fileset_revision_id(), fileset.status());
    QMap<unsigned int, bool> profiles;
    for (const gpb_kiosk::ModelProfile &profile : state.profiles())
        profiles.insert(profile.fs_id(), true);

    KioskFilesetList *lists[] = {&install, &uninstall, &reinstall, &failedInstall, &kioskHandled};
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const int requested = it->status();
        int current;
        if (currentStatus.contains(it.key())) {
            current = currentStatus.value(it.key());
        } else if (profiles.contains(it.key())) {
            // A profile has no status to compare with, so the requested one stands in for it.
            // INSTALLED then gives Install only with the update flag, and NOT_INSTALLED gives
            // None.
            current = requested;
        } else {
            VT_LOG(VT::Log::Debug, QStringLiteral("Catalog::syncWithKioskController() found a command for fileset id: "
                                                  "%1 that is not in the kiosk state. Ignoring it.")
                                       .arg(it.key()));
            continue;
        }
        // The update flag is the one in the request, not the one in the state. None has to be
        // filtered out before the lookup, as its index 5 lies past the end of the five lists.
        const Action action = classify(requested, current, it->update_available());
        if (action != Action::None)
            lists[int(action)]->append(it.value());
    }
}
