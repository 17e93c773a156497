#pragma once

// The round trip of property lists: what a reader makes of any input,
// written as XML and read again, gives the same map. The writer's documented
// losses are applied to the first map before comparing: values it cannot
// write (invalid ones) are left out, as are characters XML cannot hold, and
// dates keep whole seconds. Used by the fuzz target and by the test that
// reads every corpus file.
#include "core/PropertyList.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>

namespace vtfuzz {

inline QString xmlText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x20 || u == '\t' || u == '\n' || u == '\r') && u != 0xfffe && u != 0xffff)
            kept += c;
    }
    return kept;
}

// The value as the XML form holds it; an invalid variant for one it leaves out.
inline QVariant writtenForm(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return xmlText(value.toString());
    case QMetaType::QDateTime: {
        QDateTime utc = value.toDateTime().toUTC();
        if (!utc.isValid() || utc.date().year() < 1 || utc.date().year() > 9999)
            return QDateTime();
        const QTime time = utc.time();
        utc.setTime(QTime(time.hour(), time.minute(), time.second()));
        return utc;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QVariantMap kept;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QVariant element = writtenForm(it.value());
            if (element.isValid())
                kept.insert(xmlText(it.key()), element);
        }
        return kept;
    }
    case QMetaType::QVariantList: {
        QVariantList kept;
        for (const QVariant &element : value.toList()) {
            const QVariant written = writtenForm(element);
            if (written.isValid())
                kept.append(written);
        }
        return kept;
    }
    default:
        return value;
    }
}

inline bool isIntegral(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// Integers of any width by value; reals exactly (NaN equals NaN, -0 is not
// 0); everything else by type and value.
inline bool samePlistValue(const QVariant &a, const QVariant &b)
{
    if (isIntegral(a) && isIntegral(b)) {
        const bool aSigned = a.typeId() == QMetaType::Int || a.typeId() == QMetaType::LongLong;
        const bool bSigned = b.typeId() == QMetaType::Int || b.typeId() == QMetaType::LongLong;
        const bool aNegative = aSigned && a.toLongLong() < 0;
        const bool bNegative = bSigned && b.toLongLong() < 0;
        if (aNegative || bNegative)
            return aNegative && bNegative && a.toLongLong() == b.toLongLong();
        return a.toULongLong() == b.toULongLong();
    }
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        return x.isValid() == y.isValid() && (!x.isValid() || x == y);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size())
            return false;
        for (auto ix = x.cbegin(), iy = y.cbegin(); ix != x.cend(); ++ix, ++iy) {
            if (ix.key() != iy.key() || !samePlistValue(ix.value(), iy.value()))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!samePlistValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

// Empty when the round trip holds for the input, else what went wrong.
inline QString plistRoundTripFault(const QByteArray &input, bool autoFormatting)
{
    const VT::PlistDocument first = VT::parsePlist(input);
    bool written = false;
    const QByteArray xml = VT::plistToXml(first, autoFormatting, &written);
    if (!written)
        return QStringLiteral("the writer refused what the reader made");
    bool readable = false;
    const VT::PlistDocument second = VT::parsePlist(xml, &readable);
    if (!readable)
        return QStringLiteral("what was written does not read back");
    if (!samePlistValue(writtenForm(first.values), second.values))
        return QStringLiteral("the written document reads back with other values");
    return QString();
}

} // namespace vtfuzz
