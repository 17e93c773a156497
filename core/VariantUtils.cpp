/*
 * Compares, orders and converts QVariant values by what they hold rather than by how they are
 * stored. variantsEqual unwraps Qt's JSON classes, puts both values into a JsonShape and compares
 * within that shape, calling itself for the entries of maps and lists. variantLessThan compares
 * equal types natively; for mixed types it tries variantToDateTime, variantToDate and
 * variantToDouble in that order and falls back to variantTypeRank and then to text. The order of
 * these attempts decides how mixed values sort, so moving one changes the result.
 */
#include "core/VariantUtils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QTime>

#include <cmath>

namespace VT {

namespace {

// Bool is left out on purpose of the list's users: variantToDouble refuses a flag, so true does
// not compare as the number 1 in variantLessThan.
bool isNumericType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

// How a value travels in JSON, for variantsEqual.
enum class JsonShape {
    Null,
    // Signed and Unsigned are separate because each is read through its own 64-bit accessor;
    // variantsEqual still matches values across the two.
    Signed,
    Unsigned,
    Floating,
    Flag,
    Text,
    Object,
    Array,
    // Compared by QVariant's own equality, and only between values of the same metatype.
    Other
};

JsonShape jsonShape(int typeId)
{
    switch (typeId) {
    // The type id of an invalid variant, so invalid and nullptr end up in one shape and compare
    // equal.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return JsonShape::Null;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return JsonShape::Signed;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return JsonShape::Unsigned;
    case QMetaType::Double:
    case QMetaType::Float:
        return JsonShape::Floating;
    case QMetaType::Bool:
        return JsonShape::Flag;
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        return JsonShape::Text;
    // Map and hash share a shape, so the same entries are equal whichever container holds them;
    // the same goes for the two list types below.
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return JsonShape::Object;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return JsonShape::Array;
    default:
        return JsonShape::Other;
    }
}

// JSON values compare by the variant they stand for.
QVariant unwrapJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QJsonValue:
        // A JSON null becomes a nullptr variant here and an undefined value an invalid one;
        // jsonShape counts both as Null.
        return value.toJsonValue().toVariant();
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    case QMetaType::QJsonArray:
        return value.toJsonArray().toVariantList();
    case QMetaType::QJsonDocument: {
        const QJsonDocument document = value.toJsonDocument();
        if (document.isObject())
            return document.object().toVariantMap();
        if (document.isArray())
            return document.array().toVariantList();
        // A document with neither an object nor an array at its root compares like null.
        return QVariant();
    }
    default:
        return value;
    }
}

// A QChar goes through toString and becomes a text of one character, so it can equal a QString of
// that character.
QString textOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

// An integral value against a double: equal only when the double is that
// exact whole number (no rounding of large integers through double).
bool integralEqualsDouble(const QVariant &integral, bool isSigned, double d)
{
    // 2^63 is exact as a double, while the largest qint64, 2^63 - 1, is not. The range tests
    // therefore exclude the upper bound instead of including the maximum.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Rejects NaN, the infinities and fractions (5.5 truncates to 5). This and the range tests
    // must come before the casts, since casting a double that does not fit the integer type is
    // undefined.
    if (!std::isfinite(d) || d != std::trunc(d))
        return false;
    if (isSigned) {
        if (d < -kTwoTo63 || d >= kTwoTo63)
            return false;
        // The comparison is made in integers: 9007199254740993 against 9007199254740992.0 gives
        // false, whereas turning the integer into a double would round it to the same value.
        return qint64(d) == integral.toLongLong();
    }
    // The upper bound is 2^64, one past the largest quint64.
    if (d < 0 || d >= 2 * kTwoTo63)
        return false;
    return quint64(d) == integral.toULongLong();
}

} // namespace

bool variantsEqual(const QVariant &first, const QVariant &second)
{
    const QVariant a = unwrapJson(first);
    const QVariant b = unwrapJson(second);
    const JsonShape sa = jsonShape(a.typeId());
    const JsonShape sb = jsonShape(b.typeId());
    const bool aIntegral = sa == JsonShape::Signed || sa == JsonShape::Unsigned;
    const bool bIntegral = sb == JsonShape::Signed || sb == JsonShape::Unsigned;

    if (aIntegral && bIntegral) {
        if (sa == JsonShape::Signed && sb == JsonShape::Signed)
            return a.toLongLong() == b.toLongLong();
        if (sa == JsonShape::Unsigned && sb == JsonShape::Unsigned)
            return a.toULongLong() == b.toULongLong();
        // One side is signed and the other unsigned. The sign is tested before the cast because -1
        // cast to quint64 is 18446744073709551615 and would equal that unsigned value.
        const QVariant &s = sa == JsonShape::Signed ? a : b;
        const QVariant &u = sa == JsonShape::Signed ? b : a;
        return s.toLongLong() >= 0 && quint64(s.toLongLong()) == u.toULongLong();
    }
    if (aIntegral && sb == JsonShape::Floating)
        return integralEqualsDouble(a, sa == JsonShape::Signed, b.toDouble());
    if (bIntegral && sa == JsonShape::Floating)
        return integralEqualsDouble(b, sb == JsonShape::Signed, a.toDouble());
    // Integers and doubles have been matched across shapes above, so from here a difference in
    // shape means the values differ.
    if (sa != sb)
        return false;

    switch (sa) {
    case JsonShape::Null:
        return true;
    case JsonShape::Floating:
        // NaN is not equal to itself, so a map or list holding one is not equal even to its own
        // copy.
        return a.toDouble() == b.toDouble();
    case JsonShape::Flag:
        return a.toBool() == b.toBool();
    case JsonShape::Text:
        return textOf(a) == textOf(b);
    case JsonShape::Object: {
        // toMap also turns a hash into a map sorted by key, which lets the loop walk both sides in
        // step. The size test keeps the second iterator within its map.
        const QVariantMap ma = a.toMap();
        const QVariantMap mb = b.toMap();
        if (ma.size() != mb.size())
            return false;
        for (auto ia = ma.cbegin(), ib = mb.cbegin(); ia != ma.cend(); ++ia, ++ib) {
            if (ia.key() != ib.key() || !variantsEqual(ia.value(), ib.value()))
                return false;
        }
        return true;
    }
    case JsonShape::Array: {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return false;
        // Position counts: lists with the same entries in another order differ.
        for (qsizetype i = 0; i < la.size(); ++i) {
            if (!variantsEqual(la.at(i), lb.at(i)))
                return false;
        }
        return true;
    }
    default:
        // The metatypes are compared first because QVariant's == can convert between some types
        // before comparing.
        return a.metaType() == b.metaType() && a == b;
    }
}

bool isEmptyVariant(const QVariant &value)
{
    // These types are asked directly because in Qt 6 QVariant::isNull does not report the null
    // state of the object inside.
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().isNull();
    case QMetaType::QByteArray:
        return value.toByteArray().isNull();
    case QMetaType::QDate:
        return !value.toDate().isValid();
    case QMetaType::QTime:
        return value.toTime().isNull();
    case QMetaType::QDateTime:
        return value.toDateTime().isNull();
    default:
        return value.isNull();
    }
}

// An unsupported type leaves date untouched, but a supported one overwrites it even when the
// result is invalid, so the return value must be checked before date is used.
bool variantToDate(const QVariant &value, const QLocale &locale, QDate &date)
{
    switch (value.typeId()) {
    case QMetaType::QDate:
        date = value.toDate();
        break;
    case QMetaType::QDateTime:
        date = value.toDateTime().date();
        break;
    case QMetaType::QString: {
        // Qt reads two-digit years of locale formats as 1900-1999.
        const QString text = value.toString().trimmed();
        // ISO is tried first so that a text such as "2024-03-05" reads the same under every
        // locale.
        date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            date = locale.toDate(text, QLocale::ShortFormat);
        if (!date.isValid())
            date = locale.toDate(text, QLocale::LongFormat);
        break;
    }
    default:
        return false;
    }
    return date.isValid();
}

bool variantToDateTime(const QVariant &value, const QLocale &locale, QDateTime &dateTime)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        dateTime = value.toDateTime();
        return dateTime.isValid();
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        if (!date.isValid())
            return false;
        dateTime = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        return true;
    }
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        // Parsed into a local variable, so a text that cannot be read leaves the caller's dateTime
        // as it was.
        QDateTime candidate = QDateTime::fromString(text, Qt::ISODate);
        if (!candidate.isValid())
            candidate = locale.toDateTime(text, QLocale::ShortFormat);
        if (!candidate.isValid())
            candidate = locale.toDateTime(text, QLocale::LongFormat);
        // Catches texts that hold just a date in one of the locale's formats; they count as the
        // start of that day.
        if (!candidate.isValid()) {
            QDate date;
            if (variantToDate(value, locale, date))
                candidate = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        }
        if (!candidate.isValid())
            return false;
        dateTime = candidate;
        return true;
    }
    default:
        return false;
    }
}

bool variantToDouble(const QVariant &value, double &number)
{
    // Stays false for types that are neither numeric nor QString, and number is then left alone. A
    // text that fails to parse does overwrite number.
    bool ok = false;
    if (isNumericType(value.typeId()))
        number = value.toDouble(&ok);
    else if (value.typeId() == QMetaType::QString)
        number = value.toString().trimmed().toDouble(&ok);
    return ok;
}

// Orders values of different types that could not be compared by content: the number 3 has rank 3
// and the text "abc" rank 5, so the number comes first.
int variantTypeRank(const QVariant &value)
{
    const int type = value.typeId();
    if (type == QMetaType::QDateTime)
        return 0;
    if (type == QMetaType::QDate)
        return 1;
    if (type == QMetaType::QTime)
        return 2;
    if (type == QMetaType::Bool)
        return 4;
    if (isNumericType(type))
        return 3;
    if (type == QMetaType::QString)
        return 5;
    return 6;
}

bool variantLessThan(const QVariant &a, const QVariant &b, Qt::CaseSensitivity cs, bool localeAware)
{
    const int ta = a.typeId();
    const int tb = b.typeId();
    // Testing a before b makes two invalid variants give false both ways, which a sort treats as
    // equivalent.
    if (!a.isValid())
        return false;
    if (!b.isValid())
        return true;

    if (ta == tb) {
        switch (ta) {
        case QMetaType::Bool:
            return !a.toBool() && b.toBool();
        case QMetaType::Int:
        case QMetaType::LongLong:
            return a.toLongLong() < b.toLongLong();
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return a.toULongLong() < b.toULongLong();
        case QMetaType::Double:
        case QMetaType::Float:
            return a.toDouble() < b.toDouble();
        case QMetaType::QChar:
            return a.toChar().unicode() < b.toChar().unicode();
        case QMetaType::QString:
            return QString::compare(a.toString(), b.toString(), cs) < 0;
        case QMetaType::QDate:
            return a.toDate() < b.toDate();
        case QMetaType::QTime:
            return a.toTime() < b.toTime();
        case QMetaType::QDateTime:
            return a.toDateTime() < b.toDateTime();
        default:
            // Types that QVariant cannot order give Unordered, hence false in both directions.
            return QVariant::compare(a, b) == QPartialOrdering::Less;
        }
    }

    const QLocale locale;
    QDateTime dta, dtb;
    // A QDate takes part as local midnight, so it sorts before a QDateTime later on the same day.
    if (variantToDateTime(a, locale, dta) && variantToDateTime(b, locale, dtb))
        return dta < dtb;
    QDate da, db;
    if (variantToDate(a, locale, da) && variantToDate(b, locale, db))
        return da < db;
    double na = 0, nb = 0;
    // Lets the number 9 sort before the text "10", which a comparison of texts would reverse.
    if (variantToDouble(a, na) && variantToDouble(b, nb))
        return na < nb;
    const int ra = variantTypeRank(a);
    const int rb = variantTypeRank(b);
    if (ra != rb)
        return ra < rb;
    // Different types of equal rank get this far just in rank 6, because two numbers have already
    // been compared as doubles.
    if (localeAware)
        return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
    return QString::compare(a.toString(), b.toString(), cs) < 0;
}

} // namespace VT
