#pragma once

// Qt meta-type declarations of the wire messages that travel by value
// through queued signal/slot connections between threads. Include this
// header wherever such a message is a signal or slot argument.

#include "vantrell/vt_gpb/VTDjangoRestMessages.pb.h"
#include "vantrell/vt_gpb/VTInventoryMessages.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QMetaType>

Q_DECLARE_METATYPE(gpb_server::DjangoServerData)
Q_DECLARE_METATYPE(gpb_server::Preferences)
Q_DECLARE_METATYPE(vt_rest_server::HealthCheck)

namespace VT {

// Registers the messages above under their schema names
// ("gpb_server::DjangoServerData", "gpb_server::Preferences",
// "vt_rest_server::HealthCheck"). Idempotent and thread-safe; call it at
// start-up, or from a component's constructor before its first queued emit.
void registerWireMetaTypes();

} // namespace VT
