/*
 * Reads one field type and its comparison operators from the server's metadata, padding short
 * operator entries so that each kept operator has a label.
 */
#include "model/VTIFieldTypeInfo.h"

#include <QCoreApplication>

VTIFieldTypeInfo VTIFieldTypeInfo::fromMetadata(const QString &typeName, const QVariantMap &metadata)
{
    const auto value = [&metadata](const char *key) { return metadata.value(QLatin1String(key)); };
    VTIFieldTypeInfo info;
    info.type = fieldTypeFromName(typeName);
    for (const QVariant &element : value("list").toList()) {
        QStringList texts = element.toStringList();
        if (texts.isEmpty())
            continue;
        // The copy makes texts[1] valid below. An entry ["is"] becomes ["is", "is"], still shorter
        // than three, so its operand type is kNoField.
        if (texts.size() == 1)
            texts.append(texts.first());
        VTIFieldOperator op;
        op.key = texts[0];
        op.label = QCoreApplication::translate("VTIFieldOperator", texts[1].toUtf8().constData());
        op.operandType = texts.size() >= 3 ? fieldTypeFromName(texts[2]) : VTIFieldTypes::kNoField;
        info.operators.append(op);
    }
    info.defaultOperator = value("default").toString();
    info.equalOperator = value("is").toString();
    info.notEqualOperator = value("isnot").toString();
    info.defaultUnit = value("default_unit").toString();
    info.units = value("units").toStringList();
    info.incompatibleUnits = value("incompatible_units").toStringList();
    return info;
}
