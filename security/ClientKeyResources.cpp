#include "security/ClientKeyResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace, the anonymous one too.
static void initResources()
{
    Q_INIT_RESOURCE(vtcld_keys);
}

namespace VT {

void registerClientKeyResources()
{
    static std::once_flag once;
    std::call_once(once, initResources);
}

} // namespace VT
