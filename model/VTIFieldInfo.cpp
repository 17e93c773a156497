/*
 * Turns the server's description of a field into a record and uses that record to make values
 * readable. fromMetadata converts each choice's value by the field's type; displayValue later
 * compares a converted field value with those and swaps in the label. Labels are fixed when the
 * record is built, so a later change of language or locale does not reach them.
 */
#include "model/VTIFieldInfo.h"

#include "core/VariantUtils.h"
#include "model/VTIBaseClass.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace {

QString translated(const QByteArray &context, const QString &text)
{
    return QCoreApplication::translate(context.constData(), text.toUtf8().constData());
}

QString choiceLabel(VTIFieldType type, const QStringList &pair)
{
    // The server may send a bare value; it then serves as its own label.
    if (pair.size() < 2)
        return pair.value(0);
    // A date-time label arrives as an ISO text and is shown in local time in the default locale's
    // short format; a text that does not parse gives an empty label.
    if (type == VTIFieldTypes::kDateTime) {
        const QDateTime when = QDateTime::fromString(pair[1].trimmed(), Qt::ISODate).toLocalTime();
        return QLocale().toString(when, QLocale::ShortFormat);
    }
    return translated(QByteArrayLiteral("VTIFieldChoice"), pair[1]);
}

} // namespace

void VTIFieldInfo::displayValue(QVariant &value) const
{
    if (VT::isEmptyVariant(value))
        return;
    fieldValueForDisplay(value, type);
    if (type == VTIFieldTypes::kDate || type == VTIFieldTypes::kDateTime)
        return;
    for (const VTIFieldChoice &choice : choices) {
        if (VT::variantsEqual(choice.value, value)) {
            value = QVariant(choice.label);
            // Leaving at once matters: value now holds the label, which a later choice could match
            // in turn.
            return;
        }
    }
}

VTIFieldInfo VTIFieldInfo::fromMetadata(const QString &typeName, const QVariantMap &metadata)
{
    const QByteArray context = vtiClassName(typeName).toUtf8();
    VTIFieldInfo field;
    field.ownerTypeName = typeName;
    field.column = metadata.value(QStringLiteral("column")).toString();
    field.displayName = translated(context, metadata.value(QStringLiteral("display_name")).toString());
    field.description = translated(context, metadata.value(QStringLiteral("description")).toString());
    const QString typeText = metadata.value(QStringLiteral("type")).toString();
    field.type = fieldTypeFromName(typeText);

    // A bool field gets its two choices here, and a "choices" entry from the server is not read
    // for it.
    if (field.type == VTIFieldTypes::kBool) {
        const QByteArray choiceContext = QByteArrayLiteral("VTIFieldChoice");
        field.choices = {{QVariant(true), translated(choiceContext, QStringLiteral("true"))},
                         {QVariant(false), translated(choiceContext, QStringLiteral("false"))}};
    } else if (field.type == VTIFieldTypes::kLink) {
        field.linkTarget = typeText;
        // Either branch is non-zero, so isLink holds for a field of type kLink and, as the default
        // 0 is kept elsewhere, for no other.
        field.multiplicity = metadata.value(QStringLiteral("multiple")).toBool() ? kMultiple : kSingle;
        field.direction = VT::variantsEqual(metadata.value(QStringLiteral("direction")), QStringLiteral("backward"))
                              ? kBackward
                              : kForward;
    } else {
        const QVariantList choices = metadata.value(QStringLiteral("choices")).toList();
        field.choices.reserve(choices.size());
        for (const QVariant &element : choices) {
            // A bare text becomes a list of one: "5" gives ["5"] and the label "5", while ["5",
            // "Five"] is labelled with the translation of "Five" unless the field is a date-time.
            // The value is converted from "5" in both cases.
            const QStringList pair = element.toStringList();
            field.choices.append({fieldValueFromString(field.type, pair.value(0)), choiceLabel(field.type, pair)});
        }
    }

    const auto search = metadata.constFind(QStringLiteral("search_metadata"));
    if (search != metadata.constEnd()) {
        const QVariantMap searchMap = search->toMap();
        field.searchViewName = searchMap.value(QStringLiteral("view_name")).toString();
        field.searchKey = searchMap.value(QStringLiteral("key")).toString();
        field.searchDisplayName = searchMap.value(QStringLiteral("display_name")).toString();
    }
    field.defaultInQuery = metadata.value(QStringLiteral("default_in_query")).toBool();
    field.units = metadata.value(QStringLiteral("units")).toStringList();
    field.defaultUnit = metadata.value(QStringLiteral("default_unit")).toString();
    field.nullable = metadata.value(QStringLiteral("nullable")).toBool();
    return field;
}
