/*
 * Returns the TLS host names that the build settings fix as string literals, so changing one needs
 * a rebuild.
 */
#include "core/BusNames.h"

namespace VT::Bus {

QString servingNodeTlsHostName()
{
    return QStringLiteral(VTCLD_NATS_SERVING_NODE_TLS_HOSTNAME);
}

QString serverTlsHostName()
{
    return QStringLiteral(VTCLD_NATS_SERVER_TLS_HOSTNAME);
}

QString cachingServerTlsHostName()
{
    return QStringLiteral(VTCLD_NATS_CACHING_SERVER_TLS_HOSTNAME);
}

} // namespace VT::Bus
