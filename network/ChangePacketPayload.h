#pragma once

#include <QByteArray>

namespace gpb_server {
class ChangePacket;
}

// The payloads of a change packet: the serialised form of the changed object
// and of its previous state. The bytes are stored as they are (embedded zero
// bytes included) and the field counts as present even when they are empty.
namespace VT {

void setPayload(gpb_server::ChangePacket &packet, const QByteArray &bytes);
void setPreviousPayload(gpb_server::ChangePacket &packet, const QByteArray &bytes);

} // namespace VT
