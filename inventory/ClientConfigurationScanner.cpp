/*
 * Reports the client's configuration in two steps, so that the scan itself never reads the
 * preferences or the sources. prepareScan copies the values it needs into m_snapshot, and
 * runScanner later builds the record from that copy alone. recordOf is static and works only on
 * its argument, so the same snapshot gives the same record.
 */
#include "inventory/ClientConfigurationScanner.h"

#include "core/ClientConstants.h"
#include "core/PrefManager.h"
#include "inventory/InventorySources.h"
#include "model/VTITornelSource.h"

ClientConfigurationScanner::ClientConfigurationScanner(VT::PrefManager *prefs, InventorySources *sources,
                                                       QObject *parent)
    : InventoryScanner(parent)
    , m_prefs(prefs)
    , m_sources(sources)
{ }

void ClientConfigurationScanner::prepareScan()
{
    // The preference fields are the main thread's to read directly.
    Snapshot s;
    // Slots are copied by index, unset ones too, because recordOf derives the order number from
    // the position.
    for (size_t i = 0; i < s.tornels.size(); ++i)
        s.tornels[i] = {m_prefs->tornels[i].host, m_prefs->tornels[i].port};
    s.server = m_prefs->server.host;
    s.tornelRouting = m_prefs->tornelRouting;
    s.vncManaged = m_prefs->vncManaged;
    s.vncPromptClient = m_prefs->vncPromptClient;
    s.upstreamHost = m_sources->currentUpstreamHost();
    s.upstreamPort = m_sources->currentUpstreamPort();
    s.messagingUpstream = m_sources->messagingUpstream();
    m_snapshot = s;
}

VTIPlatformClient ClientConfigurationScanner::runScanner()
{
    // Reading m_prefs or m_sources here instead would bypass the copy made by prepareScan.
    return recordOf(m_snapshot);
}

namespace {

// An absent source reports an empty text, never a null one.
QString textOf(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

VTIPlatformClient ClientConfigurationScanner::recordOf(const Snapshot &snapshot)
{
    std::vector<VTITornelSource> tornels;
    for (size_t i = 0; i < snapshot.tornels.size(); ++i) {
        // Only the unset marker is left out: any other text, the empty one
        // too, is a configured entry.
        if (snapshot.tornels[i].host == VT::kNoTornelSetHost)
            continue;
        VTITornelSource entry;
        entry.setAddress(snapshot.tornels[i].host);
        entry.setPort(snapshot.tornels[i].port);
        // The number is the slot's position, not a count of reported entries: with slot 0 unset
        // and slot 1 configured, the only entry carries 2.
        entry.setOrderNumber(qlonglong(i + 1));
        tornels.push_back(entry);
    }

    VTIPlatformClient record;
    record.setTornelSource(tornels);
    record.setServerAddress(textOf(snapshot.server));
    record.setRouteMessagesIsUsed(snapshot.tornelRouting);
    record.setCurrentUpstreamHost(textOf(snapshot.upstreamHost));
    record.setCurrentUpstreamPort(snapshot.upstreamPort);
    record.setCurrentMessagingUpstream(textOf(snapshot.messagingUpstream));
    // The prompt flag matters only while access is managed; unmanaged gives NoAccess whatever
    // vncPromptClient says.
    const auto policy = !snapshot.vncManaged       ? VTIDesktopClient::ERemoteAccessPolicy::NoAccess
                        : snapshot.vncPromptClient ? VTIDesktopClient::ERemoteAccessPolicy::AttendedAccessOnly
                                                   : VTIDesktopClient::ERemoteAccessPolicy::UnattendedAccess;
    record.setRemoteAccessPolicy(policy);
    return record;
}
