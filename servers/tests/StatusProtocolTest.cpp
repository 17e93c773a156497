// The headers of the status protocol against byte strings written by hand
// from their layouts.
#include "servers/StatusProtocol.h"

#include <QBuffer>
#include <QDataStream>

#include <gtest/gtest.h>

namespace {

// Lets the expected bytes be written in groups of four. Each group is one 32-bit word of the
// header, so 13 groups make the 52 bytes of a request.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// magic, code "VtMG", reserved 7, platform 'T' + padding, length 3,
// argument "VERI", echo 0x01020304, format 1, five reserved words 1..5.
const char *const kRequestHex = "56615472 56744d47 00000007 54000000 00000003 56455249 01020304 00000001"
                                " 00000001 00000002 00000003 00000004 00000005";
// magic, code "VtGP", reserved 0 0, platform 'L' + padding, length 9,
// reserved 0, echo 0x0a0b0c0d, format 2, five zero words.
const char *const kReplyHex = "56615472 56744750 00000000 00000000 4c000000 00000009 00000000 0a0b0c0d"
                              " 00000002 00000000 00000000 00000000 00000000 00000000";

TEST(StatusProtocol, RequestHeaderBytesBothWays)
{
    const QByteArray bytes = hex(kRequestHex);
    // Checked before parsing, so a slip in the literal or a changed layout shows up as a size
    // mismatch and not as a row of wrong fields.
    ASSERT_EQ(bytes.size(), VT::StatusRequestHeader::kSize);
    QDataStream in(bytes);
    VT::StatusRequestHeader header;
    VT::StatusRequestHeader::fromStream(in, header);
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(header.magic, VT::StatusCode::kMagic);
    EXPECT_EQ(header.code, VT::StatusCode::kGetStatus);
    EXPECT_EQ(header.reserved, 7u);
    // The bytes are 54 00 00 00, yet the field reads as 0x54: the platform is the first byte
    // alone, and the three after it are padding.
    EXPECT_EQ(header.platform, quint32('T'));
    EXPECT_EQ(header.payloadLength, 3u);
    EXPECT_EQ(header.argument, VT::StatusCode::kVerifyArgument);
    EXPECT_EQ(header.echo, 0x01020304u);
    EXPECT_EQ(header.format, 1u);
    // Five different values, so a swapped or skipped word would show.
    EXPECT_EQ(header.reservedTail, (std::array<quint32, 5>{1, 2, 3, 4, 5}));

    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    header.toStream(out);
    // Compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(written.toHex(), bytes.toHex());
}

TEST(StatusProtocol, ReplyHeaderBytesBothWays)
{
    // The magic and the reserved words are left unset on purpose: the expected bytes then also
    // prove the defaults of a new reply header.
    VT::StatusReplyHeader header;
    header.code = VT::StatusCode::kGetPreferences;
    header.platform = 'L';
    header.payloadLength = 9;
    header.echo = 0x0a0b0c0d;
    header.format = 2;
    QByteArray written;
    QDataStream out(&written, QIODevice::WriteOnly);
    header.toStream(out);
    EXPECT_EQ(written.toHex(), hex(kReplyHex).toHex());

    QDataStream in(written);
    VT::StatusReplyHeader read;
    // A new header already holds the magic, so it is cleared to make sure that the value checked
    // below came from the stream.
    read.magic = 0;
    VT::StatusReplyHeader::fromStream(in, read);
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(read.magic, VT::StatusCode::kMagic);
    EXPECT_EQ(read.code, header.code);
    EXPECT_EQ(read.platform, quint32('L'));
    EXPECT_EQ(read.payloadLength, 9u);
    EXPECT_EQ(read.echo, header.echo);
    EXPECT_EQ(read.format, 2u);
}

TEST(StatusProtocol, ShortHeaderFromABufferIsAStreamError)
{
    // One byte less than the 52 of a full header, so every word but the last can be read whole and
    // the error has to come from the very end.
    QByteArray bytes = hex(kRequestHex).left(51);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    VT::StatusRequestHeader header;
    VT::StatusRequestHeader::fromStream(in, header);
    EXPECT_NE(in.status(), QDataStream::Ok);
}

} // namespace
