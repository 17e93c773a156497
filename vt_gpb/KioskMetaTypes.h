#pragma once

// Kiosk messages that travel by value in queued Qt signals between the
// catalog on the main thread and the kiosk thread. The declared names are
// the C++ names ("gpb_kiosk::Request", "gpb_kiosk::ControllerState", ...);
// the kiosk server registers them with qRegisterMetaType before it makes
// queued connections. ControllerState carries shared secrets in its server
// settings: never log its contents in the clear.

#include <QMetaType>

#include "vantrell/vt_gpb/KioskProtocol.pb.h"

Q_DECLARE_METATYPE(gpb_kiosk::Request)
Q_DECLARE_METATYPE(gpb_kiosk::ControllerState)
Q_DECLARE_METATYPE(gpb_kiosk::KioskFileset)
Q_DECLARE_METATYPE(gpb_kiosk::KioskCategoryResponse)
