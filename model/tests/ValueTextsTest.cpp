// The display texts of the byte-size, frequency and duration values under
// the system locales a machine may run with. The texts fix their locale and
// unit words at their first call, so each check runs in a child process of
// its own: directly through toString and through QVariant::toString once
// start-up has registered the converters.
#include "core/daemon/StartUp.h"
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/TimespanField.h"

#include "testing/TestSupport.h"

#include <QCoreApplication>
#include <QLocale>
#include <QProcessEnvironment>
#include <QTranslator>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The top of the unsigned range, which would turn negative if a value passed through a signed
// 64-bit type on its way to the text.
constexpr quint64 kLargest = std::numeric_limits<quint64>::max();

// Holding the value as a QVariant lets one table mix the three types and serve both the direct
// call and the conversion.
struct TextRow
{
    QVariant value;
    const char *english; // en_US
    const char *german;  // de_DE
};

QVariant bytes(quint64 n)
{
    return QVariant::fromValue(LXByteSize(n));
}

QVariant hertz(quint64 n)
{
    return QVariant::fromValue(LXHertz(n));
}

QVariant seconds(quint64 n)
{
    return QVariant::fromValue(TimespanField(n));
}

const std::vector<TextRow> &textRows()
{
    // Sizes step by 1024 and frequencies by 1000, with one decimal that is dropped when it is
    // zero: 1000000 / 1024 = 976.56 gives 976.6 kB. Durations split into days, hours and minutes,
    // leave out parts that are zero and show seconds below one minute alone. So 86700 s is one
    // day, no hours and 5 minutes, written "1 days 5 minutes", and 61 s is "1 minutes". The unit
    // words have no singular form.
    static const std::vector<TextRow> rows = {
        {bytes(0), "0 B", "0 B"},
        {bytes(1023), "1,023 B", "1.023 B"},
        {bytes(1024), "1 kB", "1 kB"},
        {bytes(1536), "1.5 kB", "1,5 kB"},
        {bytes(1000000), "976.6 kB", "976,6 kB"},
        // The unit is chosen before rounding: 1023.999 kB stays in kB.
        {bytes(1048575), "1,024 kB", "1.024 kB"},
        {bytes(1048576), "1 MB", "1 MB"},
        {bytes(quint64(1) << 50), "1,024 TB", "1.024 TB"},
        {bytes(kLargest), "16,777,216 TB", "16.777.216 TB"},
        {hertz(0), "0 Hz", "0 Hz"},
        {hertz(999), "999 Hz", "999 Hz"},
        {hertz(1000), "1 kHz", "1 kHz"},
        {hertz(999999), "1,000 kHz", "1.000 kHz"},
        {hertz(2400000000ull), "2.4 GHz", "2,4 GHz"},
        {hertz(kLargest), "18,446,744.1 THz", "18.446.744,1 THz"},
        // Durations are written without locale.
        {seconds(0), "0 seconds", "0 seconds"},
        {seconds(59), "59 seconds", "59 seconds"},
        {seconds(60), "1 minutes", "1 minutes"},
        {seconds(61), "1 minutes", "1 minutes"},
        {seconds(3599), "59 minutes", "59 minutes"},
        {seconds(3600), "1 hours", "1 hours"},
        {seconds(86399), "23 hours 59 minutes", "23 hours 59 minutes"},
        {seconds(86400), "1 days", "1 days"},
        {seconds(86700), "1 days 5 minutes", "1 days 5 minutes"},
        {seconds(90000), "1 days 1 hours", "1 days 1 hours"},
        {seconds(90061), "1 days 1 hours 1 minutes", "1 days 1 hours 1 minutes"},
        {seconds(172800), "2 days", "2 days"},
        {seconds(1000000000000ull), "11574074 days 1 hours 46 minutes", "11574074 days 1 hours 46 minutes"},
        // From 2^32 days on the whole day count is kept.
        {seconds(86400ull << 32), "4294967296 days", "4294967296 days"},
        {seconds(kLargest), "213503982334601 days 7 hours", "213503982334601 days 7 hours"},
    };
    return rows;
}

// Unwraps the value and calls toString on the type itself, which needs no registered converter.
// Any type other than the first two is taken for a TimespanField, so a new value type in the table
// needs its own branch.
QString directText(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<LXByteSize>())
        return value.value<LXByteSize>().toString();
    if (value.metaType() == QMetaType::fromType<LXHertz>())
        return value.value<LXHertz>().toString();
    return value.value<TimespanField>().toString();
}

QProcessEnvironment withLocale(const char *locale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL takes precedence over LANG and the other LC_ variables, so the machine's own settings
    // cannot leak into the child. The change is made to a copy and leaves this process as it is.
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    return environment;
}

// Answers for a few source texts, only with the context and disambiguation
// the texts are looked up with.
class UnitTranslator : public QTranslator
{
public:
    // A QTranslator without a loaded file reports itself as empty, and installTranslator then
    // returns false. The tests assert on that result.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        // n is -1 when a text is looked up without a count. The null string returned here means no
        // translation, and Qt then uses the source text.
        if (qstrcmp(context, "QObject") != 0 || n != -1)
            return QString();
        const QByteArray source(sourceText);
        const QByteArray comment(disambiguation);
        if (source == "kB" && comment == "kilobytes")
            return QStringLiteral("Ko");
        if (source == "GHz" && comment == "gigahertz")
            return QStringLiteral("Gz");
        // The pointer itself is tested because the QByteArray made from it would look the same for
        // a null and for an empty disambiguation.
        if (source == "days" && disambiguation == nullptr)
            return QStringLiteral("Tage");
        if (source == "seconds" && disambiguation == nullptr)
            return QStringLiteral("Sekunden");
        return QString();
    }
};

// Goes through the table twice, first by toString and then through QVariant. The start-up call in
// between registers the converters, so the direct texts are shown not to depend on it, and the
// second pass must give the same texts.
void expectTableTexts(bool german)
{
    for (const TextRow &row : textRows()) {
        const QString expected = QString::fromUtf8(german ? row.german : row.english);
        EXPECT_EQ(directText(row.value), expected) << row.value.typeName();
    }
    initMetaTypesAndNetworkLayer(false, QSslSocket::VerifyPeer);
    for (const TextRow &row : textRows()) {
        const QString expected = QString::fromUtf8(german ? row.german : row.english);
        EXPECT_EQ(row.value.toString(), expected) << row.value.typeName();
        // convert changes the variant in place, so it works on a copy and the shared table stays
        // intact. It also reports success, which toString alone does not.
        QVariant converted = row.value;
        ASSERT_TRUE(converted.convert(QMetaType::fromType<QString>())) << row.value.typeName();
        EXPECT_EQ(converted.toString(), expected);
    }
}

TEST(ValueTexts, EnglishSystemLocale)
{
    // True in the parent process, which leaves the checks to the child and returns. In the child
    // the call gives false and the body below runs.
    if (vttest::handedToChildProcess(withLocale("en_US.UTF-8")))
        return;
    // Without the expected locale each text comparison would fail for the wrong reason, so the
    // test stops here.
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("en_US"));
    expectTableTexts(false);

    // A translator installed after the first calls changes nothing.
    UnitTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    // The table run has already fixed the unit words, so kB does not become Ko. The last test
    // installs the same translator before any text is made and sees the opposite.
    EXPECT_EQ(LXByteSize(1536).toString(), QStringLiteral("1.5 kB"));
    EXPECT_EQ(TimespanField(86400).toString(), QStringLiteral("1 days"));
    QCoreApplication::removeTranslator(&translator);
}

// The decimal and grouping signs swap places against English: 1536 bytes read 1,5 kB and 1048575
// bytes read 1.024 kB. The durations stay the same.
TEST(ValueTexts, GermanSystemLocale)
{
    if (vttest::handedToChildProcess(withLocale("de_DE.UTF-8")))
        return;
    ASSERT_EQ(QLocale::system().name(), QStringLiteral("de_DE"));
    expectTableTexts(true);
}

TEST(ValueTexts, OnlyAnAsciiZeroDecimalIsDropped)
{
    if (vttest::handedToChildProcess(withLocale("ar_EG.UTF-8")))
        return;
    const QLocale locale = QLocale::system();
    ASSERT_EQ(locale.name(), QStringLiteral("ar_EG"));
    // The number one with one decimal in the locale's own digits, used below as the expected text
    // so that no such digits have to be spelled out here.
    const QString one = locale.toString(1.0, 'f', 1);
    // The test needs a locale whose zero is not the ASCII character. With ASCII digits the decimal
    // would be dropped and the expectations below would not hold.
    ASSERT_FALSE(one.endsWith(QLatin1Char('0'))) << "the locale writes ASCII digits";
    // A locale that writes other digits keeps its zero decimal.
    EXPECT_EQ(LXByteSize(1024).toString(), one + QStringLiteral(" kB"));
    EXPECT_EQ(LXHertz(1000).toString(), one + QStringLiteral(" kHz"));
    // Durations do not pass through the locale, so the digit stays an ASCII one.
    EXPECT_EQ(TimespanField(86400).toString(), QStringLiteral("1 days"));
}

TEST(ValueTexts, UnitsAndWordsAreTranslatedWithTheirDisambiguation)
{
    if (vttest::handedToChildProcess(withLocale("en_US.UTF-8")))
        return;
    UnitTranslator translator;
    // Has to come before the first toString call in this process, since that call looks up the
    // words and keeps them.
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(LXByteSize(1536).toString(), QStringLiteral("1.5 Ko"));
    EXPECT_EQ(LXByteSize(1).toString(), QStringLiteral("1 B"));
    EXPECT_EQ(LXHertz(2400000000ull).toString(), QStringLiteral("2.4 Gz"));
    // The translator answers for days but not for hours or minutes, so each word falls back to its
    // source text on its own.
    EXPECT_EQ(TimespanField(90061).toString(), QStringLiteral("1 Tage 1 hours 1 minutes"));
    EXPECT_EQ(TimespanField(5).toString(), QStringLiteral("5 Sekunden"));
    // The words stay as they were first translated.
    QCoreApplication::removeTranslator(&translator);
    // With the translator gone, a fresh lookup would give "days". The kept word gives "2 Tage" for
    // 172800 s.
    EXPECT_EQ(TimespanField(172800).toString(), QStringLiteral("2 Tage"));
    EXPECT_EQ(LXByteSize(2048).toString(), QStringLiteral("2 Ko"));
}

} // namespace
