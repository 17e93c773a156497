#pragma once

#include <QString>

#include "vantrell/vt_gpb/KioskProtocol.pb.h"

namespace VT {

// One of the simple request forms of the kiosk (uninstallReq, installReq,
// reinstallReq): the status that every named fileset is given and the
// usage-analytics counter that counts the request.
struct KioskSimpleRequestKind
{
    gpb_kiosk::MsgType type;
    gpb_kiosk::KioskFileset::Status status;
    const char *analyticsCounter;
};

// The simple form that a message type names; nullptr for every other type.
const KioskSimpleRequestKind *kioskSimpleRequestKind(gpb_kiosk::MsgType type);

// Turns the simple request form of a received envelope into the Request that
// the kiosk controller queues: logged_in_user_name is the connection's
// userName, every fileset of the payload is copied with the form's status,
// has_logged_out stays unset. A missing payload gives a Request without
// filesets. Returns nullptr, leaving *request untouched, when msgType is not
// a simple form; otherwise the form, whose counter the caller increments.
const KioskSimpleRequestKind *kioskRequestFromSimpleForm(const gpb_kiosk::MsgWrapper &wrapper, const QString &userName,
                                                         gpb_kiosk::Request *request);

} // namespace VT
