/*
 * Checks how protobuf fields become QVariants and back, and how fields get the names shown to
 * users. The read helper looks a field up by its schema name and passes it through
 * VT::fieldToVariant, so most expectations compare one field with one variant. Reading and writing
 * are not mirror images: bytes come out as base64 but go in raw, and enums come out as names but
 * are not set from a name. The display name tests run from schema captions to readable fallbacks,
 * and then through a translator that shows which context is used.
 */
#include "core/ProtobufVariant.h"

#include "codec_test.pb.h"
#include "codec_test_captions.pb.h"
#include "vantrell/vt_gpb/VTServerMessages.pb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

using google::protobuf::FieldDescriptor;

// The lookup is by the exact spelling in the schema, so it takes "lastUpdated" although the
// generated setter is set_lastupdated. A name the message doesn't have gives null.
const FieldDescriptor *field(const google::protobuf::Message &message, const char *name)
{
    return message.GetDescriptor()->FindFieldByName(name);
}

QVariant read(const google::protobuf::Message &message, const char *name)
{
    return VT::fieldToVariant(message.GetReflection(), message, field(message, name));
}

TEST(FieldToVariant, KindsAndSpecialNames)
{
    vt_codec_test::Sample sample;
    sample.set_count(-3);
    sample.set_flags(7);
    sample.set_big(-9000000000LL);
    sample.set_ubig(18000000000000000000ULL);
    sample.set_ratio(0.5);
    sample.set_weight(2.5f);
    sample.set_enabled(true);
    sample.set_color(vt_codec_test::Sample::GREEN);
    sample.set_name("caf\xc3\xa9");
    // The three bytes 01 02 03 split into the six-bit groups 0, 16, 8 and 3, which base64 writes
    // as "AQID", the value expected below.
    sample.set_blob(std::string("\x01\x02\x03", 3));
    sample.mutable_child()->set_count(1);
    sample.add_ids(4);
    // Zero in this field means no date and must read as "-", not as a day in 1970.
    sample.set_install_date(0);
    sample.set_lastupdated(86400);
    sample.set_radio_technology(2);
    sample.set_delta(-9);
    sample.set_stamp(77);

    EXPECT_EQ(read(sample, "count"), QVariant(-3));
    EXPECT_EQ(read(sample, "flags"), QVariant(7u));
    EXPECT_EQ(read(sample, "big"), QVariant(qlonglong(-9000000000LL)));
    EXPECT_EQ(read(sample, "ubig"), QVariant(qulonglong(18000000000000000000ULL)));
    EXPECT_EQ(read(sample, "ratio"), QVariant(0.5));
    EXPECT_EQ(read(sample, "weight"), QVariant(2.5f));
    EXPECT_EQ(read(sample, "enabled"), QVariant(true));
    EXPECT_EQ(read(sample, "color"), QVariant(QStringLiteral("GREEN")));
    EXPECT_EQ(read(sample, "name"), QVariant(QString::fromUtf8("caf\u00e9")));
    EXPECT_EQ(read(sample, "blob"), QVariant(QByteArray("AQID")));
    // A submessage and a repeated field give an invalid variant even when they hold data, because
    // only single scalar values are converted.
    EXPECT_FALSE(read(sample, "child").isValid());
    EXPECT_FALSE(read(sample, "ids").isValid());
    EXPECT_EQ(read(sample, "install_date"), QVariant(QStringLiteral("-")));
    EXPECT_EQ(read(sample, "lastUpdated"), QVariant(QDateTime::fromSecsSinceEpoch(86400, Qt::LocalTime)));
    // 86400 seconds is one day after the epoch. Comparing in UTC pins the instant, whatever time
    // zone the machine is in.
    EXPECT_EQ(read(sample, "lastUpdated").toDateTime().toUTC(), QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::UTC));
    // Known codes of this field read as text: 2 is "CDMA" and 0 is "None". The code 5 has no text
    // and stays a number.
    EXPECT_EQ(read(sample, "radio_technology"), QVariant(QStringLiteral("CDMA")));
    sample.set_radio_technology(5);
    EXPECT_EQ(read(sample, "radio_technology"), QVariant(5));
    sample.set_radio_technology(0);
    EXPECT_EQ(read(sample, "radio_technology"), QVariant(QStringLiteral("None")));
    EXPECT_EQ(read(sample, "delta"), QVariant(-9));
    EXPECT_EQ(read(sample, "stamp"), QVariant(qulonglong(77)));
    EXPECT_FALSE(VT::fieldToVariant(sample.GetReflection(), sample, nullptr).isValid());
}

TEST(FieldToVariant, UnsetFields)
{
    vt_codec_test::WithRequired message;
    // An unset id still reads as 0, while an unset label gives an invalid variant. The map below
    // leaves id out all the same, since it takes only fields that are set.
    EXPECT_EQ(read(message, "id"), QVariant(0u));
    EXPECT_FALSE(read(message, "label").isValid());
    message.set_label("x");
    const QVariantMap map = VT::messageToVariantMap(message);
    EXPECT_EQ(map, (QVariantMap{{"label", QStringLiteral("x")}}));
}

TEST(MessageToVariantMap, SetScalarFieldsOnly)
{
    vt_codec_test::Sample sample;
    sample.set_count(1);
    sample.set_name("n");
    sample.add_tags("t");
    sample.mutable_child()->set_name("c");
    // The tag and the child are set too, yet neither gets a key in the map.
    EXPECT_EQ(VT::messageToVariantMap(sample), (QVariantMap{{"count", 1}, {"name", QStringLiteral("n")}}));
}

TEST(SetFieldFromVariant, KindsListsAndRefusals)
{
    vt_codec_test::Sample sample;
    const auto *reflection = sample.GetReflection();
    // Captures the message by reference, so each call changes the same sample and the expectations
    // at the end see the sum of all calls.
    const auto set = [&](const char *name, const QVariant &value) {
        VT::setFieldFromVariant(reflection, sample, field(sample, name), value);
    };
    set("count", QStringLiteral("12"));
    set("big", QDateTime(QDate(1970, 1, 1), QTime(0, 1), Qt::UTC));
    set("flags", 9);
    set("ubig", qulonglong(1) << 63);
    set("ratio", QStringLiteral("0.25"));
    set("weight", 1.5);
    set("enabled", QStringLiteral("true"));
    set("name", QString::fromUtf8("caf\u00e9"));
    set("blob", QStringLiteral("raw"));
    set("color", QStringLiteral("BLUE"));
    set("child", 3);
    // Put in first to show that setting a list replaces what is there: the result is 1, 2, 3
    // without the 99.
    sample.add_ids(99);
    set("ids", QVariantList{1, QStringLiteral("2"), 3u});
    set("tags", QVariantList{QStringLiteral("a")});
    EXPECT_EQ(sample.count(), 12);
    // A date and time is stored as seconds since the epoch, so one minute past midnight gives 60.
    EXPECT_EQ(sample.big(), 60);
    EXPECT_EQ(sample.flags(), 9u);
    EXPECT_EQ(sample.ubig(), 1ULL << 63);
    EXPECT_EQ(sample.ratio(), 0.25);
    EXPECT_EQ(sample.weight(), 1.5f);
    EXPECT_TRUE(sample.enabled());
    EXPECT_EQ(sample.name(), "caf\xc3\xa9");
    // The text is stored byte for byte. Feeding back the base64 that reading returns would
    // therefore store the base64 text, not the original bytes.
    EXPECT_EQ(sample.blob(), "raw");
    // Refused values leave the field unset without any error: here a string for an enum and a
    // number for a submessage.
    EXPECT_FALSE(sample.has_color());
    EXPECT_FALSE(sample.has_child());
    EXPECT_EQ(std::vector<uint32_t>(sample.ids().begin(), sample.ids().end()), (std::vector<uint32_t>{1, 2, 3}));
    // A list is accepted for the numeric ids field, with its elements converted one by one, but
    // not for this string field.
    EXPECT_EQ(sample.tags_size(), 0);
}

TEST(FieldDisplayName, CaptionsAndReadableNames)
{
    vt_codec_test::captions::Fileset fileset;
    // The caption wins over the derived name, which would end in a small "id", as "User id" does
    // for user_id in the schema test.
    EXPECT_EQ(VT::fieldDisplayNameByName(fileset, "fileset_id"), QStringLiteral("Fileset ID"));
    // Without a caption, underscores become spaces and the first letter is raised. Nothing else is
    // split, so "lastUpdated" becomes "LastUpdated".
    EXPECT_EQ(VT::fieldDisplayNameByName(fileset, "last_seen"), QStringLiteral("Last seen"));
    EXPECT_EQ(VT::fieldDisplayNameByName(fileset, "nope"), QString());
    EXPECT_EQ(VT::fieldDisplayName(nullptr), QString());
    vt_codec_test::Sample sample;
    EXPECT_EQ(VT::fieldDisplayNameByName(sample, "lastUpdated"), QStringLiteral("LastUpdated"));
    EXPECT_EQ(VT::fieldDisplayNameByName(sample, "radio_technology"), QStringLiteral("Radio technology"));

    const auto headers = VT::fieldHeaders(fileset, false);
    // Stops the test here if the count is wrong, because the at() calls below need three entries.
    // Passing true adds one more header.
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(headers.at(0), qMakePair(QStringLiteral("fileset_id"), QStringLiteral("Fileset ID")));
    EXPECT_EQ(headers.at(2), qMakePair(QStringLiteral("display_name"), QStringLiteral("Name")));
    EXPECT_EQ(VT::fieldHeaders(fileset, true).size(), 4);
}

// Serves one translation so that the context the captions use is visible.
class ContextTranslator : public QTranslator
{
public:
    // Qt refuses to install a translator that reports itself empty, and the base class has no
    // loaded data to report.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // Returns the context in front of the source text, so an expected value such as
        // "GPB_CAPTIONS_FILESET|Name" proves both at once.
        if (QByteArray(sourceText) == "Inner value" || QByteArray(sourceText) == "Name"
            || QByteArray(sourceText) == "Client Name")
            return QStringLiteral("%1|%2").arg(QString::fromLatin1(context), QString::fromLatin1(sourceText));
        // A null string tells Qt that there is no translation here, and the source text is then
        // used.
        return QString();
    }
};

TEST(FieldDisplayName, CaptionsAreTranslatedInTheMessageContext)
{
    ContextTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    vt_codec_test::captions::Fileset fileset;
    vt_codec_test::captions::Fileset::Inner inner;
    EXPECT_EQ(VT::fieldDisplayNameByName(fileset, "display_name"), QStringLiteral("GPB_CAPTIONS_FILESET|Name"));
    // For a nested message the enclosing message's name is part of the context, hence
    // FILESET_INNER.
    EXPECT_EQ(VT::fieldDisplayNameByName(inner, "value"), QStringLiteral("GPB_CAPTIONS_FILESET_INNER|Inner value"));
    // A schema message: package gpb_server gives "GPB_GPB_SERVER_".
    gpb_server::FilesetStatusData status;
    EXPECT_EQ(VT::fieldDisplayNameByName(status, "name"),
              QStringLiteral("GPB_GPB_SERVER_FILESETSTATUSDATA|Client Name"));
    // Later tests expect plain captions such as "Client Name", so the translator must not stay
    // installed.
    QCoreApplication::removeTranslator(&translator);
}

TEST(FieldDisplayName, SchemaCaptions)
{
    gpb_server::FilesetStatusData status;
    EXPECT_EQ(VT::fieldDisplayNameByName(status, "fs_revision_id"), QStringLiteral("Fileset Revision ID"));
    EXPECT_EQ(VT::fieldDisplayNameByName(status, "name"), QStringLiteral("Client Name"));
    EXPECT_EQ(VT::fieldDisplayNameByName(status, "user_id"), QStringLiteral("User id"));
    const auto headers = VT::fieldHeaders(status, false);
    ASSERT_FALSE(headers.isEmpty());
    EXPECT_EQ(headers.first(), qMakePair(QStringLiteral("fs_revision_id"), QStringLiteral("Fileset Revision ID")));
    for (const auto &header : headers)
        EXPECT_NE(header.first, QStringLiteral("scripts"));
}

} // namespace
