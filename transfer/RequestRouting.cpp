/*
 * Chooses where a request goes by looking its code up in fixed sets, then asks the connector for a
 * socket to that destination. A request enters through connectionFor(), which asks
 * destinationForRequest(); download codes pass on to the rule that also weighs the fork, other
 * codes to the plain lookup. The routing flag and the default destination are shared by these
 * rules and change together in setTornelRoutingActive().
 */
#include "transfer/RequestRouting.h"

#include "core/Log.h"
#include "transfer/Connector.h"
#include "transfer/RequestCodes.h"
#include "transfer/TornelRequest.h"

const RequestRouting::CodeSets &RequestRouting::requestCodeSets()
{
    using namespace VT;
    static const CodeSets sets{
        {BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, BR_REQUEST_GET_FS_PROPERTIES_LIST, BR_REQUEST_FILE_INFO,
         BR_REQUEST_FILE_INFO_2},
        {BR_SERVER_SEND_IDENTITY, BR_SERVER_LOGON_2, BR_SERVER_IMAGING_LOGON, BR_SERVER_SEND_STATUS,
         BR_SERVER_SEND_TICKLE, BR_SERVER_SEND_FS_STATUS, BR_SERVER_SEND_FULL_STATUS_2, BR_GET_KIOSK_FILESET_INFO_LIST,
         BR_GET_KIOSK_CATEGORY_LIST, BR_SERVER_SEND_SOFTWARE_UPDATE_LIST, BR_SERVER_GET_RESTRICTIONS},
        {BR_REQUEST_DOWNLOAD_FILE, BR_REQUEST_DOWNLOAD_FILE_2},
        {BR_TORNEL_GET_STATUS, BR_TORNEL_GET_PREFS, BR_TORNEL_WRITE_PREFS, BR_SESSION_INIT, BR_SESSION_HEARTBEAT},
    };
    return sets;
}

RequestRouting::RequestRouting()
{
    logState();
}

RequestRouting::Destination RequestRouting::destinationFor(int code) const
{
    // Tested before the sets, so with routing on even a logon code goes to the Tornel.
    if (m_tornelRoutingActive)
        return m_defaultDestination;
    const CodeSets &sets = requestCodeSets();
    if (sets.serverRequests.contains(code))
        return Server;
    if (sets.tornelRequests.contains(code))
        return Tornel;
    return m_defaultDestination;
}

RequestRouting::Destination RequestRouting::destinationForDownload(int code, char fork) const
{
    if (!requestCodeSets().downloadRequests.contains(code))
        return destinationFor(code);
    if (m_tornelRoutingActive)
        return m_defaultDestination;
    // Routing is off here, so a manifest fork goes to the server and the other forks of this code
    // to a Tornel.
    if (VT::sameCodeIgnoringLastLetterCase(code, VT::BR_REQUEST_DOWNLOAD_FILE_2))
        return VT::isManifestFork(fork) ? Server : Tornel;
    return m_defaultDestination;
}

RequestRouting::Destination RequestRouting::destinationForRequest(const TornelRequest &request) const
{
    if (requestCodeSets().downloadRequests.contains(request.requestType))
        return destinationForDownload(request.requestType, char(request.fork));
    return destinationFor(request.requestType);
}

VT::SslSocketPtr RequestRouting::connectionFor(const TornelRequest &request) const
{
    if (!m_connector)
        return nullptr;
    return m_connector->getSocket(destinationForRequest(request));
}

void RequestRouting::setTornelRoutingActive(bool active)
{
    if (active == m_tornelRoutingActive)
        return;
    m_tornelRoutingActive = active;
    // Both fields must change together, because the rules return the default destination as the
    // Tornel while the flag is on.
    m_defaultDestination = active ? Tornel : Server;
    logState();
}

void RequestRouting::logState() const
{
    VT_LOG(VT::Log::Info, QStringLiteral("RequestRouting: tornelRoutingActive=%1 defaultDestination=%2")
                              .arg(m_tornelRoutingActive ? 1 : 0)
                              .arg(int(m_defaultDestination)));
}
