/*
 * Copies serialised bytes into a change packet with their explicit length, so that embedded zero
 * bytes do not end them early.
 */
#include "network/ChangePacketPayload.h"

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

namespace VT {

void setPayload(gpb_server::ChangePacket &packet, const QByteArray &bytes)
{
    packet.set_payload(bytes.constData(), size_t(bytes.size()));
}

void setPreviousPayload(gpb_server::ChangePacket &packet, const QByteArray &bytes)
{
    packet.set_previous_payload(bytes.constData(), size_t(bytes.size()));
}

} // namespace VT
