/*
 * Ties the server's type names to integer codes through one shared name table in which a name's
 * position is its code. Those codes then choose a conversion in two stages: fieldValueFromString
 * turns metadata text into a plain stored value, and fieldValueForDisplay later turns a stored
 * value into what a view shows.
 */
#include "model/FieldTypeNames.h"

#include "core/RestVocabulary.h"
#include "model/LXByteSize.h"
#include "model/LXHertz.h"
#include "model/TimespanField.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

VTIFieldType fieldTypeFromName(const QString &name)
{
    // The empty name finds the empty entry at 12, as any unknown name ends there.
    const auto &names = VT::Rest::valueTypeNames();
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? VT::Rest::kUnknownValueType : VTIFieldType(it - names.begin());
}

QString dataTypeName(VTIFieldType code)
{
    const auto &names = VT::Rest::valueTypeNames();
    return code >= 0 && size_t(code) < names.size() ? names[size_t(code)] : QString();
}

QVariant fieldValueFromString(VTIFieldType type, const QString &text)
{
    using namespace VTIFieldTypes;
    switch (type) {
    case kInt:
    case kByteSize:
    case kFrequency:
    case kTimespan:
        // The unit types stay plain integers here; only fieldValueForDisplay wraps them in their
        // classes.
        return QVariant(text.toLongLong(nullptr, 10));
    case kFloat:
        return QVariant(text.toDouble());
    case kDate:
        return QVariant(QDate::fromString(text, Qt::TextDate));
    case kDateTime:
        // Trimmed first because surrounding spaces would make the ISO parse fail and give an
        // invalid date-time.
        return QVariant(QDateTime::fromString(text.trimmed(), Qt::ISODate));
    case kBool: {
        const qlonglong number = text.toLongLong(nullptr, 10);
        // The range is checked before narrowing: "4294967297" gives 0, where a bare cast to int
        // would keep the low 32 bits and give 1. Text such as "true" is no number and also gives
        // 0.
        const bool fits = number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
        return QVariant(fits ? int(number) : 0);
    }
    default:
        return QVariant(text);
    }
}

void fieldValueForDisplay(QVariant &value, VTIFieldType type)
{
    using namespace VTIFieldTypes;
    switch (type) {
    case kInt:
        value = QVariant(value.toLongLong());
        break;
    case kFloat:
        // The result is text, no longer a double, so numeric work has to happen before this call.
        value = QVariant(QString::number(value.toDouble(), 'f', 4));
        break;
    case kDate:
        value.convert(QMetaType::fromType<QDate>());
        break;
    case kDateTime:
        // Only the representation changes; the instant stays the same.
        value = QVariant(value.toDateTime().toLocalTime());
        break;
    case kByteSize:
        value = QVariant::fromValue(LXByteSize(value.toULongLong()));
        break;
    case kFrequency:
        value = QVariant::fromValue(LXHertz(value.toULongLong()));
        break;
    case kTimespan:
        value = QVariant::fromValue(TimespanField(value.toULongLong()));
        break;
    case kJsonDict:
        value = QVariant(QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Indented));
        break;
    case kJsonList:
        value = QVariant(value.toStringList().join(QLatin1Char(',')));
        break;
    default:
        break;
    }
}
