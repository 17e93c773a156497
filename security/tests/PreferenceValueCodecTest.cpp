/*
 * Pins down how preference values are encoded: each UTF-16 unit is XORed with a key unit, the key
 * repeating as needed, and U+00FF is appended as a marker. The marker tells the two forms apart,
 * so encoding leaves a marked value alone and decoding leaves an unmarked one alone. Callers can
 * therefore pass either form to either function.
 */
#include "security/PreferenceValueCodec.h"

#include <gtest/gtest.h>

namespace {

const QChar kMarker(char16_t(0x00FF));
const QString kKey = QStringLiteral(VTCLD_PREFERENCE_VALUE_KEY);

TEST(PreferenceValueCodec, FixedVectorOfTheDefaultKey)
{
    // The literal below holds for this key alone; the other tests work with whatever key the build
    // sets.
    if (kKey != QLatin1String("cogyrquzxppftibtvboqjysnxkbuvns"))
        GTEST_SKIP() << "the build uses its own preference value key";
    // The first unit is 's' (0x73) XOR 'c' (0x63) = 0x10; six units and the marker make seven.
    const QString encoded = QStringView(u"\x10\x0a\x04\x0b\x17\x05\u00ff").toString();
    EXPECT_EQ(VT::encodePreferenceValue(QStringLiteral("secret")), encoded);
    EXPECT_EQ(VT::decodePreferenceValue(encoded), QStringLiteral("secret"));
}

TEST(PreferenceValueCodec, KeyWrapsAfterThirtyOneUnits)
{
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD"); // 40 units
    const QString encoded = VT::encodePreferenceValue(text);
    ASSERT_EQ(encoded.size(), 41);
    EXPECT_EQ(encoded.back(), kMarker);
    EXPECT_EQ(encoded.at(0).unicode(), text.at(0).unicode() ^ kKey.at(0).unicode());
    // Index 31 is back at key unit 0, and index 39 uses unit 39 - 31 = 8.
    EXPECT_EQ(encoded.at(31).unicode(), text.at(31).unicode() ^ kKey.at(0).unicode());
    EXPECT_EQ(encoded.at(39).unicode(), text.at(39).unicode() ^ kKey.at(8).unicode());
    EXPECT_EQ(VT::decodePreferenceValue(encoded), text);
}

TEST(PreferenceValueCodec, RoundTripAndPassThrough)
{
    // The 62-unit text spans the 31-unit key exactly twice, and the accented and Chinese
    // characters take the XOR beyond ASCII.
    const QString texts[] = {QStringLiteral("x"), QStringLiteral("pass word"),
                             QStringView(u"\u00e9t\u00e9 \u4e2d").toString(), QString(62, QChar(u'q'))};
    for (const QString &t : texts) {
        const QString e = VT::encodePreferenceValue(t);
        EXPECT_NE(e, t);
        EXPECT_EQ(VT::decodePreferenceValue(e), t) << qPrintable(t);
        EXPECT_EQ(VT::encodePreferenceValue(e), e) << "an encoded value is not encoded twice";
    }
    // Empty text stays empty and gets no marker.
    EXPECT_EQ(VT::encodePreferenceValue(QString()), QString());
    EXPECT_EQ(VT::decodePreferenceValue(QString()), QString());
    EXPECT_EQ(VT::decodePreferenceValue(QStringLiteral("plain")), QStringLiteral("plain"));
    // The marker alone decodes to the empty text.
    EXPECT_EQ(VT::decodePreferenceValue(QString(kMarker)), QString());
}

} // namespace
