#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QVariant>

// Tests, conversions and an ordering over variants of any type. No state;
// safe from any thread.
namespace VT {

// Null QString/QByteArray (an empty but non-null one is not empty), an
// invalid QDate, a null QTime or QDateTime, otherwise QVariant::isNull()
// (true for an invalid variant).
bool isEmptyVariant(const QVariant &value);

// A QDate, the date of a QDateTime, or a trimmed text read as an ISO date,
// then in the locale's short and long date formats (two-digit years in the
// 1900s). Returns whether a valid date was obtained.
bool variantToDate(const QVariant &value, const QLocale &locale, QDate &date);

// A QDateTime, a valid QDate at local midnight, or a trimmed text read as an
// ISO date-time, the locale's short and long date-time formats, and finally
// as a date (variantToDate) at local midnight.
bool variantToDateTime(const QVariant &value, const QLocale &locale, QDateTime &dateTime);

// Numeric types by toDouble(); texts trimmed and read in the C locale.
bool variantToDouble(const QVariant &value, double &number);

// a < b. An invalid variant sorts after everything. Values of one type
// compare natively (strings with the given case sensitivity); values of
// different types compare as date-times, dates or numbers when both read as
// such, else by variantTypeRank, else by their texts (locale-aware when
// asked).
bool variantLessThan(const QVariant &a, const QVariant &b, Qt::CaseSensitivity cs, bool localeAware);

// Equal when an upload would carry the same JSON for both. Numbers compare by
// value whatever their width (5, 5u, 5LL and 5.0 agree); a text (QString or
// QByteArray, read as UTF-8) equals only the same text; a flag only a flag;
// invalid (or nullptr) only invalid; maps (QVariantMap, QVariantHash) and
// lists (QVariantList, QStringList) entry by entry; JSON values by their
// variant form; any other type only a value of its own type that QVariant
// calls equal. Unlike QVariant::operator==, 5 and "5" differ, as do true
// and 1.
bool variantsEqual(const QVariant &a, const QVariant &b);

// 0 QDateTime, 1 QDate, 2 QTime, 3 numbers, 4 bool, 5 QString, 6 anything else.
int variantTypeRank(const QVariant &value);

} // namespace VT
