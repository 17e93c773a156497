/*
 * Registers the wire messages with Qt's meta-type system, so that queued connections can copy them
 * between threads.
 */
#include "vt_gpb/WireMetaTypes.h"

namespace VT {

void registerWireMetaTypes()
{
    qRegisterMetaType<gpb_server::DjangoServerData>("gpb_server::DjangoServerData");
    qRegisterMetaType<gpb_server::Preferences>("gpb_server::Preferences");
    qRegisterMetaType<vt_rest_server::HealthCheck>("vt_rest_server::HealthCheck");
}

} // namespace VT
