#include "core/VariantUtils.h"

#include <QTime>

namespace VT {

namespace {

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

} // namespace

bool isEmptyVariant(const QVariant &value)
{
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
        QDateTime candidate = QDateTime::fromString(text, Qt::ISODate);
        if (!candidate.isValid())
            candidate = locale.toDateTime(text, QLocale::ShortFormat);
        if (!candidate.isValid())
            candidate = locale.toDateTime(text, QLocale::LongFormat);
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
    bool ok = false;
    if (isNumericType(value.typeId()))
        number = value.toDouble(&ok);
    else if (value.typeId() == QMetaType::QString)
        number = value.toString().trimmed().toDouble(&ok);
    return ok;
}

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
            return QVariant::compare(a, b) == QPartialOrdering::Less;
        }
    }

    const QLocale locale;
    QDateTime dta, dtb;
    if (variantToDateTime(a, locale, dta) && variantToDateTime(b, locale, dtb))
        return dta < dtb;
    QDate da, db;
    if (variantToDate(a, locale, da) && variantToDate(b, locale, db))
        return da < db;
    double na = 0, nb = 0;
    if (variantToDouble(a, na) && variantToDouble(b, nb))
        return na < nb;
    const int ra = variantTypeRank(a);
    const int rb = variantTypeRank(b);
    if (ra != rb)
        return ra < rb;
    if (localeAware)
        return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
    return QString::compare(a.toString(), b.toString(), cs) < 0;
}

} // namespace VT
