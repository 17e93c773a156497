/*
 * Checks the conversions between variants, protobuf messages, status records and JSON text. Most
 * tests compare exact bytes, and several feed the output back through the reader to show that
 * nothing is lost. Bad input is expected to give a defined fallback, such as an invalid variant,
 * an empty object or a fixed record.
 */
#include "core/JsonHelpers.h"
#include "core/tests/CodecTestSupport.h"
#include "testing/LogCapture.h"

#include "codec_test.pb.h"

#include <google/protobuf/any.pb.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// payloadJsonObject() accepts raw bytes as well as an object with a payload() method; this is the
// smallest such object.
struct FakeBusMessage
{
    QByteArray body;
    QByteArray payload() const { return body; }
};

TEST(VariantToJsonBytes, Values)
{
    EXPECT_EQ(VT::variantToJsonBytes(true), "true");
    // An invalid variant gives empty bytes, not the JSON word null, and so does a type without a
    // conversion, such as the date below.
    EXPECT_EQ(VT::variantToJsonBytes(QVariant()), QByteArray());
    EXPECT_EQ(VT::variantToJsonBytes(-12), "-12");
    // This value is above the signed 64-bit maximum of 9223372036854775807, so it only survives if
    // it is handled as unsigned.
    EXPECT_EQ(VT::variantToJsonBytes(qulonglong(18000000000000000000ULL)), "18000000000000000000");
    EXPECT_EQ(VT::variantToJsonBytes(0.1), "0.1");
    EXPECT_EQ(VT::variantToJsonBytes(QVariantMap{{"a", 1}}), "{\"a\":1}");
    EXPECT_EQ(VT::variantToJsonBytes(QVariantList{1, "x"}), "[1,\"x\"]");
    EXPECT_EQ(VT::variantToJsonBytes(QDate(2020, 1, 1)), QByteArray());
    EXPECT_EQ(VT::variantToJsonBytes(QStringLiteral("plain")), "\"plain\"");
}

TEST(VariantToJsonBytes, StringsAreEscapedAndReadBack)
{
    const QString tricky = QStringLiteral("a\"b\\c\n\x01/\u00e9");
    const QByteArray json = VT::variantToJsonBytes(tricky);
    EXPECT_EQ(json, QByteArray("\"a\\\"b\\\\c\\n\\u0001/\xc3\xa9\""));
    // It is one valid JSON string.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + json + "]");
    ASSERT_TRUE(wrapped.isArray());
    EXPECT_EQ(wrapped.array().at(0).toString(), tricky);
    EXPECT_EQ(VT::variantFromJsonBytes(json), QVariant(tricky));
    EXPECT_EQ(VT::variantFromJsonBytes(VT::variantToJsonBytes(QStringLiteral("a\"b"))),
              QVariant(QStringLiteral("a\"b")));
}

TEST(VariantFromJsonBytes, Fallbacks)
{
    // Numbers without a point become qlonglong and those with one become double, but the exponent
    // form "1e5" is not accepted. Unknown words, a lone quote and empty input give an invalid
    // variant.
    const struct
    {
        QByteArray bytes;
        QVariant expected;
    } cases[] = {
        {"1.5", 1.5},
        {"15", qlonglong(15)},
        {"  true ", true},
        {"false", false},
        {"yes", QVariant()},
        {"1e5", QVariant()},
        {"[]", QVariantList()},
        {"{\"a\": [1]}", QVariantMap{{"a", QVariantList{1}}}},
        {"\"a\"b\"", QStringLiteral("a\"b")}, // as older writers produced it
        {"\"x\\u00e9\"", QString::fromUtf8("x\u00e9")},
        {"\"", QVariant()},
        {"", QVariant()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VT::variantFromJsonBytes(c.bytes), c.expected) << c.bytes.constData();
}

TEST(VariantMapHash, HashesTheCompactJsonText)
{
    const QVariantMap map{{"b", QVariantList{1, "x"}}, {"a", 2}};
    // The seed is passed as 0, so the expected value does not depend on Qt's per-process hash
    // seed. QVariantMap sorts its keys, which makes the insertion order irrelevant.
    EXPECT_EQ(VT::variantMapHash(map), quint64(qHash(QByteArray("{\"a\":2,\"b\":[1,\"x\"]}"), 0)));
    EXPECT_EQ(VT::variantMapHash(map), VT::variantMapHash(QVariantMap{{"a", 2}, {"b", QVariantList{1, "x"}}}));
    EXPECT_NE(VT::variantMapHash(map), VT::variantMapHash(QVariantMap{{"a", 2}}));
    EXPECT_EQ(VT::variantMapHash(QVariantMap()), quint64(qHash(QByteArray("{}"), 0)));
}

TEST(PayloadJsonObject, ObjectsOnly)
{
    EXPECT_EQ(VT::payloadJsonObject(QByteArray("{\"a\":1}")).value("a").toInt(), 1);
    // An array, broken JSON and empty input all end as an empty object, so the caller cannot tell
    // them from "{}".
    EXPECT_TRUE(VT::payloadJsonObject(QByteArray("[1]")).isEmpty());
    EXPECT_TRUE(VT::payloadJsonObject(QByteArray("{bad")).isEmpty());
    EXPECT_TRUE(VT::payloadJsonObject(QByteArray()).isEmpty());
    EXPECT_EQ(VT::payloadJsonObject(FakeBusMessage{"{\"k\":\"v\"}"}).value("k").toString(), QStringLiteral("v"));
}

TEST(MessageToJsonBytes, SchemaNamesAndEnumNumbers)
{
    vt_codec_test::Sample sample;
    sample.set_color(vt_codec_test::Sample::BLUE);
    sample.set_lastupdated(3);
    sample.set_radio_technology(1);
    sample.set_big(5);
    // Field names stay as the schema spells them and the enum is written as its number. The 64-bit
    // field is a quoted string, as is usual in protobuf JSON.
    EXPECT_EQ(VT::messageToJsonBytes(sample), "{\"big\":\"5\",\"color\":2,\"lastUpdated\":3,\"radio_technology\":1}");
    // Has to be in place before the failing conversion, whose only other trace is the empty
    // result.
    vttest::LogCapture log;
    google::protobuf::Any any; // a type the printer cannot resolve
    any.set_type_url("type.googleapis.com/no.such.Type");
    any.set_value("xx");
    EXPECT_EQ(VT::messageToJsonBytes(any), QByteArray());
    const QStringList lines = log.messages("FATAL");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.at(0).startsWith("Error during conversion from protobuf message to JSON string: "));
}

} // namespace

TEST(JsonHelpers, StatusRecordsReadAndWritten)
{
    EXPECT_EQ(VT::encodeStatusRecord({3, 2}), QByteArray("{\"retryCount\":2,\"status\":3}"));
    // In a valid object, a field that is missing or of the wrong type reads as 0. Input that is
    // not a JSON object, or is cut short, gives status 4 with no retries.
    const struct
    {
        const char *bytes;
        VT::StatusRecord record;
    } cases[] = {
        {"{\"status\":3,\"retryCount\":2}", {3, 2}},
        {"{\"status\":-1}", {-1, 0}},
        {"{}", {0, 0}},
        {"{\"status\":\"3\",\"retryCount\":null}", {0, 0}},
        {"[1,2]", {4, 0}},
        {"", {4, 0}},
        {"{\"status\":3", {4, 0}},
        {"\"text\"", {4, 0}},
        {"\xff\xfe\x00garbage", {4, 0}},
    };
    for (const auto &c : cases) {
        const VT::StatusRecord read = VT::decodeStatusRecord(QByteArray(c.bytes));
        EXPECT_EQ(read, c.record) << c.bytes << " -> " << read.status << "," << read.retryCount;
    }
    for (const VT::StatusRecord &record : {VT::StatusRecord{0, 0}, VT::StatusRecord{7, 99}})
        EXPECT_EQ(VT::decodeStatusRecord(VT::encodeStatusRecord(record)), record);
}
