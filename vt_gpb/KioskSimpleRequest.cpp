/*
 * Maps the kiosk's uninstall, install and reinstall envelopes onto one common Request. A static
 * table pairs each message type with its status, counter and payload accessor; both public
 * functions search it through findForm and return pointers into it, which stay valid for the whole
 * run and must not be freed.
 */
#include "vt_gpb/KioskSimpleRequest.h"

#include <iterator>

namespace VT {

namespace {

using Filesets = google::protobuf::RepeatedPtrField<gpb_kiosk::KioskFileset>;

struct SimpleForm
{
    KioskSimpleRequestKind kind;
    // Returns a reference into the wrapper, so the wrapper must outlive its use. An unset payload
    // yields protobuf's default instance and so an empty list.
    const Filesets &(*filesets)(const gpb_kiosk::MsgWrapper &);
};

const SimpleForm kSimpleForms[] = {
    {{gpb_kiosk::uninstallReq, gpb_kiosk::KioskFileset::NOT_INSTALLED, "kiosk2_uninstall_app_requests"},
     [](const gpb_kiosk::MsgWrapper &w) -> const Filesets & { return w.uninstallreq().filesets(); }},
    {{gpb_kiosk::installReq, gpb_kiosk::KioskFileset::INSTALLED, "kiosk2_install_app_requests"},
     [](const gpb_kiosk::MsgWrapper &w) -> const Filesets & { return w.installreq().filesets(); }},
    {{gpb_kiosk::reinstallReq, gpb_kiosk::KioskFileset::REINSTALL, "kiosk2_reinstall_app_requests"},
     [](const gpb_kiosk::MsgWrapper &w) -> const Filesets & { return w.reinstallreq().filesets(); }},
};

const SimpleForm *findForm(gpb_kiosk::MsgType type)
{
    for (const SimpleForm &form : kSimpleForms) {
        if (form.kind.type == type)
            return &form;
    }
    return nullptr;
}

} // namespace

const KioskSimpleRequestKind *kioskSimpleRequestKind(gpb_kiosk::MsgType type)
{
    const SimpleForm *form = findForm(type);
    return form ? &form->kind : nullptr;
}

const KioskSimpleRequestKind *kioskRequestFromSimpleForm(const gpb_kiosk::MsgWrapper &wrapper, const QString &userName,
                                                         gpb_kiosk::Request *request)
{
    const SimpleForm *form = findForm(wrapper.msgtype());
    if (!form)
        return nullptr;
    // Cleared only once the form is known, so an unknown type leaves the caller's request as it
    // was.
    request->Clear();
    request->set_logged_in_user_name(userName.toStdString());
    for (const gpb_kiosk::KioskFileset &fileset : form->filesets(wrapper)) {
        gpb_kiosk::KioskFileset *entry = request->add_filesets_to_modify();
        entry->CopyFrom(fileset);
        // Must follow CopyFrom, which would overwrite the status with the one the sender gave.
        entry->set_status(form->kind.status);
    }
    return &form->kind;
}

} // namespace VT
