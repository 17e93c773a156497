/*
 * Checks that the payload setters store a QByteArray in a protobuf ChangePacket unchanged, and
 * that an empty one still marks its field as present after serializing and parsing.
 */
#include "network/ChangePacketPayload.h"

#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <gtest/gtest.h>

namespace {

TEST(ChangePacketPayload, BytesSurviveTheWireAndEmptyOnesCountAsPresent)
{
    // The explicit length of 4 keeps the bytes after the embedded zero; without it the array would
    // end after "a".
    const QByteArray payload("a\0b\xff", 4);
    gpb_server::ChangePacket packet;
    VT::setPayload(packet, payload);
    VT::setPreviousPayload(packet, QByteArray());
    EXPECT_TRUE(packet.has_payload());
    EXPECT_TRUE(packet.has_previous_payload());

    gpb_server::ChangePacket back;
    // The partial variants do not insist on required fields, so the packet needs nothing but the
    // payloads.
    ASSERT_TRUE(back.ParsePartialFromString(packet.SerializePartialAsString()));
    EXPECT_TRUE(back.has_payload());
    EXPECT_EQ(QByteArray::fromStdString(back.payload()), payload);
    EXPECT_TRUE(back.has_previous_payload());
    EXPECT_TRUE(back.previous_payload().empty());

    // Setting again replaces, it does not append.
    VT::setPayload(back, QByteArray("new"));
    EXPECT_EQ(back.payload(), "new");
}

} // namespace
