#include "testing/BinaryProtocolStandin.h"
#include "transfer/ServerReply.h"
#include "transfer/ServerWorkItemNetwork.h"
#include "transfer/TornelReply.h"
#include "transfer/TornelRequest.h"
#include "transfer/VtrdRecords.h"

#include <QBuffer>
#include <QJsonArray>
#include <QtEndian>
#include <QDataStream>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

// One request header per kind the daemon sends, with the values the sending
// code puts in; `golden` is the stand-in's independent encoding of the same
// fields, kept here so that a change on either side shows.
struct RequestRow
{
    // Fields left out count as zero. Values with the high bit set are given as negative numbers,
    // since toInt() yields 0 for a number beyond the int range.
    const char *json;
    // Lower-case hex, as toHex() produces it, with two digits a byte: 64 digits for the 32-byte
    // header. A param3 of 120 appears as 00000078.
    const char *golden;
};

constexpr RequestRow kRequests[] = {
    {R"({"code":"F2BL","platform":"L","param3":120,"param4":16909060})",
     "566154724632424c000000004c00000000000000000000000000007801020304"},
    {R"({"code":"VTIL","platform":"L","param3":77,"param4":5})",
     "566154725654494c000000004c00000000000000000000000000004d00000005"},
    {R"({"code":"VTtk","platform":"L","param3":16,"param4":42})",
     "566154725654746b000000004c0000000000000000000000000000100000002a"},
    {R"({"code":"VTgr","platform":"L","param3":8,"param4":42})",
     "5661547256546772000000004c0000000000000000000000000000080000002a"},
    {R"({"code":"FSsi","userId":42,"platform":"L","param3":200})",
     "56615472465373690000002a4c0000000000000000000000000000c800000000"},
    {R"({"code":"ssV2","userId":42,"param1":64,"param3":64,"param4":7})",
     "56615472737356320000002a0000000000000040000000000000004000000007"},
    {R"({"code":"fsV2","userId":42,"platform":"L","param1":1000,"param3":1000})",
     "56615472667356320000002a4c000000000003e800000000000003e800000000"},
    {R"({"code":"FSil","platform":"L"})", "566154724653696c000000004c00000000000000000000000000000000000000"},
    {R"({"code":"FKCL","platform":"L"})", "56615472464b434c000000004c00000000000000000000000000000000000000"},
    {R"({"code":"FSpt","platform":"L","fork":"P","param1":300})",
     "5661547246537074000000004c5000000000012c000000000000000000000000"},
    {R"({"code":"gFIN","platform":"L","fork":"D","param1":1234,"param2":3})",
     "566154726746494e000000004c440000000004d2000000030000000000000000"},
    {R"({"code":"dLAF","userId":42,"platform":"L","fork":"D","param1":2,"param3":7})",
     "56615472644c41460000002a4c44000000000002000000000000000700000000"},
    {R"({"code":"dlFI","platform":"L","fork":"M","param1":99,"param3":1})",
     "56615472646c4649000000004c4d000000000063000000000000000100000000"},
    {R"({"code":"dlFI","platform":"L","fork":"F","param1":-1985229329,"param2":4,"param4":1})",
     "56615472646c4649000000004c46000089abcdef000000040000000000000001"},
    {R"({"code":"dlFI","platform":"L","fork":"D","param1":5,"param2":-559038737})",
     "56615472646c4649000000004c44000000000005deadbeef0000000000000000"},
};

struct ReplyRow
{
    // The version is not among the written bytes, so a reader has to be told it beforehand. It
    // decides the length: 20 bytes for version 1, and 44 for version 2, which adds six 4-byte
    // words.
    const char *json;
    const char *golden;
};

constexpr ReplyRow kReplies[] = {
    {R"({"code":"F2BL","version":1,"replyFlag":1,"platform":"L"})", "566154724632424c000000010000000000004c00"},
    {R"({"code":"VTtk","version":1,"replyFlag":1,"result":-1,"param":-2,"platform":0})",
     "566154725654746b00000001fffffffeffff0000"},
    {R"({"code":"dlFI","version":2,"replyFlag":1,"param":1048576,"extra":[1,0,305441741,0,0,-1],"platform":"L"})",
     "56615472646c4649000000010010000000004c0000000001000000001234abcd0000000000000000ffffffff"},
    {R"({"code":"FSpt","version":2,"replyFlag":1,"param":512,"result":-5,"platform":"L"})",
     "56615472465370740000000100000200fffb4c00000000000000000000000000000000000000000000000000"},
};

// These twelve words follow the magic and the type, so entry 3 here (77) becomes word 5 of the
// reply and the final -1 becomes word 13.
constexpr const char *kServerReplyJson = R"({"code":"ssV2","words":[0,0,0,77,2,0,0,0,0,0,0,-1]})";
constexpr const char *kServerReplyGolden =
    "56615472737356320000000000000000000000000000004d0000000200000000000000000000"
    "0000000000000000000000000000ffffffff";
// The offset is 2^32 and the size is above it, so both need more than four bytes, and a mix-up of
// their halves would show.
constexpr const char *kWorkItemJson =
    R"({"reserved0":"a1b2c3d4","fileNum":1234,"fileVersion":9,"fork":"D","reserved13":"0102030405060708090a0b",)"
    R"("fileOffset":4294967296,"requestType":0,"fileSize":4886718345,"fileCRC":-889275714})";
constexpr const char *kWorkItemGolden =
    "a1b2c3d4000004d200000009440102030405060708090a0b0000000100000000000000000000000123456789cafebabe";

// Text that fails to parse gives an empty object without an error; the mistake then shows as zero
// fields that miss the golden bytes.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Accepts a letter or a number, so "L" gives 0x4C and 0 gives 0; a missing key also gives 0. A
// string must not be empty, as its first character is read unchecked.
quint8 byteField(const QJsonObject &row, const char *key)
{
    const QJsonValue value = row.value(QLatin1String(key));
    return value.isString() ? quint8(value.toString().at(0).toLatin1()) : quint8(value.toInt());
}

// Packs four letters into a number with the first letter in the highest byte: F2BL becomes
// 0x4632424C. Four bytes are read whatever the text's length, so the row must have all four
// letters.
qint32 codeOf(const QJsonObject &row)
{
    const QByteArray letters = row.value(QStringLiteral("code")).toString().toLatin1();
    return qint32(qFromBigEndian<quint32>(letters.constData()));
}

// The magic is not taken from the row: it is whatever a new TornelRequest holds, and the golden
// comparison checks that too.
TornelRequest requestFrom(const QJsonObject &row)
{
    TornelRequest request;
    request.requestType = codeOf(row);
    request.userId = row.value(QStringLiteral("userId")).toInt();
    request.platform = byteField(row, "platform");
    request.fork = byteField(row, "fork");
    request.param1 = row.value(QStringLiteral("param1")).toInt();
    request.param2 = row.value(QStringLiteral("param2")).toInt();
    request.param3 = row.value(QStringLiteral("param3")).toInt();
    request.param4 = row.value(QStringLiteral("param4")).toInt();
    return request;
}

TornelReply replyFrom(const QJsonObject &row)
{
    TornelReply reply(row.value(QStringLiteral("version")).toInt());
    reply.requestType = codeOf(row);
    reply.replyFlag = row.value(QStringLiteral("replyFlag")).toInt();
    reply.param = row.value(QStringLiteral("param")).toInt();
    reply.result = qint16(row.value(QStringLiteral("result")).toInt());
    reply.platform = byteField(row, "platform");
    const QJsonArray extra = row.value(QStringLiteral("extra")).toArray();
    // A row may list at most six words, the size of extra; rows without the key keep the words a
    // new reply has.
    for (int i = 0; i < extra.size(); ++i)
        reply.extra[i] = extra.at(i).toInt();
    return reply;
}

// Expects toStream() to return the size of the header. The stream version is set as in readInto(),
// so both directions use the same encoding rules.
template<typename Header>
QByteArray written(const Header &header, int expectedReturn)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(HeaderWait::kStreamVersion);
    EXPECT_EQ(header.toStream(stream), expectedReturn);
    return bytes;
}

template<typename Header>
int readInto(const QByteArray &bytes, Header &header)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream stream(&buffer);
    stream.setVersion(HeaderWait::kStreamVersion);
    return header.fromStream(stream);
}

// The two reserved bytes are not compared, which lets a request read from bytes with other values
// there count as equal.
bool sameFields(const TornelRequest &a, const TornelRequest &b)
{
    return a.magic == b.magic && a.requestType == b.requestType && a.userId == b.userId && a.platform == b.platform
           && a.fork == b.fork && a.param1 == b.param1 && a.param2 == b.param2 && a.param3 == b.param3
           && a.param4 == b.param4;
}

TEST(ProtocolHeaders, GoldenVectorsAgreeWithTheStandinsEncoding)
{
    // The order here must match the order of golden below, because results are compared by index:
    // 15 requests, 4 replies, the server reply, the work item.
    QJsonArray records;
    for (const RequestRow &row : kRequests) {
        QJsonObject record = object(row.json);
        record.insert(QStringLiteral("kind"), QStringLiteral("request"));
        records.append(record);
    }
    for (const ReplyRow &row : kReplies) {
        QJsonObject record = object(row.json);
        record.insert(QStringLiteral("kind"), QStringLiteral("reply"));
        records.append(record);
    }
    QJsonObject serverReply = object(kServerReplyJson);
    serverReply.insert(QStringLiteral("kind"), QStringLiteral("server_reply"));
    records.append(serverReply);
    QJsonObject workItem = object(kWorkItemJson);
    workItem.insert(QStringLiteral("kind"), QStringLiteral("work_item"));
    records.append(workItem);

    const QList<QByteArray> encoded = vttest::BinaryProtocolStandin::encode(records);
    // Has to stop the test on a mismatch, or encoded.at(i) could run past the end.
    ASSERT_EQ(encoded.size(), records.size());
    QStringList golden;
    for (const RequestRow &row : kRequests)
        golden << QLatin1String(row.golden);
    for (const ReplyRow &row : kReplies)
        golden << QLatin1String(row.golden);
    golden << QLatin1String(kServerReplyGolden) << QLatin1String(kWorkItemGolden);
    for (int i = 0; i < golden.size(); ++i)
        EXPECT_EQ(QString::fromLatin1(encoded.at(i).toHex()), golden.at(i)) << i;
}

TEST(ProtocolHeaders, RequestHeadersAreWrittenAndReadByteForByte)
{
    for (const RequestRow &row : kRequests) {
        SCOPED_TRACE(row.json);
        const TornelRequest request = requestFrom(object(row.json));
        const QByteArray bytes = written(request, TornelRequest::kSize);
        EXPECT_EQ(bytes.toHex(), QByteArray(row.golden));

        TornelRequest back;
        EXPECT_EQ(readInto(bytes, back), TornelRequest::kSize);
        EXPECT_TRUE(sameFields(back, request));
    }
}

TEST(ProtocolHeaders, TheReservedRequestBytesAreWrittenZeroAndIgnoredWhenRead)
{
    TornelRequest request;
    request.requestType = VT::BR_REQUEST_DOWNLOAD_FILE_2;
    request.platform = 'L';
    request.fork = 'M';
    QByteArray bytes = written(request, 32);
    // Bytes 12 to 15 hold the platform, the fork and the two reserved bytes. The length is passed
    // because the literal contains zero bytes.
    EXPECT_EQ(bytes.mid(12, 4), QByteArray("LM\0\0", 4));

    bytes[14] = char(0xAB);
    bytes[15] = char(0xCD);
    TornelRequest back;
    ASSERT_EQ(readInto(bytes, back), 32);
    EXPECT_EQ(back.platform, 'L');
    EXPECT_EQ(back.fork, 'M');
    EXPECT_TRUE(sameFields(back, request));
}

TEST(ProtocolHeaders, ReplyHeadersAreWrittenAndReadByVersion)
{
    for (const ReplyRow &row : kReplies) {
        SCOPED_TRACE(row.json);
        const TornelReply reply = replyFrom(object(row.json));
        const QByteArray bytes = written(reply, reply.size());
        EXPECT_EQ(bytes.toHex(), QByteArray(row.golden));

        TornelReply back(reply.version);
        // A marker value in the six words shows whether the read touched them; a version-2 read
        // must overwrite it.
        back.extra.fill(0x5A5A5A5A);
        ASSERT_EQ(readInto(bytes, back), reply.size());
        EXPECT_EQ(back.magic, VT::kProtocolMagic);
        EXPECT_EQ(back.requestType, reply.requestType);
        EXPECT_EQ(back.replyFlag, reply.replyFlag);
        EXPECT_EQ(back.param, reply.param);
        EXPECT_EQ(back.result, reply.result);
        EXPECT_EQ(back.platform, reply.platform);
        if (reply.version == 2) {
            EXPECT_EQ(back.extra, reply.extra);
        } else {
            // A version-1 read leaves the six words alone.
            for (qint32 word : back.extra)
                EXPECT_EQ(word, 0x5A5A5A5A);
        }
    }
}

TEST(ProtocolHeaders, TheByteAfterThePlatformIsNeitherWrittenNorKept)
{
    QByteArray bytes = QByteArray::fromHex(kReplies[0].golden);
    // Byte 19 is the last of the 20. Writing the reply again must give zero there, so the 0x77
    // cannot have been kept.
    bytes[19] = char(0x77);
    TornelReply reply(1);
    ASSERT_EQ(readInto(bytes, reply), 20);
    EXPECT_EQ(written(reply, 20).toHex(), QByteArray(kReplies[0].golden));
}

TEST(ProtocolHeaders, AReplyMadeFromARequestHasItsVersionsSize)
{
    // Sizes follow from the version that makeReply() picks for the type: 20 for version 1, 20 + 6
    // * 4 = 44 for version 2. BR_REQUEST_GET_FS_PROPERTIES_LIST gets 44 here, although
    // setVersionForRequestType() alone leaves it at version 1, so the two are not interchangeable.
    const std::pair<qint32, int> cases[] = {
        {VT::BR_REQUEST_DOWNLOAD_FILE_2, 44},
        {VT::BR_SERVER_LOGON_2, 20},
        {VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 44},
        {VT::BR_REQUEST_FILE_INFO_2, 44},
        {VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 44},
        {VT::BR_SERVER_SEND_TICKLE, 20},
        {VT::BR_REQUEST_DOWNLOAD_FILE, 20},
    };
    for (const auto &[code, size] : cases) {
        TornelRequest request;
        request.requestType = code;
        TornelReply reply(1);
        reply.param = 7;
        request.makeReply(reply);
        EXPECT_EQ(reply.size(), size) << requestTypeName(code).toStdString();
        EXPECT_EQ(reply.requestType, code);
        EXPECT_EQ(reply.replyFlag, 1);
        EXPECT_EQ(reply.platform, 'L');
        EXPECT_EQ(reply.param, 7); // untouched
    }
}

TEST(ProtocolHeaders, ReplyVersionsByRequestType)
{
    // The numbers are the version before and after. Five rows change it, up to 2 or down to 1; the
    // last two keep what they were given, so for those types the caller's choice stands.
    const std::tuple<qint32, int, int> cases[] = {
        {VT::BR_REQUEST_DOWNLOAD_FILE_2, 1, 2},
        {VT::BR_REQUEST_FILE_INFO_2, 1, 2},
        {VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 1, 2},
        {VT::BR_REQUEST_DOWNLOAD_FILE, 2, 1},
        {VT::BR_REQUEST_FILE_INFO, 2, 1},
        {VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 1, 1},
        {VT::BR_SERVER_SEND_TICKLE, 2, 2},
    };
    for (const auto &[code, before, after] : cases) {
        TornelReply reply(before);
        reply.requestType = code;
        EXPECT_EQ(reply.setVersionForRequestType(), after) << code;
        EXPECT_EQ(reply.version, after);
    }
}

TEST(ProtocolHeaders, AnIncompleteOrUnsizedHeaderReadsNothing)
{
    // Ten bytes are half of a version-1 header. The read returns 0 and leaves the position at 0,
    // so a caller can try again once more bytes have arrived.
    const QByteArray ten = QByteArray::fromHex(kReplies[0].golden).left(10);
    QBuffer buffer;
    buffer.setData(ten);
    buffer.open(QIODevice::ReadOnly);
    TornelReply reply(1);
    EXPECT_EQ(VT::readTornelReply(&buffer, reply), 0);
    EXPECT_EQ(buffer.pos(), 0);
    TornelRequest request;
    EXPECT_EQ(VT::readTornelRequest(&buffer, request), 0);

    // A version that is neither 1 nor 2 neither reads nor writes.
    TornelReply unsized(3);
    // setData() is ignored while a QBuffer is open, so it is closed first. The new 44 bytes would
    // be enough for either known version, so the 0 below is due to the version alone.
    buffer.close();
    buffer.setData(QByteArray::fromHex(kReplies[2].golden));
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(VT::readTornelReply(&buffer, unsized), 0);
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    EXPECT_EQ(unsized.toStream(stream), 0);
    EXPECT_TRUE(out.isEmpty());

    QBuffer closed;
    EXPECT_EQ(VT::readTornelReply(&closed, reply), 0);
}

TEST(ProtocolHeaders, ValidityAndFileDataByCodeAndFork)
{
    struct Case
    {
        qint32 code;
        char fork;
        bool valid;
        bool fileData;
    };
    // Validity and file data are independent: fork X makes BR_REQUEST_DOWNLOAD_FILE_2 invalid, yet
    // it still counts as a file data request. BR_SERVER_SEND_TICKLE does not depend on the fork in
    // this way and is valid with X and with 0.
    const Case cases[] = {
        {VT::BR_REQUEST_DOWNLOAD_FILE_2, 'X', false, true},
        {VT::BR_REQUEST_DOWNLOAD_FILE_2, 'D', true, true},
        {VT::BR_REQUEST_DOWNLOAD_FILE_2, 'M', true, false},
        {VT::BR_REQUEST_DOWNLOAD_FILE, 'R', true, true},
        {VT::BR_REQUEST_FILE_INFO, 0, false, false},
        {VT::BR_REQUEST_FILE_INFO_2, 'S', true, false},
        {VT::BR_REQUEST_GET_FS_PROPERTIES_LIST, 'P', true, true},
        {VT::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES, 'I', true, false},
        {VT::BR_SERVER_SEND_TICKLE, 'X', true, false},
        {VT::BR_SERVER_SEND_TICKLE, 0, true, false},
    };
    for (const Case &c : cases) {
        TornelRequest request;
        request.requestType = c.code;
        request.fork = quint8(c.fork);
        EXPECT_EQ(request.isValid(), c.valid) << requestTypeName(c.code).toStdString() << " " << c.fork;
        EXPECT_EQ(request.isFileDataRequest(), c.fileData) << requestTypeName(c.code).toStdString() << " " << c.fork;
        // A different magic alone must make each row invalid, also those that were valid a moment
        // ago.
        request.magic = VT::requestCode("VaTR");
        EXPECT_FALSE(request.isValid());
    }
}

TEST(ProtocolHeaders, DescriptionNamesTypeMagicAndUser)
{
    TornelRequest request;
    request.requestType = VT::BR_SERVER_SEND_TICKLE;
    request.userId = -1;
    // The number after code= is the magic, 0x56615472 in decimal, not the request type. A userId
    // of -1 is printed unsigned, as 4294967295.
    EXPECT_EQ(request.description(),
              QStringLiteral("[type=BR_SERVER_SEND_TICKLE - code=1449219186 - version/userID=4294967295]"));
}

TEST(ProtocolHeaders, ServerRepliesMoveAsFourteenBigEndianWords)
{
    const QByteArray golden = QByteArray::fromHex(kServerReplyGolden);
    QBuffer buffer;
    buffer.setData(golden);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    VT::ServerReply reply;
    VT::readServerReply(in, reply);
    EXPECT_EQ(reply.magic(), VT::kProtocolMagic);
    EXPECT_EQ(reply.requestType(), VT::BR_SERVER_SEND_FS_STATUS);
    EXPECT_EQ(reply.words[VT::ServerReply::kModelNumberWord], 77);
    EXPECT_EQ(reply.words[VT::ServerReply::kStandingWord], 2);
    EXPECT_EQ(reply.words[13], -1);

    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    VT::writeServerReply(stream, reply);
    EXPECT_EQ(out, golden);

    TornelRequest request;
    request.requestType = VT::BR_SERVER_SEND_FULL_STATUS_2;
    const VT::ServerReply fresh = VT::ServerReply::forRequest(request);
    EXPECT_EQ(fresh.requestType(), VT::BR_SERVER_SEND_FULL_STATUS_2);
    // Words 0 and 1 are the magic and the type, so the zero check starts at word 2.
    for (int i = 2; i < VT::ServerReply::kWordCount; ++i)
        EXPECT_EQ(fresh.words[i], 0);
    reply.clear();
    EXPECT_EQ(reply.magic(), 0);

    QBuffer shortBuffer;
    // Fourteen words are 56 bytes, so 55 is one byte short. The error's text is checked too, hence
    // the try block instead of EXPECT_THROW.
    shortBuffer.setData(golden.left(55));
    shortBuffer.open(QIODevice::ReadOnly);
    QDataStream shortStream(&shortBuffer);
    try {
        VT::readServerReply(shortStream, reply);
        ADD_FAILURE() << "a short server reply was accepted";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Unable to read serverReply.");
    }
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    QDataStream unwritable(&readOnly);
    EXPECT_THROW(VT::writeServerReply(unwritable, fresh), std::runtime_error);
}

TEST(ProtocolHeaders, WorkItemsConvertTheirNumbersAndCopyTheRest)
{
    ServerWorkItemNetwork item;
    const QByteArray reserved0 = QByteArray::fromHex("a1b2c3d4");
    const QByteArray reserved13 = QByteArray::fromHex("0102030405060708090a0b");
    // The reserved bytes are raw data and must come out in the same order, unlike the numbers.
    std::memcpy(item.reserved0, reserved0.constData(), 4);
    std::memcpy(item.reserved13, reserved13.constData(), 11);
    item.fileNum = 1234;
    item.fileVersion = 9;
    item.fork = 'D';
    item.fileOffset = 4294967296;
    item.fileSize = 4886718345;
    item.fileCRC = qint32(0xCAFEBABE);
    const QByteArray host(reinterpret_cast<const char *>(&item), sizeof item);

    // Converts the struct in place, so its memory is compared with the wire bytes directly; this
    // needs the fields to lie without padding, 48 bytes in all. A second call swaps back, so
    // nothing marks the current order and the caller has to know it.
    item.swapByteOrder();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&item), sizeof item).toHex(), QByteArray(kWorkItemGolden));
    item.swapByteOrder();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(&item), sizeof item), host);
}

// Wire bytes of a "VTrD" record: the tag, then words 1, 2, 3, ... except the
// word at offset 20, which carries the given four letters.
QByteArray vtrdWire(int words, const char *tagAt20)
{
    QByteArray wire("VTrD");
    for (int i = 1; i < words; ++i) {
        // Word 5 starts at byte 5 * 4 = 20. Its letters are appended as they are, without a number
        // conversion.
        if (i == 5) {
            wire.append(tagAt20, 4);
            continue;
        }
        // Each numbered word has a distinct value, such as 3003 for word 3 and 9009 for word 9, so
        // a word read from the wrong place shows.
        const qint32 big = qToBigEndian(qint32(i * 1000 + i));
        wire.append(reinterpret_cast<const char *>(&big), 4);
    }
    return wire;
}

// Copies the bytes without converting them, so the words hold wire order until vtrdToHostOrder()
// is called. The input must have at least kSize bytes.
template<typename Record>
Record rawRecord(const QByteArray &bytes)
{
    Record record;
    std::memcpy(record.words.data(), bytes.constData(), Record::kSize);
    return record;
}

template<typename Record>
QByteArray rawBytes(const Record &record)
{
    return QByteArray(reinterpret_cast<const char *>(record.words.data()), Record::kSize);
}

TEST(ProtocolHeaders, VtrdRecordsConvertOnlyWhenTaggedAndKeepTheTagWordOfTheLongForm)
{
    const QByteArray wire40 = vtrdWire(10, "abcd");
    auto long40 = rawRecord<VT::VtrdRecord40>(wire40);
    VT::vtrdToHostOrder(long40);
    EXPECT_EQ(long40.words[0], VT::requestCode("VTrD"));
    EXPECT_EQ(long40.words[9], 9009);
    EXPECT_EQ(rawBytes(long40).mid(20, 4), QByteArray("abcd")); // kept as it came
    VT::vtrdToHostOrder(long40);                                // already host order: nothing happens
    // 1001 is 0x000003E9; on a little-endian host a second swap would turn it into 0xE9030000.
    EXPECT_EQ(long40.words[1], 1001);
    VT::vtrdToNetworkOrder(long40);
    EXPECT_EQ(rawBytes(long40), wire40);

    const QByteArray wire32 = vtrdWire(8, "abcd");
    auto short32 = rawRecord<VT::VtrdRecord32>(wire32);
    VT::vtrdToHostOrder(short32);
    EXPECT_EQ(short32.words[5], VT::requestCode("abcd")); // converted like the rest
    EXPECT_EQ(short32.words[7], 7007);
    VT::vtrdToNetworkOrder(short32);
    EXPECT_EQ(rawBytes(short32), wire32);

    // Untagged bytes are left alone in either order.
    QByteArray untagged = wire32;
    // Only the tag differs from a record that was converted above, so it alone decides.
    untagged.replace(0, 4, "XXXX");
    auto other = rawRecord<VT::VtrdRecord32>(untagged);
    VT::vtrdToHostOrder(other);
    EXPECT_EQ(rawBytes(other), untagged);

    // The stream reader reads every word big-endian and reports a short read.
    QDataStream whole(wire32);
    VT::VtrdRecord32 read;
    ASSERT_TRUE(VT::readVtrdRecord(whole, read));
    EXPECT_EQ(read.words[0], VT::requestCode("VTrD"));
    EXPECT_EQ(read.words[3], 3003);
    // With 39 of 40 bytes the last word is incomplete, which is reported by false and not by an
    // exception as with server replies.
    QDataStream shortStream(wire40.left(39));
    VT::VtrdRecord40 partial;
    EXPECT_FALSE(VT::readVtrdRecord(shortStream, partial));
}

TEST(ProtocolHeaders, OlderVtrdRecordsAreRenumbered)
{
    const struct
    {
        // The pairs from 11 to 55 are old numbers with their new ones; the values 7, 0 and -11
        // stay as they are.
        qint32 before, after;
    } cases[] = {{11, 1}, {22, 4}, {33, 3}, {44, 7}, {55, 2}, {7, 7}, {0, 0}, {-11, -11}};
    for (const auto &c : cases) {
        // The letters at offset 20 tell the two forms apart, and the long record keeps them
        // unconverted. With VTrO there, word 4 is renumbered; with VTrN it is left as it was.
        auto older = rawRecord<VT::VtrdRecord40>(vtrdWire(10, "VTrO"));
        VT::vtrdToHostOrder(older);
        // Set after the conversion, in host order, replacing the 4004 that vtrdWire() put there.
        older.words[4] = c.before;
        VT::renumberVtrdRecord(older);
        EXPECT_EQ(older.words[4], c.after) << c.before;

        auto current = rawRecord<VT::VtrdRecord40>(vtrdWire(10, "VTrN"));
        VT::vtrdToHostOrder(current);
        current.words[4] = c.before;
        VT::renumberVtrdRecord(current);
        EXPECT_EQ(current.words[4], c.before) << c.before;

        auto current32 = rawRecord<VT::VtrdRecord32>(vtrdWire(8, "VTrN"));
        VT::vtrdToHostOrder(current32);
        current32.words[4] = c.before;
        VT::renumberVtrdRecord(current32);
        EXPECT_EQ(current32.words[4], c.before) << c.before;
    }
}

} // namespace
